// Import, search and scrolling on a backup of a million messages, against the
// sqlite3 shell running the same statements.

#include "BenchSupport.h"

#include "app/TMainFrm.h"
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    const QString file = bench::largeBackup();
    const double fileSize = double(QFileInfo(file).size());

    const QString keyword = QStringLiteral("birthday");
    const QString search = QLatin1String(kMessageStatement) +
                           QStringLiteral(" and (address like '%%1%' or body like '%%1%')").arg(keyword);
    const QStringList importStatements{
        QStringLiteral("select * from sms"),
        QStringLiteral("select MAX(address) as ADress,count(*) as num,thread_id from sms group by thread_id"),
        QStringLiteral("select type,count(*) as num from sms group by type"),
        QLatin1String(kMessageStatement)};
    const double shellImport = bench::shellSeconds(file, importStatements);
    const double shellSearch = bench::shellSeconds(file, {search});

    TMainFrm window(MainFrmOptions{.startWebLookup = false});
    window.dialogs().setScripted(true);
    window.show();
    QApplication::processEvents();
    const qint64 idle = bench::peakRssBytes();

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

    window.KeywordEdit()->setText(keyword);
    double ourSearch = 1e30;
    for (int run = 0; run < 3; ++run) {
        ourSearch = std::min(ourSearch, secondsOf([&] {
                                 window.QueryBtn()->click();
                                 window.MainDbGrid()->viewport()->repaint();
                             }));
    }
    const int found = window.MainQuery().rowCount();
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
    std::printf("# shell import %.3f s, ours %.3f s; shell search %.3f s, ours %.3f s (%d found)\n",
                shellImport, ourImport, shellSearch, ourSearch, found);
    bench::report("import", ourImport / shellImport);
    bench::report("search", ourSearch / shellSearch);
    bench::report("jump_to_last", lastRows / firstRows);
    // What the open backup costs on top of the idle window (Qt's own libraries and
    // fonts are resident before any backup is opened).
    bench::report("import_peak_rss_over_file", double(peak - idle) / fileSize);
    return 0;
}
