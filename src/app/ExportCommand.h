#pragma once

class Dialogs;
class MessageQuery;
class QWidget;

// `ExprotBtnClick`: asks for a file and writes the result set to it. An
// error in writing escapes to the caller's error box.
void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs);
