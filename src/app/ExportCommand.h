#pragma once

#include <QString>

class Database;
class Dialogs;
class MessageQuery;
class QWidget;

// `ExprotBtnClick`: asks for a file and writes the result set to it. An
// error in writing escapes to the caller's error box. With the backup's
// connection `db`, a third type is offered beside CSV and text: the XML
// backup the phone's restore app reads, of the whole backup or of what the
// window lists, written with progress and Cancel.
void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs, Database* db = nullptr);

// Said when an export or the report (`what`: "export", "report") left out
// `count` messages that another program deleted after the backup was opened.
QString leftOutNote(int count, const QString& what);
