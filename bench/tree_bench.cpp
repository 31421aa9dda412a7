// Rebuilding the navigation tree after an import of a million messages in
// 50,000 conversations, against the sqlite3 shell running the same two
// grouping statements; and the same with View > Show names on, every number
// a named contact's, which must stay as fast. `--messages N` tries it on N
// messages (N / 20 conversations).

#include "BenchSupport.h"

#include "navigation/NavigationTree.h"
#include "store/ConversationNames.h"
#include "store/Database.h"
#include "store/MessageCounts.h"
#include "store/ScratchQuery.h"
#include "store/Statement.h"
#include "text/Address.h"

#include <QApplication>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The rounds' median ratio against the shell, and both sides' best times.
struct Timing {
    double ratio = 0;
    double ours = 1e30;
    double shell = 1e30;
};

Timing time(const QString& file, const QStringList& statements, const std::function<void()>& reload) {
    // The machine's load swings from second to second, so each round times
    // the shell and Quillet back to back and the median of the rounds'
    // ratios is the figure.
    std::vector<double> ratios;
    Timing timing;
    for (int round = 0; round < 5; ++round) {
        const double shellRound = bench::shellSeconds(file, statements, 1);
        QElapsedTimer timer;
        timer.start();
        reload();
        const double oursRound = timer.nsecsElapsed() / 1e9;
        ratios.push_back(oursRound / shellRound);
        timing.shell = std::min(timing.shell, shellRound);
        timing.ours = std::min(timing.ours, oursRound);
    }
    std::sort(ratios.begin(), ratios.end());
    timing.ratio = ratios[ratios.size() / 2];
    return timing;
}

// Every number of the backup a contact's, in tables of this connection
// alone that stand in for the backup's own (the file is left as it is).
void nameEveryNumber(Database& db) {
    Statement(db.handle(), QStringLiteral("create temp table person(id INTEGER PRIMARY KEY, address TEXT, "
                                          "normalized TEXT UNIQUE, name TEXT)"))
        .step();
    Statement(db.handle(), QStringLiteral("begin")).step();
    Statement numbers(db.handle(),
                      QStringLiteral("select distinct address from sms where address is not null"));
    Statement add(
        db.handle(),
        QStringLiteral("insert or ignore into temp.person(address,normalized,name) values(?1,?2,?3)"));
    while (numbers.step()) {
        // Bound as they are, not copied: they must outlive the step.
        const std::string address(numbers.utf8(0));
        const std::string normalized = normaliseAddress(address);
        const std::string name = "Contact " + address;
        add.reset();
        add.bindText(1, address);
        add.bindText(2, normalized);
        add.bindText(3, name);
        add.step();
    }
    Statement(db.handle(), QStringLiteral("commit")).step();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int messages = 1000000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::max(100, std::atoi(argv[i + 1]));
    }
    const QString file = bench::largeBackup(messages);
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

    // Warm the page cache once for both sides.
    tree.ReloadData(tempQuery);
    const auto reload = [&] {
        tree.ReloadData(tempQuery);
        // The view lays out and paints the new nodes.
        tree.viewport()->repaint();
        QApplication::processEvents();
    };
    const Timing numbers = time(file, statements, reload);
    const int conversations = tree.treeModel()->rowCount(tree.treeModel()->indexOf(tree.ContactsRoot()));
    std::printf("tree_reload_seconds: best %.3f for %d conversations (sqlite3 shell best %.3f)\n",
                numbers.ours, conversations, numbers.shell);
    bench::report("tree_reload", numbers.ratio);

    // With names, as the window reloads: the names read once, then the tree.
    nameEveryNumber(db);
    const Timing names = time(file, statements, [&] {
        tree.setNames(std::make_shared<const ConversationNames>(ConversationNames::read(db.handle())), false);
        reload();
    });
    std::printf("tree_reload_names_seconds: best %.3f (limit: the ratio at most 1.25 times tree_reload's)\n",
                names.ours);
    bench::report("tree_reload_names", names.ratio);
    bench::report("tree_reload_names_vs_numbers", names.ratio / numbers.ratio);
    return 0;
}
