#pragma once

#include <QString>

// `quillet --export-conversation FILE ADDRESS OUT`: writes the conversation
// the tree shows as ADDRESS in the backup FILE as a web page (OUT ends in
// .html or .htm) or a PDF (.pdf), with no window. OUT is never replaced.
// Returns the exit status: 0 done, 1 an error (said on stderr), 128 and the
// signal's number when stopped by SIGINT, SIGTERM or SIGHUP (nothing is then
// left behind). Needs a QGuiApplication, which may run on the offscreen
// platform.
int exportConversationCommand(const QString& file, const QString& address, const QString& out);

// Whether OUT names a kind of file the export writes.
bool isConversationExportName(const QString& out);
