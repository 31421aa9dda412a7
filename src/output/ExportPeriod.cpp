/*
 * Turns a period of whole local days into millisecond bounds and checks it. contains() and
 * applyTo() use the same bounds: the period starts at startOf(first) and ends, exclusive, at
 * startOf(the day after last), so the messages a test counts are the ones an export writes.
 * parsePeriodDay() accepts only the strict written form.
 */
#include "output/ExportPeriod.h"

#include "output/ConversationExport.h"

#include <QDateTime>
#include <QRegularExpression>

QString ExportPeriod::error() const {
    // Only a period with both ends can fail; an open end is always usable.
    if (first && last && *first > *last)
        return QStringLiteral("the period starts on %1, after its last day %2")
            .arg(first->toString(Qt::ISODate), last->toString(Qt::ISODate));
    return {};
}

namespace {

// The first moment the day has on the clock, also on a day whose midnight a
// change of the clocks skips.
std::int64_t startOf(const QDate& day) {
    return day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
}

} // namespace

bool ExportPeriod::contains(std::optional<std::int64_t> ms) const {
    if (!ms)
        return isWhole();
    // The end is the next day's first moment, excluded, so a message at 23:59:59.999 on the last
    // day is in.
    return (!first || *ms >= startOf(*first)) && (!last || *ms < startOf(last->addDays(1)));
}

void ExportPeriod::applyTo(ConversationExportOptions& options) const {
    // Cleared first so that an open end drops a bound left from an earlier period.
    options.from.reset();
    options.until.reset();
    if (first)
        options.from = startOf(*first);
    if (last)
        options.until = startOf(last->addDays(1));
    options.period = *this;
}

std::optional<QDate> parsePeriodDay(const QString& text) {
    // The pattern comes first because it insists on four year digits and two-digit month and day;
    // fromString then rejects impossible days such as 2023-02-30.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    return day;
}
