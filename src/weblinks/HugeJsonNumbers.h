#pragma once

#include <QByteArray>

namespace weblinks {

// JSON puts no bound on a number, but nlohmann's reader stops at one that a double cannot hold, such as
// 1e400. Returns `json` with each such number that stands as a value (not as a would-be key, outside
// strings) put in double quotes: a string holding the number as it was written. Everything else is left
// byte for byte, so text that was not JSON stays not JSON.
QByteArray quoteHugeNumbers(const QByteArray& json);

} // namespace weblinks
