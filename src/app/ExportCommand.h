#pragma once

#include <QString>

class Dialogs;
class MessageQuery;
class QWidget;

// `ExprotBtnClick`: asks for a file and writes the result set to it. An
// error in writing escapes to the caller's error box.
void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs);

// Said when an export or the report (`what`: "export", "report") left out
// `count` messages that another program deleted after the backup was opened.
QString leftOutNote(int count, const QString& what);
