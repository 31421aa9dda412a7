// Import, search and scrolling on a backup of a million messages, against the
// sqlite3 shell running the same statements. The search folds letters of
// every script, which the shell's own like does not; a keyword outside ASCII
// is measured against the shell's like with an ASCII keyword of the same
// length.

#include "BenchSupport.h"

#include "app/TMainFrm.h"
#include "store/MessageCounts.h"
#include "store/MessageFilter.h"
#include "views/MessageGrid.h"
#include "views/MessageGridModel.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

double secondsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

// Moves to `row` and paints it in the grid and the pane.
void show(TMainFrm& window, int row) {
    window.MainQuery().moveTo(row);
    window.MainDbGrid()->scrollTo(window.MainDbGrid()->currentIndex());
    window.MainDbGrid()->viewport()->repaint();
    QApplication::processEvents();
}

// The statement ApplyFilter runs for `keyword`, with the keyword spliced in
// for the shell (the benchmark's own keywords hold no quote).
QString searchStatement(const QString& keyword) {
    return QLatin1String(kMessageStatement) +
           QStringLiteral(" and (address like '%%1%' or body like '%%1%')").arg(keyword);
}

// The single number the shell prints for `statement`, or -1.
int shellCount(const QString& file, const QString& statement) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {file, statement});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        return -1;
    bool ok = false;
    const int count = shell.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? count : -1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString file = bench::largeBackup();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    const double fileSize = double(QFileInfo(file).size());

    const QString keyword = QStringLiteral("birthday");
    const QString search = searchStatement(keyword);
    // "Ça va" is the only spelling in the sample; the shell's like cannot
    // find it from another, so it counts the exact spelling instead.
    const QString foldedKeyword = QStringLiteral("ÇA VA");
    const QStringList otherSpellings{QStringLiteral("ça va"), QStringLiteral("Ça Va"),
                                     QStringLiteral("çA vA")};
    const QString asciiKeyword = QStringLiteral("CA VA");
    const QStringList importStatements{
        QStringLiteral("select * from sms"),
        QStringLiteral("select MAX(address) as ADress,count(*) as num,thread_id from sms group by thread_id"),
        MessageCounts::foldersStatement(), QLatin1String(kMessageStatement)};
    const double shellImport = bench::shellSeconds(file, importStatements);
    const double shellSearch = bench::shellSeconds(file, {search});
    const double shellAsciiSearch = bench::shellSeconds(file, {searchStatement(asciiKeyword)});
    const int shellFound = shellCount(file, QStringLiteral("select count(*) from (%1)").arg(search));
    const int shellExactSpelling = shellCount(
        file, QStringLiteral("select count(*) from sms where instr(address,'Ça va') or instr(body,'Ça va')"));

    TMainFrm window(MainFrmOptions{.startWebLookup = false});
    window.dialogs().setScripted(true);
    window.show();
    QApplication::processEvents();
    // The peak of the import alone: from the memory of the idle window on.
    if (!bench::resetPeakRss()) {
        std::fprintf(stderr, "the peak memory cannot be started over\n");
        return 1;
    }
    const qint64 idle = bench::statusBytes("VmRSS:");

    double ourImport = 1e30;
    for (int run = 0; run < 3; ++run) {
        ourImport = std::min(ourImport, secondsOf([&] {
                                 window.dialogs().setNextOpenFileName(file);
                                 window.importAction()->trigger();
                                 window.MainDbGrid()->viewport()->repaint();
                             }));
    }
    if (window.MainQuery().rowCount() != 1000000) {
        std::fprintf(stderr, "import listed %d rows\n", window.MainQuery().rowCount());
        return 1;
    }
    const qint64 peak = bench::peakRssBytes();

    // The best of three searches for `text`, and the rows it found.
    const auto searchFor = [&](const QString& text, int* found) {
        window.KeywordEdit()->setText(text);
        double best = 1e30;
        for (int run = 0; run < 3; ++run) {
            best = std::min(best, secondsOf([&] {
                                window.QueryBtn()->click();
                                window.MainDbGrid()->viewport()->repaint();
                            }));
        }
        *found = window.MainQuery().rowCount();
        return best;
    };
    int found = 0;
    const double ourSearch = searchFor(keyword, &found);
    int foldedFound = 0;
    const double ourFoldedSearch = searchFor(foldedKeyword, &foldedFound);
    bool everySpelling = foldedFound == shellExactSpelling;
    for (const QString& spelling : otherSpellings) {
        int spellingFound = 0;
        searchFor(spelling, &spellingFound);
        std::printf("# \"%s\" found %d\n", spelling.toUtf8().constData(), spellingFound);
        everySpelling = everySpelling && spellingFound == foldedFound;
    }
    window.KeywordEdit()->clear();
    window.QueryBtn()->click();

    // Alternate between rows near the top and near the bottom, each new, so
    // neither side is served from the row cache.
    const int rows = window.MainQuery().rowCount();
    double firstRows = 0, lastRows = 0;
    for (int i = 1; i <= 50; ++i) {
        firstRows += secondsOf([&] { show(window, i * 97); });
        lastRows += secondsOf([&] { show(window, rows - 1 - i * 97); });
    }

    std::printf("# peak memory %.1f MB, of which %.1f MB before the import\n", peak / 1e6, idle / 1e6);
    std::printf(
        "# shell import %.3f s, ours %.3f s; shell search %.3f s, ours %.3f s (\"%s\": %d found, shell %d)\n",
        shellImport, ourImport, shellSearch, ourSearch, keyword.toUtf8().constData(), found, shellFound);
    std::printf("# shell search \"%s\" %.3f s; ours \"%s\" %.3f s (%d found, %d hold \"Ça va\" exactly)\n",
                asciiKeyword.toUtf8().constData(), shellAsciiSearch, foldedKeyword.toUtf8().constData(),
                ourFoldedSearch, foldedFound, shellExactSpelling);
    if (found != shellFound || !everySpelling) {
        std::fprintf(stderr, "the searches found different rows\n");
        return 1;
    }
    bench::report("import", ourImport / shellImport);
    bench::report("search", ourSearch / shellSearch);
    bench::report("search_folded", ourFoldedSearch / shellAsciiSearch);
    bench::report("jump_to_last", lastRows / firstRows);
    // What the open backup costs on top of the idle window (Qt's own libraries and
    // fonts are resident before any backup is opened).
    bench::report("import_peak_rss_over_file", double(peak - idle) / fileSize);
    return 0;
}
