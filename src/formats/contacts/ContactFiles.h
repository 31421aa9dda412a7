#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

class BackupFile;

// The files of contacts a user may give with a source (vCard files and the
// phone's contacts2.db, told apart by their content), put to use in a backup
// being written.
//
// After the messages are written and before the backup is finished: every
// party of every `sms.address` gets its row of `person` (a group message's
// "a, b" is two), then each person without a name gets the name of the
// contact that has its address (name_source "vcard" or "contacts2.db"), and
// each person without a picture the contact's picture. A contact found
// exactly wins over one found by its last digits, then the first file given
// over later ones (ContactBook). Each file read is listed in conversion_file.
//
// A file that cannot be read never stops the conversion: what went wrong
// comes back as notes for the person at the screen. Throws ConversionError
// only when the backup cannot be written, or on `cancel`.
QStringList addContactNames(BackupFile& out, const QStringList& files,
                            const std::atomic<bool>* cancel = nullptr);

// The phone's contacts database where a copy of the phone's folder has it:
// contacts2.db beside the message database `source`. Empty when there is none.
QStringList contactFilesBeside(const QString& source);
