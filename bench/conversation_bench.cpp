// The conversation window on the 1,000,000-message sample, with one
// conversation of 100,000 messages of which 2,000 carry a picture: the time
// from the command to the first paint, the memory it takes over the main
// window's, each paint while PageDown walks from the first message to the
// last, and the jump to the last message.
//
// The backup is the sample's messages written again through BackupFile with
// every tenth message moved into that conversation and a JPEG written as a
// part of every fiftieth of those. It is made once, in a child process, and
// kept in /tmp.

#include "BenchSupport.h"
#include "ConversationSample.h"

#include "app/TMainFrm.h"
#include "backup/BackupFile.h"
#include "conversation/ConversationView.h"
#include "conversation/ConversationWindow.h"
#include "conversation/ConversationWindows.h"
#include "store/ConversationReader.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {

using bench::kConversationAddress;
using bench::kConversationThread;

double ms(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Counts the paints a widget receives, to wait for the next one.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Asks `widget` to paint and returns once it has (the paint is done when
// the event that carries it has been handled).
void paintNow(QWidget* widget) {
    PaintCounter counter;
    widget->installEventFilter(&counter);
    widget->update();
    QElapsedTimer limit;
    limit.start();
    while (counter.paints == 0 && limit.elapsed() < 5000)
        QApplication::processEvents();
    widget->removeEventFilter(&counter);
    if (counter.paints == 0)
        throw std::runtime_error("the view did not paint");
}

void key(QWidget* target, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString file = bench::conversationBackup();
    QApplication app(argc, argv);

    TMainFrm window(MainFrmOptions{.startWebLookup = false});
    window.dialogs().setScripted(true);
    window.show();
    window.OpenFile(file);
    QApplication::processEvents();
    const qint64 before = bench::statusBytes("VmRSS:");
    bench::resetPeakRss();

    std::vector<double> firstPaints;
    std::vector<double> resolves;
    std::vector<double> reads; // the reader alone: which rows, in date order
    std::vector<double> jumps;
    double extraMb = 0;
    for (int round = 0; round < 3; ++round) {
        // The command line's ADDRESS is found once; the tree's node and the
        // grid's message carry their conversation's key.
        QElapsedTimer timer;
        timer.start();
        const std::optional<QVariant> thread = ConversationReader::threadForAddress(
            window.DbConnecttion().handle(), QLatin1String(kConversationAddress));
        resolves.push_back(ms(timer));
        if (!thread)
            throw std::runtime_error("the conversation is not there");
        timer.restart();
        {
            ConversationReader reader(window.DbConnecttion().handle(), *thread);
            reader.reload();
            reads.push_back(ms(timer));
        }
        timer.restart();
        ConversationWindow* conversation = window.conversations()->open(*thread);
        if (!conversation)
            throw std::runtime_error("the conversation did not open");
        const double opened = ms(timer);
        paintNow(conversation->view()->viewport());
        firstPaints.push_back(ms(timer));
        std::printf("round %d: opened in %.1f ms, painted at %.1f ms\n", round, opened, firstPaints.back());
        if (round == 0) {
            // Let the pictures in sight be decoded, then measure.
            for (int i = 0; i < 50; ++i) {
                QApplication::processEvents();
                QThread::msleep(10);
            }
            paintNow(conversation->view()->viewport());
            extraMb = double(bench::statusBytes("VmRSS:") - before) / (1 << 20);
            std::printf("conversation: %d messages\n", conversation->reader().count());
        }
        ConversationView* view = conversation->view();
        key(view, Qt::Key_Home);
        paintNow(view->viewport());
        timer.restart();
        key(view, Qt::Key_End);
        paintNow(view->viewport());
        jumps.push_back(ms(timer));
        if (round < 2) {
            window.conversations()->closeAll();
            QApplication::processEvents();
        }
    }

    // PageDown from the first message to the last, timing each paint.
    ConversationWindow* conversation = window.conversations()->windows().constFirst();
    ConversationView* view = conversation->view();
    key(view, Qt::Key_Home);
    paintNow(view->viewport());
    std::vector<double> pages;
    const int last = conversation->reader().count() - 1;
    QElapsedTimer walk;
    walk.start();
    // "--quick" leaves the walk out.
    const bool walkAll = !QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    while (walkAll && view->lastVisible() < last) {
        QElapsedTimer timer;
        timer.start();
        key(view, Qt::Key_PageDown);
        paintNow(view->viewport());
        pages.push_back(ms(timer));
        QApplication::processEvents(); // thumbnails arriving
    }
    const double peakExtraMb = double(bench::peakRssBytes() - before) / (1 << 20);

    // The engine's own pass over the table for the conversation's rows, as a
    // reference for what the machine gives just now.
    const double scan = bench::shellSeconds(
        file, {QStringLiteral("select count(*) from (select rowid,date,address from sms where thread_id=%1)")
                   .arg(kConversationThread)});
    std::printf(
        "conversation_first_paint_ms: median %.1f (runs %.1f %.1f %.1f); the sqlite3 shell's pass over "
        "the table for its rows, process start included: %.1f ms\n",
        median(firstPaints), firstPaints[0], firstPaints[1], firstPaints[2], scan * 1000);
    std::printf("conversation_reader_ms: median %.1f (of the first paint: reading which messages it has)\n",
                median(reads));
    std::printf("conversation_address_lookup_ms: median %.1f (--conversation ADDRESS only)\n",
                median(resolves));
    std::printf("conversation_memory_mb: %.1f over the main window's after the first paint with pictures in "
                "sight (peak during the walk %.1f)\n",
                extraMb, peakExtraMb);
    if (pages.empty())
        pages.push_back(0);
    std::printf("conversation_pagedown_ms: p99 %.2f, median %.2f, max %.2f over %zu pages (walk %.1f s)\n",
                percentile(pages, 0.99), percentile(pages, 0.5), percentile(pages, 1.0), pages.size(),
                walk.nsecsElapsed() / 1e9);
    std::printf("conversation_jump_to_last_ms: median %.2f (runs %.2f %.2f %.2f)\n", median(jumps), jumps[0],
                jumps[1], jumps[2]);
    std::fflush(stdout);
    return 0;
}
