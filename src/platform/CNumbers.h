#pragma once

#include <optional>

// strtod() in the "C" locale whatever the user's, so that a dot is the
// decimal point; nothing when the system cannot give that locale.
std::optional<double> readDoubleInCLocale(const char* number);
