#include "output/ConversationWalk.h"

#include "output/BubbleContent.h"
#include "store/ConversationReader.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <sqlite3.h>

#include <array>
#include <limits>
#include <optional>

namespace {

// Local dates and times of many message dates: the offset from UTC is looked
// up once for each stretch between two changes of the clocks, not for every
// message (each lookup asks the system about its time zone again).
class LocalClock {
public:
    // The local wall-clock time at `ms`, as a UTC value.
    QDateTime at(std::int64_t ms) {
        if (ms < m_from || ms >= m_until) {
            const QDateTime here = QDateTime::fromMSecsSinceEpoch(ms);
            m_offset = here.offsetFromUtc();
            m_from = ms;
            m_until = ms + 1;
            const QTimeZone zone = QTimeZone::systemTimeZone();
            if (zone.isValid() && zone.hasTransitions() && zone.offsetFromUtc(here) == m_offset) {
                const QTimeZone::OffsetData next = zone.nextTransition(here);
                const QTimeZone::OffsetData previous = zone.previousTransition(here.addMSecs(1));
                m_until = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch()
                                               : std::numeric_limits<std::int64_t>::max();
                m_from = previous.atUtc.isValid() ? previous.atUtc.toMSecsSinceEpoch()
                                                  : std::numeric_limits<std::int64_t>::min();
                if (ms < m_from || ms >= m_until) {
                    m_from = ms;
                    m_until = ms + 1;
                }
            }
        }
        return QDateTime::fromMSecsSinceEpoch(ms + std::int64_t(m_offset) * 1000, Qt::UTC);
    }

private:
    std::int64_t m_from = 1;
    std::int64_t m_until = 0;
    int m_offset = 0;
};

// The texts of times of day in one format. Where the format shows nothing
// finer than minutes, each minute of the day is worded once.
class TimeTexts {
public:
    TimeTexts(const QLocale& locale, const QString& format)
        : m_locale(locale), m_format(format),
          m_byMinute(!format.contains(QLatin1Char('s')) && !format.contains(QLatin1Char('z')) &&
                     !format.contains(QLatin1Char('t'))) {}

    QString of(const QTime& time) {
        if (!m_byMinute)
            return m_locale.toString(time, m_format);
        QString& text = m_minutes[size_t(time.hour() * 60 + time.minute())];
        if (text.isNull())
            text = m_locale.toString(QTime(time.hour(), time.minute()), m_format);
        return text;
    }

private:
    QLocale m_locale;
    QString m_format;
    bool m_byMinute;
    std::array<QString, 24 * 60> m_minutes;
};

} // namespace

bool walkConversation(ConversationReader& reader, const ConversationExportOptions& options,
                      ConversationExportResult& result,
                      const std::function<void(const ConversationMessage&, const BubbleContent&)>& write) {
    const QLocale locale = QLocale::system();
    // Times as the window shows them.
    TimeTexts times(locale, shortTimeFormat());
    LocalClock clock;
    std::optional<QDate> previousDay;
    ConversationReader::Sequence messages(reader);
    // The messages are in date order, those without a date first: a period
    // is one stretch of them, and leaves the undated out.
    const bool period = options.from || options.until;
    const int first =
        period ? reader.indexOfDate(options.from.value_or(std::numeric_limits<std::int64_t>::min())) : 0;
    const int end = options.until ? reader.indexOfDate(*options.until) : reader.count();
    for (int i = first; i < end; ++i) {
        if (options.cancel && options.cancel->load())
            return false;
        if (options.progress && (i - first) % 64 == 0)
            options.progress(double(i - first) / (end - first));
        const std::optional<std::int64_t> date = reader.dateAt(i);
        const QDateTime local = date ? clock.at(*date) : QDateTime();
        const std::optional<QDate> day = date ? std::optional<QDate>(local.date()) : std::nullopt;
        // A separator where a new day starts, as the window has it.
        const QString dayText = day && !(i > first && previousDay == day)
                                    ? locale.toString(*day, QLocale::LongFormat)
                                    : QString();
        previousDay = day;
        const ConversationMessage& message = messages.at(i);
        if (message.gone) {
            ++result.leftOut;
            continue;
        }
        const QString timeText =
            message.date ? times.of((date ? local : clock.at(*message.date)).time()) : message.dateText;
        write(message, BubbleContent::of(message, dayText, timeText));
        ++result.messages;
    }
    if (options.cancel && options.cancel->load())
        return false;
    if (options.progress)
        options.progress(1.0);
    return true;
}

QString recordedBackupPath(sqlite3* db, const ConversationExportOptions& options) {
    if (!options.backupPath.isEmpty())
        return options.backupPath;
    const char* file = sqlite3_db_filename(db, "main");
    return file ? QString::fromUtf8(file) : QString();
}
