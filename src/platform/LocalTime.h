#pragma once

#include <cstdint>

// The local zone's offset from UTC, in seconds, at `second` since 1970 (any
// date, also before 1970). False when the system cannot tell.
bool localOffsetAt(std::int64_t second, long& offset);

// Makes localOffsetAt() follow TZ as it is now: the C library reads it once.
void readTimeZoneAgain();
