#pragma once

#include <QString>

class Dialogs;
class MessageQuery;
class QWidget;

// `ExprotBtnClick`: asks for a file and writes the result set to it.
void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs);

// `ExportMessages`: kind 1 writes CSV, any other kind plain text.
void ExportMessages(MessageQuery& query, const QString& fileName, int kind);

// `QuoteCsvField`.
QString QuoteCsvField(const QString& text);
