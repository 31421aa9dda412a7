// Joining backups into one, against converting one backup that holds the
// same messages, in the same run. Each merge and conversion runs in a child
// process of its own, which reports its time and its peak memory; every
// figure is the median of three runs. Prints:
//   merge_monthly_vs_convert_all: <merge of twelve monthly XML backups of 100,000 messages, each
//       repeating half of the one before, 3% MMS with pictures / conversion of the one XML backup
//       of their 650,000 distinct messages>                                  (target <= 1.5)
//   merge_phone_and_xml_vs_convert_xml: <merge of a 1,000,000-message phone database and the XML
//       backup of the same messages / conversion of the XML backup alone>   (target <= 2)
//   merge_monthly_peak_over_limit: <peak / (64 MB + 3 x largest attachment)>  (target <= 1)
//   merge_phone_peak_over_limit: <peak / 64 MB (it has no attachments)>      (target <= 1)
// With --scale F every count is F times as large (0.01 tries it small); the
// files are made once per scale and kept in /tmp.

#include "BenchSupport.h"

#include "formats/BackupConversion.h"
#include "formats/merge/BackupMerge.h"
#include "samplegen/SampleGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kLargestPicture = 1 << 20;
constexpr double kMegabyte = 1024.0 * 1024.0;

struct ChildRun {
    double seconds = 0;
    double peakBytes = 0;
    long long kept = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double medianOf(const std::vector<ChildRun>& runs, double ChildRun::*field) {
    std::vector<double> values;
    for (const ChildRun& run : runs)
        values.push_back(run.*field);
    return median(values);
}

// `arguments` to this program in a fresh process, three times; the
// destination (the argument after the mode) is removed before each.
std::vector<ChildRun> inChildren(const QString& self, const QStringList& arguments) {
    std::vector<ChildRun> runs;
    for (int i = 0; i < 3; ++i) {
        QFile::remove(arguments.value(1));
        QProcess child;
        child.start(self, arguments);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            throw std::runtime_error("the child failed: " + child.readAllStandardError().toStdString());
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        runs.push_back(
            {figures.value(0).toDouble(), figures.value(1).toDouble(), figures.value(2).toLongLong()});
    }
    QFile::remove(arguments.value(1));
    return runs;
}

int mergeChild(const QString& destination, const QStringList& sources) {
    QElapsedTimer timer;
    timer.start();
    BackupMerge merge(sources, destination);
    const MergeResult result = merge.run();
    if (result.status != MergeResult::Status::Done) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return 1;
    }
    std::printf("%.4f %lld %lld\n", timer.nsecsElapsed() / 1e9, static_cast<long long>(bench::peakRssBytes()),
                static_cast<long long>(result.kept));
    return 0;
}

// Made once per scale and kept, under a private name until complete.
void ensure(const QString& marker, const std::function<void()>& make) {
    if (QFile::exists(marker))
        return;
    std::printf("# generating %s ...\n", qPrintable(QFileInfo(marker).path()));
    std::fflush(stdout);
    make();
    QFile done(marker);
    if (!done.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + marker.toStdString());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("--child-convert"))
        return bench::convertAndPrint(arguments.value(3), arguments.value(2));
    if (arguments.value(1) == QLatin1String("--child-merge"))
        return mergeChild(arguments.value(2), arguments.mid(3));
    double scale = 1.0;
    if (const qsizetype at = arguments.indexOf(QLatin1String("--scale")); at > 0)
        scale = arguments.value(at + 1).toDouble();
    if (!(scale > 0)) {
        std::fprintf(stderr, "usage: merge_bench [--scale FACTOR]\n");
        return 2;
    }
    const auto scaled = [scale](int count) { return std::max(2, int(std::lround(count * scale))); };
    const QString self = QCoreApplication::applicationFilePath();
    const QString files = QStringLiteral("/tmp/quillet-bench-merge-%1").arg(scale);
    const QString work = QStringLiteral("/tmp/quillet-merge-bench");
    QDir().mkpath(files);
    QDir().mkpath(work);
    const QString out = work + QStringLiteral("/out.quillet.db");
    try {
        // --- twelve monthly XML backups against the one of their messages ----
        samplegen::MonthlyXmlOptions monthly;
        monthly.seed = 13;
        monthly.messagesPerBackup = scaled(100000);
        monthly.conversations = scaled(5000);
        monthly.maxPictureBytes = kLargestPicture;
        ensure(files + QStringLiteral("/monthly.done"),
               [&] { samplegen::writeMonthlyXmlBackups(files.toStdString(), monthly); });
        QStringList months;
        for (int month = 1; month <= monthly.backups; ++month)
            months << files + QStringLiteral("/month-%1.xml").arg(month, 2, 10, QLatin1Char('0'));
        const std::vector<ChildRun> all =
            inChildren(self, {QStringLiteral("--child-convert"), out, files + QStringLiteral("/all.xml")});
        const std::vector<ChildRun> merged =
            inChildren(self, QStringList{QStringLiteral("--child-merge"), out} + months);

        // --- the phone's database and its XML backup ---------------------------
        const samplegen::Options phone{17, scaled(1000000), scaled(50000)};
        const QString database = files + QStringLiteral("/phone.db");
        const QString xml = files + QStringLiteral("/phone.xml");
        ensure(files + QStringLiteral("/phone.done"), [&] {
            samplegen::writePhoneDatabase(database.toStdString(), phone);
            samplegen::writeXmlBackup(xml.toStdString(), {.seed = phone.seed,
                                                          .sms = phone.messages,
                                                          .mms = 0,
                                                          .conversations = phone.conversations,
                                                          .phoneDates = true});
        });
        const std::vector<ChildRun> xmlAlone =
            inChildren(self, {QStringLiteral("--child-convert"), out, xml});
        const std::vector<ChildRun> both =
            inChildren(self, {QStringLiteral("--child-merge"), out, database, xml});

        const double monthlyLimit = 64 * kMegabyte + 3.0 * kLargestPicture;
        std::printf("# (median of 3) monthly: merge %.2f s keeping %lld, conversion of all %.2f s of %lld; "
                    "peak %.1f MB, limit %.1f MB\n",
                    medianOf(merged, &ChildRun::seconds), merged.front().kept,
                    medianOf(all, &ChildRun::seconds), all.front().kept,
                    medianOf(merged, &ChildRun::peakBytes) / kMegabyte, monthlyLimit / kMegabyte);
        std::printf("# (median of 3) phone: merge with its XML backup %.2f s keeping %lld, conversion of the "
                    "XML backup %.2f s of %lld; peak %.1f MB\n",
                    medianOf(both, &ChildRun::seconds), both.front().kept,
                    medianOf(xmlAlone, &ChildRun::seconds), xmlAlone.front().kept,
                    medianOf(both, &ChildRun::peakBytes) / kMegabyte);
        bench::report("merge_monthly_vs_convert_all",
                      medianOf(merged, &ChildRun::seconds) / medianOf(all, &ChildRun::seconds));
        bench::report("merge_phone_and_xml_vs_convert_xml",
                      medianOf(both, &ChildRun::seconds) / medianOf(xmlAlone, &ChildRun::seconds));
        bench::report("merge_monthly_peak_over_limit", medianOf(merged, &ChildRun::peakBytes) / monthlyLimit);
        bench::report("merge_phone_peak_over_limit", medianOf(both, &ChildRun::peakBytes) / (64 * kMegabyte));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "merge_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
