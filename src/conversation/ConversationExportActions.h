#pragma once

#include "output/ExportPeriod.h"

#include <QString>
#include <QVariant>

#include <functional>

class Database;
class Dialogs;
class QToolButton;
class QWidget;

// The conversation window's Export button: its menu saves the conversation
// as a web page or a PDF, or prints it, each with a progress window that
// can stop it; its Period... chooses the days those keep. `name` gives the
// conversation's name, which the file names proposed are made from.
QToolButton* makeConversationExportButton(QWidget* parent, Database& database, const QVariant& threadKey,
                                          Dialogs& dialogs, std::function<QString()> name);

void saveConversationAsWebPage(QWidget* parent, Database& database, const QVariant& threadKey,
                               Dialogs& dialogs, const QString& name, const ExportPeriod& period = {});
void saveConversationAsPdf(QWidget* parent, Database& database, const QVariant& threadKey, Dialogs& dialogs,
                           const QString& name, const ExportPeriod& period = {});
void printConversation(QWidget* parent, Database& database, const QVariant& threadKey, Dialogs& dialogs,
                       const ExportPeriod& period = {});
// Asks for the days the exports keep, starting from `period`; true when it
// was changed.
bool chooseConversationPeriod(QWidget* parent, Database& database, const QVariant& threadKey,
                              Dialogs& dialogs, ExportPeriod& period);

// The file a save of the conversation called `name` proposes, ending in
// `extension` (".html"): the name made safe as attachments' names are, in
// the folder the last such save went to, or else the user's documents.
QString proposedExportPath(const QString& name, const QString& extension);
