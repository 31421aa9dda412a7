#pragma once

#include <QString>

class MessageQuery;

// `ExportMessages`: kind 1 writes CSV, any other kind plain text, to
// `fileName` with its extension set to ".csv" or ".txt". The file is UTF-8
// with a byte-order mark, CR LF after every line. It appears whole or not at
// all: on failure std::runtime_error says why and an existing file of that
// name is left as it was. Afterwards the last row is current. Does nothing
// when the set is closed.
//
// Rows that another program deleted from the backup after the set was
// opened are left out; returns how many.
int ExportMessages(MessageQuery& query, const QString& fileName, int kind);

// The file ExportMessages writes for `fileName`: its extension replaced by
// the one of the kind, or added when it has none.
QString exportFileName(const QString& fileName, int kind);
