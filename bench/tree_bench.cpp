// Rebuilding the navigation tree after an import of a million messages in
// 50,000 conversations, against the sqlite3 shell running the same two
// grouping statements.

#include "BenchSupport.h"

#include "navigation/CountStatements.h"
#include "navigation/NavigationTree.h"
#include "store/Database.h"
#include "store/ScratchQuery.h"

#include <QApplication>

#include <algorithm>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString file = bench::largeBackup();
    const QStringList statements{QLatin1String(CountStatements::Conversations),
                                 QLatin1String(CountStatements::Folders)};

    Database db;
    db.connect(file);
    ScratchQuery tempQuery(db);
    NavigationTree tree;
    tree.resize(252, 559);
    tree.show();
    tree.BuildNavigationTree();
    QApplication::processEvents();

    // Warm the page cache once for both sides, then take the best of
    // alternating runs so neither side gets the quieter moments.
    tree.ReloadData(tempQuery);
    double shell = 1e30;
    double ours = 1e30;
    double queriesOnly = 1e30;
    for (int run = 0; run < 5; ++run) {
        shell = std::min(shell, bench::shellSeconds(file, statements, 1));
        QElapsedTimer queryTimer;
        queryTimer.start();
        for (const QString& statement : statements) {
            tempQuery.setStatement(statement);
            tempQuery.open();
        }
        queriesOnly = std::min(queriesOnly, queryTimer.nsecsElapsed() / 1e9);
        QElapsedTimer timer;
        timer.start();
        tree.ReloadData(tempQuery);
        // The view lays out and paints the new nodes.
        tree.viewport()->repaint();
        QApplication::processEvents();
        ours = std::min(ours, timer.nsecsElapsed() / 1e9);
    }
    const int conversations = tree.treeModel()->rowCount(tree.treeModel()->indexOf(tree.ContactsRoot()));
    std::printf(
        "tree_reload_seconds: %.3f for %d conversations (its two queries alone %.3f, sqlite3 shell %.3f)\n",
        ours, conversations, queriesOnly, shell);
    bench::report("tree_reload", ours / shell);
    return 0;
}
