#pragma once

#include <QString>
#include <QVariant>

// The fields of one message as the result set gives them. NULL texts read
// as empty text and a NULL type as 0. `threadKey` is the thread_id exactly
// as stored (invalid for NULL, an integer or a text), so the integer 7 and
// the text '7' stay two conversations, as do NULL and ''.
struct MessageRow {
    qint64 rowid = 0; // the table row behind the result row
    QString address;
    QString body;
    QString dateText;
    int type = 0;
    QVariant threadKey;
    // The folder (1 to 6) that holds the row, by its condition
    // (MessageType::folderCondition); 0 for none. Not simply `type`: 4294967298 reads as the
    // 32-bit type 2 but is in no folder.
    int folder = 0;
    // The table no longer holds the row: another program deleted it after
    // the result set was opened. Its texts are empty then.
    bool gone = false;
};
