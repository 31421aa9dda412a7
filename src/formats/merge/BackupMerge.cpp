/*
 * Merges several message sources into one new backup. Each source is identified first. An XML
 * backup is streamed into a MergeWriter while it is hashed in the background. A Quillet backup is
 * read where it lies, and any other kind is first converted into a staging database beside the
 * destination, read, then removed. When every source has been read, run writes one merge_source
 * row per source and a conversion record, then commits, or discards on a dry run. cancel may run
 * on another thread or in a signal handler, and it reaches the conversion in progress through the
 * pointer that converting sets and clears.
 */
#include "formats/merge/BackupMerge.h"

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "backup/FileHash.h"
#include "formats/BackupConversion.h"
#include "formats/SourceKind.h"
#include "formats/merge/MergeWriter.h"
#include "formats/merge/SameMessage.h"
#include "formats/reading/SourceDatabase.h"
#include "platform/LocalPath.h"
#include "text/Address.h"
#include "text/TextRules.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Where a source came from, as merge_source keeps it.
struct SourceRecord {
    std::string kind;
    std::string name;
    // Either of these may be absent; the merge_source row then gets NULL in that column.
    std::optional<std::int64_t> size;
    std::optional<std::string> sha256;
};

// merge_source's row for a source read as it is: the file itself.
SourceRecord fileRecord(const QString& source, std::string kind, std::string sha256) {
    SourceRecord record;
    record.kind = std::move(kind);
    record.name = QFileInfo(source).fileName().toStdString();
    record.size = QFileInfo(source).size();
    // An empty hash leaves sha256 unset, so NULL is stored rather than an empty text.
    if (!sha256.empty())
        record.sha256 = std::move(sha256);
    return record;
}

// merge_source's row for a source: what its own conversion recorded for a
// source converted here, the file itself for a Quillet backup.
SourceRecord recordOf(const QString& source, const QString& readFrom, SourceKind kind,
                      const std::atomic<bool>& cancel) {
    SourceRecord record;
    // For a converted source, the row is read from the staged database's conversion record with id
    // 1. If that row is missing, the record stays empty: blank kind and name, no size, no hash.
    if (kind != SourceKind::QuilletBackup) {
        const SourceDatabase staged(readFrom);
        Statement s = staged.statement(
            "select source_kind,source_name,source_size,source_sha256 from conversion where id=1");
        if (s.step()) {
            record.kind = s.utf8(0);
            record.name = s.utf8(1);
            record.size = s.optionalInt64(2);
            if (!s.isNull(3))
                record.sha256 = std::string(s.utf8(3));
        }
        return record;
    }
    return fileRecord(source, "Quillet backup", fileSha256(source, &cancel));
}

} // namespace

QString MergeResult::summary() const {
    QString text = QStringLiteral("%1 from %2: %3 kept, %4")
                       .arg(TextRules::counted(messages, "message", "messages"),
                            TextRules::counted(sources, "source", "sources"))
                       .arg(kept)
                       .arg(TextRules::counted(copies, "copy", "copies"));
    // With exactCopies 1, the summary gains " (1 an exact copy inside one source)".
    if (exactCopies)
        text += QStringLiteral(" (%1 %2 inside one source)")
                    .arg(exactCopies)
                    .arg(QLatin1String(exactCopies == 1 ? "an exact copy" : "exact copies"));
    return text;
}

BackupMerge::BackupMerge(QStringList sources, QString destination)
    : m_sources(std::move(sources)), m_destination(std::move(destination)) {}

void BackupMerge::cancel() {
    // Called from a signal handler too: atomics only, no lock.
    m_cancel.store(true);
    // While m_cancelling is above zero, a cancel may still be using the conversion pointer.
    // converting(nullptr) waits for it to fall to zero, so the conversion is not destroyed under
    // it.
    ++m_cancelling;
    if (BackupConversion* conversion = m_converting.load())
        conversion->cancel();
    --m_cancelling;
}

void BackupMerge::converting(BackupConversion* conversion) {
    m_converting.store(conversion);
    // A cancel that came before this conversion was registered still reaches it here.
    if (conversion && m_cancel.load())
        conversion->cancel();
    // A cancel() that found the conversion ends before it goes.
    while (!conversion && m_cancelling.load() != 0)
        std::this_thread::yield();
}

void BackupMerge::report(double fraction) {
    // Only a rise of at least 0.001 is passed on, except that 1.0 always is. For example, after
    // 0.5, a report of 0.5005 is dropped and 0.502 goes out. run sets m_reported to -1, so the
    // first report always passes.
    if (!m_progress || (fraction - m_reported < 0.001 && fraction < 1.0))
        return;
    m_reported = fraction;
    m_progress(fraction);
}

MergeResult BackupMerge::run() {
    MergeResult result;
    m_reported = -1;
    const auto failed = [&result](const QString& reason) {
        result.status = MergeResult::Status::Failed;
        result.error = reason;
        return result;
    };
    if (m_sources.isEmpty())
        return failed(QStringLiteral("no source was given"));
    std::vector<SourceKind> kinds;
    // Every source is identified before anything is made, so one unsupported source fails the
    // merge with nothing written.
    for (const QString& source : m_sources) {
        const SourceInfo info = identifySource(source);
        if (info.kind == SourceKind::Unsupported)
            return failed(QStringLiteral("%1: %2").arg(displayLocalPath(source), info.reason));
        kinds.push_back(info.kind);
    }
    const QString folder = QFileInfo(QFileInfo(m_destination).absoluteFilePath()).absolutePath();
    // The path of the source being read, which is put before any error message; it is cleared
    // after the loop so later failures are not pinned on a source.
    QString current;
    try {
        // A dry run writes the new backup where no one sees it, and removes it.
        std::unique_ptr<QTemporaryDir> dryRunFolder;
        QString target = m_destination;
        if (m_dryRun) {
            // This also fails for a dangling symlink, which exists() does not see but isSymLink()
            // does.
            if (QFileInfo::exists(m_destination) || QFileInfo(m_destination).isSymLink())
                throw ConversionError(m_destination.toStdString() +
                                      " already exists; Quillet does not replace it");
            dryRunFolder = std::make_unique<QTemporaryDir>();
            if (!dryRunFolder->isValid())
                throw ConversionError("no temporary folder could be made for the dry run");
            target = dryRunFolder->filePath(QStringLiteral("merge.quillet.db"));
        }
        BackupFile out(target, &m_cancel);
        // The sources' messages come in each source's order: they are kept
        // aside and written once, in date order, when all are read.
        out.keepRowsAside();
        // The merge's own People find each person; the backup looks up only those new to it.
        out.holdNoPeople();
        // Sources of other kinds are converted beside the new backup, where
        // there is room for it, one at a time.
        QTemporaryDir staging(
            QDir(m_dryRun ? dryRunFolder->path() : folder).filePath(QStringLiteral(".quillet-merge-XXXXXX")));
        // The staging folder is removed with its contents when it goes out of scope, on success
        // and on a throw alike.
        if (!staging.isValid())
            throw ConversionError("cannot write in the folder " + displayLocalPath(folder).toStdString());
        std::vector<SourceRecord> records;
        std::vector<std::pair<std::int64_t, std::int64_t>> counts; // messages, exact copies, per source
        {
            MergeWriter writer(out, m_cancel);
            // Sources share 95% of the progress evenly, and finishing takes the last 5%. With 4
            // sources each gets 0.2375, so the second source runs from 0.2375 to 0.475.
            const double share = 0.95 / double(m_sources.size());
            for (qsizetype i = 0; i < m_sources.size(); ++i) {
                current = m_sources[i];
                const double from = share * double(i);
                QString readFrom = current;
                const SourceKind kind = kinds[std::size_t(i)];
                if (kind == SourceKind::XmlBackup) {
                    // Read as it streams: its messages go straight into the
                    // new backup while the file is hashed beside.
                    BackgroundFileHash hash(current, &m_cancel);
                    const SourceCounts read = writer.readXml(current, std::int64_t(i + 1),
                                                             [&](double f) { report(from + share * f); });
                    // A source cut short fails the merge: what it holds past
                    // that point would be missing without a word.
                    if (read.truncated)
                        throw ConversionError(endsEarly(read).toStdString());
                    records.push_back(fileRecord(current, "XML backup", hash.result()));
                    counts.emplace_back(writer.sourceMessages(), writer.sourceExactCopies());
                    continue;
                }
                const bool converted = kind != SourceKind::QuilletBackup;
                if (converted) {
                    // The staging file is named by the source's 1-based position, the same number
                    // passed to the writer.
                    readFrom = staging.filePath(QString::number(i + 1) + QStringLiteral(".quillet.db"));
                    BackupConversion conversion(current, readFrom);
                    conversion.setOnTruncation(BackupConversion::OnTruncation::Keep);
                    conversion.setStaging();
                    // Converting covers the first 60% of this source's share, and reading the
                    // staged result covers the other 40%.
                    conversion.setProgressCallback([&](double f) { report(from + share * 0.6 * f); });
                    // Registered so that cancel() can reach it. It is unregistered on both paths
                    // below, including a throw, before it is destroyed at the end of this block.
                    converting(&conversion);
                    ConversionResult staged;
                    try {
                        staged = conversion.run();
                    } catch (...) {
                        converting(nullptr);
                        throw;
                    }
                    converting(nullptr);
                    if (staged.status == ConversionResult::Status::Cancelled)
                        throw ConversionError("cancelled");
                    // A source cut short fails the merge: what it holds past
                    // that point would be missing without a word.
                    if (staged.status == ConversionResult::Status::Failed ||
                        staged.status == ConversionResult::Status::Truncated)
                        throw ConversionError(staged.error.toStdString());
                }
                // The record must be taken before the staged file is removed below, since recordOf
                // reads it.
                records.push_back(recordOf(current, readFrom, kinds[std::size_t(i)], m_cancel));
                // The last argument tells the writer the file is a staged conversion rather than
                // an original Quillet backup.
                writer.read(readFrom, std::int64_t(i + 1), converted,
                            [&](double f) { report(from + share * (converted ? 0.6 + 0.4 * f : f)); });
                counts.emplace_back(writer.sourceMessages(), writer.sourceExactCopies());
                if (converted)
                    unlinkLocalPath(readFrom);
            }
            // Failures from here on concern the merge as a whole, not one source.
            current.clear();
            writer.recordSources();
            result.messages = writer.messages();
            result.kept = writer.kept();
            result.exactCopies = writer.exactCopies();
            result.conversations = writer.conversations();
        }
        result.sources = m_sources.size();
        result.copies = result.messages - result.kept;
        // The writer's temporary tables are dropped before the final rows are written.
        for (const char* sql : {"drop table temp.merge_index", "drop table temp.merge_found"}) {
            Statement s = out.query(sql);
            s.step();
        }
        Statement source =
            out.query("insert into merge_source(id,source_kind,source_name,source_size,source_sha256,"
                      "messages,exact_copies) values(?1,?2,?3,?4,?5,?6,?7)");
        // Ids are 1-based in the order sources were given, matching the source numbers passed to
        // the writer. records and counts each gain one entry per source, so they line up.
        for (std::size_t i = 0; i < records.size(); ++i) {
            source.reset();
            source.bindInt64(1, std::int64_t(i + 1));
            source.bindText(2, records[i].kind);
            source.bindText(3, records[i].name);
            if (records[i].size)
                source.bindInt64(4, *records[i].size);
            else
                source.bindNull(4);
            if (records[i].sha256)
                source.bindText(5, *records[i].sha256);
            else
                source.bindNull(5);
            source.bindInt64(6, counts[i].first);
            source.bindInt64(7, counts[i].second);
            source.step();
        }
        // Releases the prepared insert before the conversion is recorded and the backup finished.
        source = Statement();
        ConversionRecord record;
        record.sourceKind = "merge";
        record.sourceName = TextRules::counted(result.sources, "backup", "backups");
        // The conversion record counts only the messages kept, not the copies dropped.
        record.messages = result.kept;
        record.conversations = result.conversations;
        record.notes << result.summary();
        out.recordConversion(record);
        // Finishing fills the last 5% of the progress after the 95% for reading.
        out.finish([this](double f) { report(0.95 + 0.05 * f); });
        if (m_dryRun)
            out.discard();
        else
            out.commit();
        report(1.0);
        result.status = MergeResult::Status::Done;
        return result;
    } catch (const ConversionError& error) {
        MergeResult ended;
        // Once cancel has been asked for, any failure is reported as Cancelled with no error text,
        // whatever its cause.
        if (m_cancel.load(std::memory_order_relaxed)) {
            ended.status = MergeResult::Status::Cancelled;
            return ended;
        }
        ended.status = MergeResult::Status::Failed;
        // For example, a failure while reading a source reads "<that source's path>: <error>".
        ended.error = current.isEmpty() ? QString::fromStdString(error.what())
                                        : QStringLiteral("%1: %2").arg(displayLocalPath(current),
                                                                       QString::fromStdString(error.what()));
        return ended;
    }
}
