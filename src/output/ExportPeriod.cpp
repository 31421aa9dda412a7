#include "output/ExportPeriod.h"

#include "output/ConversationExport.h"

#include <QDateTime>
#include <QRegularExpression>

QString ExportPeriod::error() const {
    if (first && last && *first > *last)
        return QStringLiteral("the period starts on %1, after its last day %2")
            .arg(first->toString(Qt::ISODate), last->toString(Qt::ISODate));
    return {};
}

void ExportPeriod::applyTo(ConversationExportOptions& options) const {
    // startOfDay() is the first moment the day has on the clock, also on a
    // day whose midnight a change of the clocks skips.
    options.from.reset();
    options.until.reset();
    if (first)
        options.from = first->startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
    if (last)
        options.until = last->addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
}

std::optional<QDate> parsePeriodDay(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    return day;
}
