#pragma once

#include <QString>

// The fields of one message as the result set gives them. NULL texts read
// as empty text and a NULL type as 0; `threadIdIsNull` tells the message
// without a conversation from one whose thread_id is an empty text.
struct MessageRow {
    qint64 rowid = 0; // the table row behind the result row
    QString address;
    QString body;
    QString dateText;
    int type = 0;
    QString threadId;
    bool threadIdIsNull = true;
};
