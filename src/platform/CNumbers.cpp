/*
 * Reads a double from text in the "C" locale, which is made once and then kept for the process.
 */
#include "platform/CNumbers.h"

#include <locale.h>
#include <stdlib.h>

std::optional<double> readDoubleInCLocale(const char* number) {
#ifdef _WIN32
    static const _locale_t c = _create_locale(LC_NUMERIC, "C");
    if (!c)
        return std::nullopt;
    // As with strtod, text with no number at its start gives 0.0.
    return _strtod_l(number, nullptr, c);
#else
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    if (!c)
        return std::nullopt;
    return strtod_l(number, nullptr, c);
#endif
}
