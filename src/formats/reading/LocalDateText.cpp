/*
 * Converts between milliseconds since 1970 UTC and the local "YYYY-MM-DD HH:MM:SS" text using
 * integer calendar arithmetic, and asks the platform for the zone offset only where it has to. It
 * also decides whether a small source date is in seconds. format() caches the offset of the
 * current 900-second block in m_blockStart, m_blockOffset and m_blockUniform, then hands the local
 * second to writeLocal(). readIso() parses text into a wall-clock second with daysFromCivil(),
 * subtracts a written or looked-up offset, and builds its display text through writeLocal() or
 * format(). smallDateIsSeconds() renders the date both ways at two extreme zone offsets and
 * compares those years with the years written in the shown text.
 */
#include "formats/reading/LocalDateText.h"

#include "platform/LocalTime.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <vector>

namespace {

// Zone offsets change only at transitions, and no zone has two of them within
// fifteen minutes, so an offset that is the same at both ends of such a block
// holds for all of it.
constexpr std::int64_t kBlockSeconds = 900;

// Years 0000 to 9999 as seconds, with a day of margin for any zone offset.
constexpr std::int64_t kFirstSecond = -62167219200 - 86400;
constexpr std::int64_t kLastSecond = 253402300799 + 86400;

// Rounds toward negative infinity, where C++ division truncates toward zero. For floorDiv(-1,
// 1000), q is 0, the remainder is -1 and the signs differ, so the result is -1: -1 ms falls in
// second -1 (1969-12-31 23:59:59 UTC) rather than second 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Writes two ASCII digits with no terminator; every caller here passes a value from 0 to 99.
void put2(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Days since 1970-01-01 to the proleptic Gregorian calendar (the civil-from-days
// algorithm published by Howard Hinnant), written straight into the text.
bool writeLocal(std::int64_t localSecond, char (&out)[20]) {
    // Traced for localSecond 0: days 0, z 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
    // 306 and mp 10, which give day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const std::int64_t days = floorDiv(localSecond, 86400);
    const std::int64_t secondOfDay = localSecond - days * 86400;
    // Moves the epoch to 0000-03-01, so that each era of 400 years (146097 days) starts in March
    // and the leap day falls at the end of a year.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February of the next civil year;
    // that is why year adds one when month <= 2.
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // The day of margin in kFirstSecond and kLastSecond can reach years -1 and 10000; these fail
    // here instead of overflowing the four digits.
    if (year < 0 || year > 9999)
        return false;
    // The year is written as two pairs, 2021 as "20" and "21", which keeps the leading zeros of a
    // year such as 0042.
    put2(out, static_cast<int>(year / 100));
    put2(out + 2, static_cast<int>(year % 100));
    out[4] = '-';
    put2(out + 5, month);
    out[7] = '-';
    put2(out + 8, day);
    out[10] = ' ';
    put2(out + 11, static_cast<int>(secondOfDay / 3600));
    out[13] = ':';
    put2(out + 14, static_cast<int>(secondOfDay / 60 % 60));
    out[16] = ':';
    put2(out + 17, static_cast<int>(secondOfDay % 60));
    out[19] = '\0';
    return true;
}

// The other way: the proleptic Gregorian date to days since 1970-01-01.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Counts January and February as the end of the previous year, the inverse of writeLocal's
    // shift: 2021-02-28 is counted in year 2020 of the March-based calendar.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(std::int64_t year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at `at` into `value`, moving past them.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    // Fails without moving `at` when the text is too short or a character is not a digit, though
    // `value` may already hold the digits read before that point.
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool skipChar(std::string_view text, std::size_t& at, char wanted) {
    if (at < text.size() && text[at] == wanted) {
        ++at;
        return true;
    }
    return false;
}

// Whether a year in `years` is that of `milliseconds` somewhere on Earth.
bool namesYearOf(const std::vector<int>& years, std::int64_t milliseconds) {
    // Reads the instant 14 hours behind and 14 hours ahead of UTC, so a date near New Year matches
    // the year on either side of it.
    for (const std::int64_t zone : {-14 * 3600, 14 * 3600}) {
        char text[20];
        // A reading outside 0000 to 9999 has no year to compare and is skipped.
        if (!writeLocal(floorDiv(milliseconds, 1000) + zone, text))
            continue;
        // writeLocal() put the year's four digits first in the text.
        const int year =
            (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
        if (std::find(years.begin(), years.end(), year) != years.end())
            return true;
    }
    return false;
}

} // namespace

// Worked example: date 1600000000 is 2020-09-13 as seconds and 1970-01-19 as milliseconds. Text
// naming 2020, or no year at all, gives true; text naming 1970 but not 2020 gives false; text
// naming only 1999 gives true.
bool smallDateIsSeconds(std::int64_t date, std::string_view shown) {
    // The years the text names: runs of exactly four digits.
    std::vector<int> years;
    for (std::size_t at = 0; at < shown.size();) {
        std::size_t end = at;
        while (end < shown.size() && shown[end] >= '0' && shown[end] <= '9')
            ++end;
        // Only runs of exactly four digits count, so "12/03/21" names no year and a ten-digit
        // number is not read as one.
        if (end - at == 4) {
            int year = 0;
            std::size_t from = at;
            // The run is known to be four digits, so the result of digits() needs no check.
            digits(shown, from, 4, year);
            years.push_back(year);
        }
        // Steps past the whole run, or one character when `at` is not on a digit, so each
        // character is looked at once.
        at = end > at ? end : at + 1;
    }
    // No year in the text, or a year that matches the date read as seconds, keeps the seconds
    // reading.
    if (years.empty() || namesYearOf(years, date * 1000))
        return true;
    return !namesYearOf(years, date);
}

// The minimum matches no block that format() computes, because format() only reaches blocks of
// seconds within kFirstSecond to kLastSecond; the first call therefore always asks for the offset.
LocalDateText::LocalDateText() : m_blockStart(std::numeric_limits<std::int64_t>::min()) {
    // The C library does not look at TZ again by itself.
    readTimeZoneAgain();
}

bool LocalDateText::format(std::int64_t milliseconds, char (&out)[20]) {
    const std::int64_t second = floorDiv(milliseconds, 1000);
    // format() asks the platform only about seconds within these bounds, and second + offset stays
    // far from overflow.
    if (second < kFirstSecond || second > kLastSecond)
        return false;
    // Example: second 1000 lies in the block starting at 900. A later call for second 1799 reuses
    // that block; a call for 1800 asks again.
    const std::int64_t blockStart = floorDiv(second, kBlockSeconds) * kBlockSeconds;
    if (blockStart != m_blockStart) {
        long first = 0;
        long last = 0;
        // The block counts as uniform only when both lookups succeed and agree. Otherwise each
        // second of the block asks for its own offset below.
        m_blockUniform = localOffsetAt(blockStart, first) &&
                         localOffsetAt(blockStart + kBlockSeconds - 1, last) && first == last;
        m_blockOffset = first;
        m_blockStart = blockStart;
    }
    long offset = m_blockOffset;
    if (!m_blockUniform && !localOffsetAt(second, offset))
        return false;
    return writeLocal(second + offset, out);
}

bool LocalDateText::readIso(std::string_view text, std::int64_t& milliseconds, char (&out)[20]) {
    // Only spaces and tabs at either end are trimmed; any other surrounding whitespace makes the
    // text fail.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::size_t at = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    if (!digits(text, at, 4, year) || !skipChar(text, at, '-') || !digits(text, at, 2, month) ||
        !skipChar(text, at, '-') || !digits(text, at, 2, day))
        return false;
    // Validated here because daysFromCivil() would otherwise carry 2021-02-30 into March.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;
    // The time is optional, and "2021-01-01" alone is midnight; a time that is given needs at
    // least hours and minutes.
    if (skipChar(text, at, 'T') || skipChar(text, at, ' ')) {
        if (!digits(text, at, 2, hour) || !skipChar(text, at, ':') || !digits(text, at, 2, minute))
            return false;
        if (skipChar(text, at, ':')) {
            if (!digits(text, at, 2, second))
                return false;
            if (skipChar(text, at, '.') || skipChar(text, at, ',')) {
                // Milliseconds from the first three digits of the fraction.
                int scale = 100;
                std::size_t fractionDigits = 0;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                    millisecond += (text[at++] - '0') * scale;
                    scale /= 10;
                    ++fractionDigits;
                }
                if (fractionDigits == 0)
                    return false;
            }
        }
        // A leap second such as 23:59:60 is refused.
        if (hour > 23 || minute > 59 || second > 59)
            return false;
    }
    const std::int64_t wall = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (at == text.size()) {
        // No zone: the local time, as written.
        long offset = 0;
        // The offset at the wall time read as UTC is only a first guess, so it is asked again at
        // the instant that guess gives. For 2021-01-01 09:00 in a zone at +01:00, both lookups
        // give 3600, so the instant is 08:00 UTC.
        if (!localOffsetAt(wall, offset) || !localOffsetAt(wall - offset, offset))
            return false;
        milliseconds = (wall - offset) * 1000 + millisecond;
        // The display text is the wall time exactly as written, not one formatted back from the
        // instant.
        return writeLocal(wall, out);
    }
    // Spaces may separate the time from its zone, as in "09:00 +01:00".
    while (skipChar(text, at, ' ')) {
    }
    long offset = 0;
    if (skipChar(text, at, 'Z')) {
        offset = 0;
    } else {
        // The sign is noted before skipChar() consumes it.
        const bool west = at < text.size() && text[at] == '-';
        if (!skipChar(text, at, '+') && !skipChar(text, at, '-'))
            return false;
        int zoneHours = 0;
        int zoneMinutes = 0;
        if (!digits(text, at, 2, zoneHours))
            return false;
        // Minutes may be left off only at the end, so "+01", "+0100" and "+01:00" are read while
        // "+01:0" fails.
        if (at < text.size()) {
            skipChar(text, at, ':');
            if (!digits(text, at, 2, zoneMinutes))
                return false;
        }
        if (zoneHours > 23 || zoneMinutes > 59)
            return false;
        // Offsets east of UTC are positive and are subtracted from wall below: "09:00+01:00"
        // becomes 08:00 UTC.
        offset = (west ? -1 : 1) * (zoneHours * 3600L + zoneMinutes * 60L);
    }
    if (at != text.size())
        return false;
    milliseconds = (wall - offset) * 1000 + millisecond;
    // Unlike the zoneless case, the text is formatted again in the machine's zone, which also
    // applies the 0000 to 9999 bounds.
    return format(milliseconds, out);
}
