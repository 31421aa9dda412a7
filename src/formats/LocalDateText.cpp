#include "formats/LocalDateText.h"

#include <ctime>
#include <limits>

#ifdef _WIN32
#include <QDateTime>
#endif

namespace {

// Zone offsets change only at transitions, and no zone has two of them within
// fifteen minutes, so an offset that is the same at both ends of such a block
// holds for all of it.
constexpr std::int64_t kBlockSeconds = 900;

// Years 0000 to 9999 as seconds, with a day of margin for any zone offset.
constexpr std::int64_t kFirstSecond = -62167219200 - 86400;
constexpr std::int64_t kLastSecond = 253402300799 + 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool offsetAt(std::int64_t second, long& offset) {
#ifdef _WIN32
    // Windows' C library has no tm_gmtoff and no local time before 1970; Qt
    // asks the system's zone rules for any date.
    offset = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime).offsetFromUtc();
    return true;
#else
    const std::time_t t = static_cast<std::time_t>(second);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return false;
    offset = local.tm_gmtoff;
    return true;
#endif
}

void put2(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Days since 1970-01-01 to the proleptic Gregorian calendar (the civil-from-days
// algorithm published by Howard Hinnant), written straight into the text.
bool writeLocal(std::int64_t localSecond, char (&out)[20]) {
    const std::int64_t days = floorDiv(localSecond, 86400);
    const std::int64_t secondOfDay = localSecond - days * 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999)
        return false;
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

} // namespace

LocalDateText::LocalDateText() : m_blockStart(std::numeric_limits<std::int64_t>::min()) {
    // localtime_r() does not look at TZ again by itself.
    tzset();
}

bool LocalDateText::format(std::int64_t milliseconds, char (&out)[20]) {
    const std::int64_t second = floorDiv(milliseconds, 1000);
    if (second < kFirstSecond || second > kLastSecond)
        return false;
    const std::int64_t blockStart = floorDiv(second, kBlockSeconds) * kBlockSeconds;
    if (blockStart != m_blockStart) {
        long first = 0;
        long last = 0;
        m_blockUniform =
            offsetAt(blockStart, first) && offsetAt(blockStart + kBlockSeconds - 1, last) && first == last;
        m_blockOffset = first;
        m_blockStart = blockStart;
    }
    long offset = m_blockOffset;
    if (!m_blockUniform && !offsetAt(second, offset))
        return false;
    return writeLocal(second + offset, out);
}
