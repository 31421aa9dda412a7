/*
 * Builds the record an export prints about itself. exportRecordBeforeHash() walks every row of the
 * reader, keeps those the period contains, counts their distinct ids and those ids' attachments,
 * and notes the earliest and latest dates to word a period's open ends; it also fills in the zone,
 * backup name, sources, version and export time. makeExportRecord() adds the backup's SHA-256 from
 * the background hash, and lines() turns the record into labelled pairs in a fixed order.
 */
#include "output/ExportRecord.h"

#include "backup/FileHash.h"
#include "store/ConversationReader.h"
#include "text/TextRules.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <unordered_set>

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "unknown"
#endif

namespace {

// Sign from `seconds`, magnitude in whole minutes: -12600 s is 210 minutes, so "UTC-03:30";
// leftover seconds are dropped.
QString offsetText(int seconds) {
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The system's zone, which every time of the export is shown in.
QString zoneText() {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTime();
    // Without a usable zone only the offset in force now can be named.
    if (!zone.isValid())
        return offsetText(now.offsetFromUtc());
    QString text =
        QString::fromUtf8(zone.id()) + QStringLiteral(" (") + offsetText(zone.standardTimeOffset(now));
    // The summer offset is the standard one plus the daylight one: 3600 + 3600 gives "UTC+02:00".
    if (zone.hasDaylightTime())
        text += QStringLiteral(", in summer ") +
                offsetText(zone.standardTimeOffset(now) + zone.daylightTimeOffset(now));
    return text + QLatin1Char(')');
}

} // namespace

std::vector<std::pair<QString, QString>> ExportRecord::lines() const {
    std::vector<std::pair<QString, QString>> out = {
        {QStringLiteral("Conversation"), conversation},
        {QStringLiteral("Numbers"), numbers},
        {QStringLiteral("Period"), period},
        {QStringLiteral("Messages"), QString::number(messages)},
        {QStringLiteral("Attachments"), QString::number(attachments)},
        {QStringLiteral("Times in"), timeZone},
        {QStringLiteral("Backup file"), backupName},
        {QStringLiteral("Its SHA-256"),
         backupSha256.isEmpty() ? QStringLiteral("(the file could not be read)") : backupSha256},
    };
    // Each source adds its own "Made from" line, after the fixed lines and before version and
    // time.
    for (const Source& source : sources)
        out.emplace_back(QStringLiteral("Made from"),
                         QStringLiteral("%1 \"%2\", SHA-256 %3")
                             .arg(source.kind, source.name,
                                  source.sha256.isEmpty() ? QStringLiteral("not recorded") : source.sha256));
    out.emplace_back(QStringLiteral("Exported by"), QStringLiteral("Quillet ") + version);
    out.emplace_back(QStringLiteral("Exported at"), exportedAt);
    return out;
}

ExportRecord exportRecordBeforeHash(ConversationReader& reader, const ExportPeriod& period,
                                    const QString& backupPath) {
    ExportRecord record;
    record.conversation = reader.title();
    record.numbers = reader.numbers();
    // A set of ids, so a message listed on several rows is counted once.
    std::unordered_set<std::int64_t> shown;
    std::optional<std::int64_t> first, last;
    for (int i = 0; i < reader.count(); ++i) {
        const std::optional<std::int64_t> date = reader.dateAt(i);
        if (!period.contains(date))
            continue;
        shown.insert(reader.idAt(i));
        // Undated rows count (they pass only for a whole period) but cannot set the first or last
        // day.
        if (date) {
            first = first ? std::min(*first, *date) : *date;
            last = last ? std::max(*last, *date) : *date;
        }
    }
    record.messages = int(shown.size());
    // Attachments of the kept messages only, not of the whole conversation.
    record.attachments = reader.details().attachmentTotals(shown).count;
    // The period asked for; where it is open, the first or last day shown.
    const QLocale locale = QLocale::system();
    // A given day is worded as asked; an open end takes the local day of the earliest or latest
    // kept date, or "(no date)" when no kept message has one.
    const auto day = [&](const std::optional<QDate>& given, const std::optional<std::int64_t>& ms) {
        if (given)
            return locale.toString(*given, QLocale::LongFormat);
        return ms ? locale.toString(QDateTime::fromMSecsSinceEpoch(*ms).date(), QLocale::LongFormat)
                  : QStringLiteral("(no date)");
    };
    record.period = day(period.first, first) + QStringLiteral(" to ") + day(period.last, last);
    record.timeZone = zoneText();
    record.backupName = QFileInfo(backupPath).fileName();
    for (const BackupDetails::Source& source : reader.details().sources())
        record.sources.push_back({source.kind, source.name, source.sha256});
    record.version = QStringLiteral(QUILLET_VERSION);
    // Converted to a fixed offset so the ISO text carries it explicitly, e.g. ending in "+02:00".
    record.exportedAt = QDateTime::currentDateTime()
                            .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                            .toString(Qt::ISODate);
    return record;
}

std::optional<ExportRecord> makeExportRecord(ConversationReader& reader, const ExportPeriod& period,
                                             const QString& backupPath, BackgroundFileHash& backupHash,
                                             const std::atomic<bool>* cancel) {
    ExportRecord record = exportRecordBeforeHash(reader, period, backupPath);
    // The hash is taken before the cancel check, so a cancel at any point up to here yields no
    // record.
    record.backupSha256 = QString::fromStdString(backupHash.result());
    if (cancel && cancel->load())
        return std::nullopt;
    return record;
}
