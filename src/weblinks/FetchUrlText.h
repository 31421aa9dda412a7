#pragma once

#include <QByteArray>
#include <QString>

namespace weblinks {

// Readies the HTTP library once per process. Call it on the user-interface thread before the first
// lookup thread starts; FetchUrlText calls it too, so a direct caller is never left unprepared.
void prepareHttpClient();

// The largest body FetchUrlText accepts. The web-links document is a few hundred bytes; a server that
// sends more, or never stops sending, must not take the program's memory with it.
inline constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

// One GET of `url` over HTTP/1.1 on a fresh client: the body of a 2xx answer as text, or the empty text
// on any failure, a body over kMaxBodyBytes among them. Never throws.
QString FetchUrlText(const QString& url);

// The body decoded by the charset named in `contentType`, byte for byte as ISO-8859-1 when it names none
// or one we do not know.
QString decodeBody(const QByteArray& body, const QByteArray& contentType);

} // namespace weblinks
