#pragma once

#include "output/ExportPeriod.h"

#include <QString>

// `quillet --export-conversation FILE ADDRESS OUT`: writes the conversation
// the tree shows as ADDRESS in the backup FILE as a web page (OUT ends in
// .html or .htm) or a PDF (.pdf), with no window; only the days of `period`.
// ADDRESS may also be the name the tree shows with names on (a contact's, a
// group's, or the group's members' names). OUT is never replaced.
// Returns the exit status: 0 done, 1 an error (said on stderr), 128 and the
// signal's number when stopped by SIGINT, SIGTERM or SIGHUP (nothing is then
// left behind). Needs a QGuiApplication, which may run on the offscreen
// platform.
int exportConversationCommand(const QString& file, const QString& address, const QString& out,
                              const ExportPeriod& period = {});

// Whether OUT names a kind of file the export writes.
bool isConversationExportName(const QString& out);
