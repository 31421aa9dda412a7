#pragma once

#include <QVariant>

class Database;
class Dialogs;
class QToolButton;
class QWidget;

// The conversation window's Export button: its menu saves the conversation
// as a web page or a PDF, or prints it, each with a progress window that
// can stop it.
QToolButton* makeConversationExportButton(QWidget* parent, Database& database, const QVariant& threadKey,
                                          Dialogs& dialogs);

void saveConversationAsWebPage(QWidget* parent, Database& database, const QVariant& threadKey,
                               Dialogs& dialogs);
void saveConversationAsPdf(QWidget* parent, Database& database, const QVariant& threadKey, Dialogs& dialogs);
void printConversation(QWidget* parent, Database& database, const QVariant& threadKey, Dialogs& dialogs);
