#include "platform/LocalTime.h"

#include <ctime>

#ifdef _WIN32
#include <QDateTime>
#endif

bool localOffsetAt(std::int64_t second, long& offset) {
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

void readTimeZoneAgain() {
    tzset();
}
