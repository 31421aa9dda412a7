#pragma once

#include <string>
#include <string_view>

// The number written as `address` by phones varies ("+44 7700 900123",
// "+44-7700-900.123", "(020) 7946 0000"); the conversation is the same. This
// drops spaces, dashes, dots and brackets and keeps a leading "+". It is also
// the key a person is found by in a backup's own tables.
std::string normaliseAddress(std::string_view address);
