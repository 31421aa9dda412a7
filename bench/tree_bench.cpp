// Rebuilding the navigation tree after an import of a million messages in
// 50,000 conversations, against the sqlite3 shell running the same two
// grouping statements.

#include "BenchSupport.h"

#include "navigation/NavigationTree.h"
#include "store/Database.h"
#include "store/MessageCounts.h"
#include "store/ScratchQuery.h"

#include <QApplication>

#include <algorithm>
#include <vector>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString file = bench::largeBackup();
    QApplication app(argc, argv);
    const QStringList statements{QLatin1String(MessageCounts::kConversations),
                                 MessageCounts::foldersStatement()};

    Database db;
    db.connect(file);
    ScratchQuery tempQuery(db);
    NavigationTree tree;
    tree.resize(252, 559);
    tree.show();
    tree.BuildNavigationTree();
    QApplication::processEvents();

    // Warm the page cache once for both sides. The machine's load swings
    // from second to second, so each round times the shell and Quillet back
    // to back and the median of the rounds' ratios is the figure.
    tree.ReloadData(tempQuery);
    std::vector<double> ratios;
    double shell = 1e30;
    double ours = 1e30;
    for (int round = 0; round < 5; ++round) {
        const double shellRound = bench::shellSeconds(file, statements, 1);
        QElapsedTimer timer;
        timer.start();
        tree.ReloadData(tempQuery);
        // The view lays out and paints the new nodes.
        tree.viewport()->repaint();
        QApplication::processEvents();
        const double oursRound = timer.nsecsElapsed() / 1e9;
        ratios.push_back(oursRound / shellRound);
        shell = std::min(shell, shellRound);
        ours = std::min(ours, oursRound);
    }
    std::sort(ratios.begin(), ratios.end());
    const int conversations = tree.treeModel()->rowCount(tree.treeModel()->indexOf(tree.ContactsRoot()));
    std::printf("tree_reload_seconds: best %.3f for %d conversations (sqlite3 shell best %.3f)\n", ours,
                conversations, shell);
    bench::report("tree_reload", ratios[ratios.size() / 2]);
    return 0;
}
