// The program itself, run as a user would: with no display at all for a
// conversion, and the exit status a script reads.

#include "support/FormatsFixture.h"

#include "app/CommandLine.h"
#include "samplegen/IphoneSamples.h"
#include "samplegen/SampleGenerator.h"
#include "support/AttachmentBackup.h"
#include "support/TestDb.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

namespace {

// -1 stands for a crash or kill, so a run that did not exit normally never matches an expected
// status.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// No display of any kind: the conversion must not need one.
ProgramRun runQuillet(const QStringList& arguments, const QStringList& prefix = {},
                      const QString& program = QStringLiteral(QUILLET_PROGRAM)) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these removed, the platform plugin finds no display, so any path that needs a window
    // fails as it would on a machine without one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    // A prefix such as setpriv, env or sh runs first, and gets the program and its arguments after
    // its own arguments.
    if (prefix.isEmpty())
        process.start(program, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList{program} + arguments);
    // Each run gets two minutes; a timeout is reported, but whatever was written so far is still
    // returned and checked.
    EXPECT_TRUE(process.waitForFinished(120000));
    ProgramRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// A run of the program with `arguments`, and what it should end with and write.
struct ProgramCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* out;
    const char* err;
};

// What a case expects on stdout or stderr: nothing at all when it expects
// the empty text, else the text somewhere in it.
::testing::AssertionResult says(const QString& written, const QString& expected) {
    // An empty expectation demands that the stream be entirely empty; any other is a substring
    // match, so a case only names the telling part of a message.
    if (expected.isEmpty() ? written.isEmpty() : written.contains(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "wrote \"" << written.toStdString() << "\", expected "
           << (expected.isEmpty() ? "nothing" : "\"" + expected.toStdString() + "\"");
}

class CommandLineTest : public FormatsFixture {
protected:
    // How to run the program as someone who may not write everywhere: as
    // root, "nobody" through setpriv, from a copy in the test's folder (the
    // build folder may lie where "nobody" cannot reach), and the test's
    // folder open to all for the backups.
    void asUnprivilegedUser(QStringList* prefix, QString* program) {
        *program = QStringLiteral(QUILLET_PROGRAM);
        // 0x7777 sets every read, write and execute flag of QFileDevice for owner, user, group and
        // other, so whoever runs the program can create its outputs in the test's folder.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
        // Only root can switch to another user; a run that is not root is already unprivileged and
        // keeps the built program with no prefix.
        if (::geteuid() != 0)
            return;
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        // GTEST_SKIP here ends only this helper, so every caller checks IsSkipped() afterwards.
        if (setpriv.isEmpty())
            GTEST_SKIP() << "running as root without setpriv: no unprivileged user to test with";
        *prefix = {setpriv, QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                   QStringLiteral("--clear-groups")};
        *program = path(QStringLiteral("quillet"));
        // The copy is made once per test folder; 0x7755 lets everyone read and run it while only
        // its owner may write it.
        if (!QFile::exists(*program)) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLET_PROGRAM), *program));
            QFile::setPermissions(*program, QFileDevice::Permissions(0x7755));
        }
    }
};

TEST_F(CommandLineTest, ExitStatusTellsDoneErrorOrTruncated) {
    // The two addresses differ only in punctuation, so "1 conversation" in the output shows they
    // are taken as the same number.
    const QString good =
        writeFile(QStringLiteral("good.xml"),
                  xmlBackup("<sms address=\"+1 555\" date=\"1609488000000\" type=\"1\" body=\"a\"/>\n"
                            "<sms address=\"+1-555\" date=\"1609488001000\" type=\"2\" body=\"b\"/>\n"));
    const QByteArray whole = xmlBackup("<sms address=\"1\" date=\"1609488000000\" body=\"a\"/>\n"
                                       "<sms address=\"2\" date=\"1609488001000\" body=\"b\"/>\n");
    // The file is cut just before the second message's body, which leaves it ending inside an
    // element; the program reports where, still converts the message read before the cut, and
    // exits with 2.
    const QString cut = writeFile(QStringLiteral("cut.xml"), whole.left(whole.indexOf("body=\"b")));
    const QString text = writeFile(QStringLiteral("notes.txt"), "just text");
    // The count attribute claims far more messages than the file holds and the date is not a
    // number, so both appear as notes after the counts.
    const QString claims =
        writeFile(QStringLiteral("claims.xml"),
                  "<smses count=\"12028\"><sms address=\"1\" date=\"today\" body=\"a\"/></smses>");
    const QString card =
        writeFile(QStringLiteral("ann.vcf"), "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nTEL:+1 555\nEND:VCARD\n");

    // The cases run in order, and the third depends on the first: it aims at good.db again, which
    // the first case has already made.
    const ProgramCase cases[] = {
        {"a conversion",
         {QStringLiteral("--convert"), good, path(QStringLiteral("good.db"))},
         0,
         "2 messages, 1 conversation\n",
         ""},
        {"what the user should know follows the counts",
         {QStringLiteral("--convert"), claims, path(QStringLiteral("claims.db"))},
         0,
         "1 message, 1 conversation; 1 message has no readable date; the file says it holds 12028 messages "
         "but 1 was found in it\n",
         ""},
        {"the same destination again",
         {QStringLiteral("--convert"), good, path(QStringLiteral("good.db"))},
         1,
         "",
         "already exists"},
        {"a truncated source",
         {QStringLiteral("--convert"), cut, path(QStringLiteral("cut.db"))},
         2,
         "1 message, 1 conversation\n",
         "ends early at line 4"},
        {"a file of no known kind",
         {QStringLiteral("--convert"), text, path(QStringLiteral("text.db"))},
         1,
         "",
         "a text file, not a database or an XML backup"},
        {"a missing source",
         {QStringLiteral("--convert"), path(QStringLiteral("nothing.xml")), path(QStringLiteral("n.db"))},
         1,
         "",
         "no file at this path"},
        {"contact files, one of which cannot be read, which is a note",
         {QStringLiteral("--convert"), good, path(QStringLiteral("named.db")), QStringLiteral("--contacts"),
          text, QStringLiteral("--contacts"), card},
         0,
         "2 messages, 1 conversation; the contacts of notes.txt could not be read: it is neither a "
         "vCard file nor a phone's contacts database\n",
         ""},
        {"--contacts alone", {QStringLiteral("--contacts"), card}, 1, "", "--contacts goes with --convert"},
        {"--convert without DEST", {QStringLiteral("--convert"), good}, 1, "", "needs a SOURCE and a DEST"},
        {"--version", {QStringLiteral("--version")}, 0, "Quillet 0.1", ""},
        // Read before anything needs a display, which these runs do not have.
        {"an unknown option", {QStringLiteral("--no-such-option")}, 1, "", "Unknown option 'no-such-option'"},
        {"two files", {good, text}, 1, "", "only one FILE can be opened"},
        {"the window", {}, 1, "", "quillet: the window cannot start: no display"},
        {"--help", {QStringLiteral("--help")}, 0, "--convert", ""},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runQuillet(c.arguments);
        // On a wrong status, stderr is printed as well, since it holds the program's reason.
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(says(run.out, QLatin1String(c.out)));
        EXPECT_TRUE(says(run.err, QLatin1String(c.err)));
        // A reason is one line, never the toolkit's own story.
        EXPECT_LE(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    }
    // Progress goes only to a terminal; these ran on pipes.
    EXPECT_FALSE(runQuillet({QStringLiteral("--convert"), good, path(QStringLiteral("again.db"))})
                     .err.contains(QLatin1String("%")));
    // good.db still holds both bodies after the refused repeat of the same destination, which did
    // not touch it.
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("good.db")), QStringLiteral("select body from sms")),
              QStringLiteral("a|b"));
    // The truncated source still gave the message read before its end.
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("cut.db")), QStringLiteral("select body from sms")),
              QStringLiteral("a"));
    // A refused source leaves no destination behind.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("text.db"))));
    // The readable vCard named the contact, and notes.txt, which could not be read, did not stop
    // the conversion.
    EXPECT_EQ(
        testdb::queryColumn(path(QStringLiteral("named.db")), QStringLiteral("select name from person")),
        QStringLiteral("Ann"));
}

// An encrypted iPhone backup converts with its password, read from a file or
// standard input; a wrong or missing one is said as such.
TEST_F(CommandLineTest, AnEncryptedBackupConvertsWithItsPasswordFile) {
    samplegen::IphoneOptions options;
    options.messages = 20;
    options.attachments = 2;
    const QString folder = path(QStringLiteral("locked"));
    // The password mixes bytes beyond ASCII with a space, so any trimming or re-encoding on the
    // way in would break it.
    const char password[] = "P\xc3\xa4sswort \xe2\x9c\x93";
    samplegen::writeIphoneBackup(
        folder.toStdString(), options,
        samplegen::IphoneEncryption{.password = password, .passwordRounds = 3, .rounds = 3});
    // Only the first line of the file counts: its CRLF ending and the line after it must both be
    // dropped for the password to match.
    const QString right = writeFile(QStringLiteral("right.txt"), QByteArray(password) + "\r\nnext line\n");
    const QString wrong = writeFile(QStringLiteral("wrong.txt"), "Passwort\n");
    const QString option = QStringLiteral("--password-file");
    const QString convert = QStringLiteral("--convert");
    const ProgramCase cases[] = {
        {"its password",
         {convert, folder, path(QStringLiteral("a.db")), option, right},
         0,
         "21 messages, 15 conversations",
         ""},
        {"another",
         {convert, folder, path(QStringLiteral("b.db")), option, wrong},
         1,
         "",
         "locked: the password is not this backup's"},
        {"none",
         {convert, folder, path(QStringLiteral("c.db"))},
         1,
         "",
         "no password was given for it; give it with --password-file FILE"},
        {"a file that is not there",
         {convert, folder, path(QStringLiteral("d.db")), option, path(QStringLiteral("no"))},
         1,
         "",
         "the password file"},
        {"--password-file alone", {option, right}, 1, "", "--password-file goes with --convert"},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runQuillet(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(says(run.out, QLatin1String(c.out))) << run.out.toStdString();
        EXPECT_TRUE(says(run.err, QLatin1String(c.err))) << run.err.toStdString();
    }
    // A wrong password leaves no destination file.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("b.db"))));

    // "-" as the password file makes the program read standard input; closing the write channel
    // gives it end of input after the one line.
    QProcess fromInput;
    fromInput.start(QStringLiteral(QUILLET_PROGRAM),
                    {convert, folder, path(QStringLiteral("e.db")), option, QStringLiteral("-")});
    ASSERT_TRUE(fromInput.waitForStarted());
    fromInput.write(QByteArray(password) + "\n");
    fromInput.closeWriteChannel();
    ASSERT_TRUE(fromInput.waitForFinished(120000));
    EXPECT_EQ(fromInput.exitCode(), 0) << fromInput.readAllStandardError().toStdString();
    // The run fed from standard input converts as many messages as the run that read the password
    // file.
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("e.db")), QStringLiteral("select count(*) from sms")),
              testdb::queryColumn(path(QStringLiteral("a.db")), QStringLiteral("select count(*) from sms")));
}

// What the program writes to the terminal `master` until `until` is in it, or
// nothing more comes for a minute.
QByteArray readTerminal(int master, const QByteArray& until = {}) {
    QByteArray written;
    pollfd wait{master, POLLIN, 0};
    // With no `until`, poll waits 0 ms, so the loop only drains what is already buffered; with
    // one, each wait may last up to a minute before it gives up.
    while ((until.isEmpty() || !written.contains(until)) && poll(&wait, 1, until.isEmpty() ? 0 : 60000) > 0) {
        char buffer[4096];
        const ssize_t read = ::read(master, buffer, sizeof(buffer));
        // An error or end of file, as happens once no process holds the other side, also ends the
        // loop.
        if (read <= 0)
            break;
        written.append(buffer, read);
    }
    return written;
}

// Without --password-file, a person at a terminal is asked for the password;
// what they type is not shown, and the terminal shows what is typed again
// afterwards.
TEST_F(CommandLineTest, AtATerminalThePasswordIsAskedForUnseen) {
    samplegen::IphoneOptions options;
    options.messages = 20;
    options.attachments = 1;
    const QByteArray folder = QFile::encodeName(path(QStringLiteral("locked")));
    const char password[] = "P\xc3\xa4sswort \xe2\x9c\x93";
    samplegen::writeIphoneBackup(
        folder.toStdString(), options,
        samplegen::IphoneEncryption{.password = password, .passwordRounds = 3, .rounds = 3});
    const struct {
        const char* typed;
        int exitCode;
        const char* said;
    } cases[] = {{password, 0, "21 messages"}, {"Passwort", 1, "the password is not this backup's"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case writes its own destination, out1.db then out2.db, so the second case does not
        // meet an existing file.
        const QByteArray out = QFile::encodeName(path(QStringLiteral("out%1.db").arg(++n)));
        const char* const arguments[] = {QUILLET_PROGRAM, "--convert", folder.constData(), out.constData(),
                                         nullptr};
        int master = -1;
        int terminal = -1;
        // openpty yields a terminal pair: the child gets the terminal side as its standard
        // streams, while the test reads and types through master.
        ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The child keeps only its terminal side.
            close(master);
            // login_tty makes the terminal the child's controlling terminal and its stdin, stdout
            // and stderr, so the program sees a person at a terminal.
            if (login_tty(terminal) == 0)
                execv(arguments[0], const_cast<char* const*>(arguments));
            _exit(127);
        }
        ASSERT_GT(child, 0);
        // The password is typed only after the prompt has appeared, so the program has already
        // turned echo off before it arrives.
        QByteArray written = readTerminal(master, "Password of ");
        EXPECT_TRUE(written.contains("Password of ")) << written.toStdString();
        const QByteArray line = QByteArray(c.typed) + "\n";
        EXPECT_EQ(write(master, line.constData(), std::size_t(line.size())), line.size());
        int status = 0;
        // The status is collected before the last read; the test still holds the terminal side, so
        // what the program wrote before exiting stays buffered for reading.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // No `until`: only what is already buffered is read.
        written += readTerminal(master);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << written.toStdString();
        EXPECT_TRUE(written.contains(c.said)) << written.toStdString();
        // With echo off, the typed password never comes back through the terminal.
        EXPECT_FALSE(written.contains(c.typed)) << written.toStdString();
        termios after{};
        // The test still holds the terminal side, so it can read the modes the program left
        // behind: echo must be on again after the program has exited.
        ASSERT_EQ(tcgetattr(terminal, &after), 0);
        EXPECT_TRUE(after.c_lflag & ECHO);
        close(master);
        close(terminal);
    }
}

// Ctrl+C, a request to end and a closed terminal all stop a conversion the
// same way: nothing is left beside DEST, and the status names the signal.
TEST_F(CommandLineTest, StopSignalsLeaveNoPartFile) {
    const QString source = path(QStringLiteral("big.xml"));
    // 300000 messages keep the conversion busy long enough for a signal to arrive while it is
    // still writing.
    samplegen::writeXmlBackup(source.toStdString(), {.seed = 7, .sms = 300000, .mms = 0});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QString backup = path(QStringLiteral("big-%1.quillet.db").arg(signal));
        QProcess process;
        process.start(QStringLiteral(QUILLET_PROGRAM), {QStringLiteral("--convert"), source, backup});
        ASSERT_TRUE(process.waitForStarted());
        // Signalled once the conversion writes, so that there is something to remove.
        QElapsedTimer waited;
        waited.start();
        // The test polls every 2 ms, for up to a minute, until a .part file appears; the signal is
        // sent either way, and the checks below show the outcome.
        while (!entries().join(QLatin1Char(' ')).contains(QLatin1String(".part")) && waited.elapsed() < 60000)
            QThread::msleep(2);
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // A normal exit with 128 plus the signal number, the shell's convention for death by
        // signal, shows that the program caught the signal and exited on its own: SIGINT gives
        // 130.
        EXPECT_EQ(process.exitCode(), 128 + signal);
        EXPECT_TRUE(process.readAllStandardError().contains("interrupted"));
        // Only the source remains: neither the .part file nor the destination is left.
        EXPECT_EQ(entries(), QStringList{QStringLiteral("big.xml")});
    }
}

// --merge closes with what it joined, says which source failed, and leaves
// nothing behind when it fails, is stopped or only tries (--dry-run).
TEST_F(CommandLineTest, MergeSaysWhatItJoinedAndLeavesNothingWhenItDoesNot) {
    const QString good = writeFile(
        QStringLiteral("good.xml"),
        xmlBackup("<sms address=\"+1 555 123 4567\" date=\"1609488000000\" type=\"1\" body=\"a\"/>\n"
                  "<sms address=\"+1-555-123-4567\" date=\"1609488001000\" type=\"2\" body=\"b\"/>\n"));
    const QByteArray whole = xmlBackup("<sms address=\"1\" date=\"1609488000000\" body=\"a\"/>\n"
                                       "<sms address=\"2\" date=\"1609488001000\" body=\"b\"/>\n");
    const QString cut = writeFile(QStringLiteral("cut.xml"), whole.left(whole.indexOf("body=\"b")));
    const QString merged = path(QStringLiteral("merged.db"));
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err;
    };
    // The same file twice gives each message twice, and the second copies are counted and dropped.
    // "The same OUT again" relies on "a merge" having already made merged.db, and "a source cut
    // short" fails and must leave no cut.db.
    const Case cases[] = {
        {"a dry run",
         {QStringLiteral("--merge"), QStringLiteral("--dry-run"), merged, good, good},
         0,
         "4 messages from 2 sources: 2 kept, 2 copies; nothing was written (a dry run)\n",
         ""},
        {"a merge",
         {QStringLiteral("--merge"), merged, good, good},
         0,
         "4 messages from 2 sources: 2 kept, 2 copies\n",
         ""},
        {"the same OUT again", {QStringLiteral("--merge"), merged, good}, 1, "", "already exists"},
        {"a source cut short",
         {QStringLiteral("--merge"), path(QStringLiteral("cut.db")), good, cut},
         1,
         "",
         "cut.xml: the file ends early at line 4"},
        {"no source",
         {QStringLiteral("--merge"), path(QStringLiteral("none.db"))},
         1,
         "",
         "--merge needs an OUT and a SOURCE or more"},
        {"--dry-run alone", {QStringLiteral("--dry-run"), good}, 1, "", "--dry-run goes with --merge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runQuillet(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(says(run.out, QLatin1String(c.out)));
        EXPECT_TRUE(says(run.err, QLatin1String(c.err)));
    }
    // The merged backup kept one of each message even though its sources repeated them.
    EXPECT_EQ(testdb::queryColumn(merged, QStringLiteral("select body from sms")), QStringLiteral("a|b"));
    // Hidden entries are listed too, so a leftover journal or .part file from the failed runs
    // would show up here.
    EXPECT_EQ(
        QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("cut.xml"), QStringLiteral("good.xml"), QStringLiteral("merged.db")}));

    // Stopped while it reads a source, the new backup begun and growing.
    const QString big = path(QStringLiteral("big.xml"));
    samplegen::writeXmlBackup(big.toStdString(), {.seed = 7, .sms = 300000, .mms = 0});
    QProcess process;
    process.start(QStringLiteral(QUILLET_PROGRAM),
                  {QStringLiteral("--merge"), path(QStringLiteral("big.quillet.db")), big, big});
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // "Begun" means a .part file larger than 1 MiB anywhere under the folder, so the merge is well
    // into writing its output.
    const auto begun = [&] {
        for (const QString& file : testdb::filesUnder(m_dir.path())) {
            if (file.endsWith(QLatin1String(".part")) && QFileInfo(file).size() > (1 << 20))
                return true;
        }
        return false;
    };
    // Polling also stops if the merge ends on its own, which the next assertion then reports.
    while (!begun() && process.state() == QProcess::Running && waited.elapsed() < 60000)
        QThread::msleep(2);
    ASSERT_EQ(process.state(), QProcess::Running) << "the merge ended before it could be stopped";
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(process.readAllStandardError().contains("interrupted"));
    // The stopped merge left neither its .part file nor big.quillet.db.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("big.xml"), QStringLiteral("cut.xml"), QStringLiteral("good.xml"),
                           QStringLiteral("merged.db")}));
}

// A plain TEST: the parser and runsWithoutWindow are called on argument lists alone, with no
// fixture and no program run.
TEST(CommandLineParseTest, ChoosesWindowOrConversionBeforeAnyApplicationExists) {
    using Action = CommandLineRequest::Action;
    struct Case {
        QStringList arguments;
        bool withoutWindow;
        Action action;
        QString file;
    };
    // "--" ends the options, so "--convert" after it is a file to open. --convert may come after
    // the source. Two files or an unknown option are errors that need no window. Toolkit options,
    // with or without their values, are passed over. After such options, "-p" is still refused.
    const Case cases[] = {
        {{}, false, Action::OpenWindow, {}},
        {{QStringLiteral("backup.db")}, false, Action::OpenWindow, QStringLiteral("backup.db")},
        {{QStringLiteral("--"), QStringLiteral("--convert")},
         false,
         Action::OpenWindow,
         QStringLiteral("--convert")},
        {{QStringLiteral("--convert"), QStringLiteral("a.xml"), QStringLiteral("b.db")},
         true,
         Action::Convert,
         {}},
        {{QStringLiteral("a.xml"), QStringLiteral("--convert"), QStringLiteral("b.db")},
         true,
         Action::Convert,
         {}},
        {{QStringLiteral("-v")}, true, Action::Version, {}},
        {{QStringLiteral("-h")}, true, Action::Help, {}},
        {{QStringLiteral("one.db"), QStringLiteral("two.db")}, true, Action::Error, {}},
        {{QStringLiteral("--frobnicate")}, true, Action::Error, {}},
        // The toolkit's own options are its business, with or without their value.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--style"),
          QStringLiteral("fusion"), QStringLiteral("-reverse"), QStringLiteral("-stylesheet=a.qss"),
          QStringLiteral("backup.db")},
         false,
         Action::OpenWindow,
         QStringLiteral("backup.db")},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-p")},
         true,
         Action::Error,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // Index 0 holds the program name, as argv gives it.
        const QStringList arguments = QStringList{QStringLiteral("quillet")} + c.arguments;
        EXPECT_EQ(runsWithoutWindow(arguments), c.withoutWindow);
        const CommandLineRequest request = parseCommandLine(arguments);
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.file, c.file);
        // Both conversion cases name a.xml and b.db, in whichever order the option came.
        if (c.action == Action::Convert) {
            EXPECT_EQ(request.source, QStringLiteral("a.xml"));
            EXPECT_EQ(request.destination, QStringLiteral("b.db"));
        }
    }
}

// Read through a read-only folder as someone who cannot write there (root
// can write anywhere, so as root the check runs as "nobody"). A WAL database
// is read as it is when its -wal file holds nothing; when it holds rows, a
// private copy in the cache folder is read, so none is lost, and the copy
// is gone afterwards. Nothing is ever written beside the source.
TEST_F(CommandLineTest, PhoneDatabaseInReadOnlyFolderConvertsAsUnprivilegedUser) {
    // The cache folder is opened to all, so the unprivileged run can put a private copy of the
    // database in it.
    const QString cache = path(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkdir(cache));
    QFile::setPermissions(cache, QFileDevice::Permissions(0x7777));
    QStringList prefix;
    QString program;
    ASSERT_NO_FATAL_FAILURE(asUnprivilegedUser(&prefix, &program));
    // asUnprivilegedUser may have skipped, which ended only the helper, so the test has to return
    // here itself.
    if (IsSkipped())
        return;
    // env sets XDG_CACHE_HOME in front of the program, pointing its cache at the test's folder so
    // that leftovers can be checked afterwards.
    prefix << QStandardPaths::findExecutable(QStringLiteral("env"))
           << QStringLiteral("XDG_CACHE_HOME=") + cache;
    enum class Wal { None, Empty, WithRows };
    for (const Wal wal : {Wal::None, Wal::Empty, Wal::WithRows}) {
        const QString name = wal == Wal::None    ? QStringLiteral("plain")
                             : wal == Wal::Empty ? QStringLiteral("empty-wal")
                                                 : QStringLiteral("rows-in-wal");
        SCOPED_TRACE(name.toStdString());
        const QString folder = path(name);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString source = folder + QStringLiteral("/mmssms.db");
        if (wal == Wal::WithRows) {
            // Copied off while the phone's program had it open: 15 rows are
            // only in the -wal file.
            const QString live = path(QStringLiteral("live.db"));
            // The sample has 300 messages in 12 conversations, as the expected output below shows.
            samplegen::writePhoneDatabase(live.toStdString(), {9, 300, 12});
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(live.toUtf8().constData(), &db), SQLITE_OK);
            // WAL mode with automatic checkpoints off keeps 15 new rows, copies of the first 15
            // with their dates one later, only in the -wal file.
            ASSERT_EQ(sqlite3_exec(db,
                                   "pragma journal_mode=wal; pragma wal_autocheckpoint=0; "
                                   "insert into sms(thread_id,address,date,type,body) "
                                   "select thread_id,address,date+1,type,body from sms limit 15;",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            // Both files are copied while the connection is still open; closing the last
            // connection checkpoints the rows into the main file, which would leave nothing in the
            // copied -wal.
            ASSERT_TRUE(QFile::copy(live, source));
            ASSERT_TRUE(QFile::copy(live + QStringLiteral("-wal"), source + QStringLiteral("-wal")));
            sqlite3_close(db);
        } else {
            samplegen::writePhoneDatabase(source.toStdString(), {9, 300, 12});
        }
        // A zero-length -wal file is placed beside an ordinary database.
        if (wal == Wal::Empty) {
            QFile empty(source + QStringLiteral("-wal"));
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        QFile::setPermissions(source,
                              QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // 0x4444 grants read only, to owner, user, group and other; with Wal::None there is no
        // -wal file and the call changes nothing.
        QFile::setPermissions(source + QStringLiteral("-wal"), QFileDevice::Permissions(0x4444));
        // Read and enter only.
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
        // Hidden and system entries are listed too, so a stray -shm or journal file changes the
        // listing.
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);

        const QString backup = path(name + QStringLiteral(".db"));
        const ProgramRun run = runQuillet({QStringLiteral("--convert"), source, backup}, prefix, program);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // 315 is the 300 in the main file plus the 15 that only the -wal file holds.
        const int messages = wal == Wal::WithRows ? 315 : 300;
        EXPECT_EQ(run.out, QStringLiteral("%1 messages, 12 conversations\n").arg(messages));
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from sms")),
                  QString::number(messages));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), before);
        QDirIterator left(cache, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        // Any file left anywhere under the cache fails the test, and is named in the message.
        EXPECT_FALSE(left.hasNext()) << left.next().toStdString();
        // Owner and user get read, write and execute back, so the fixture can remove the folder.
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7700));
    }
}

// The names in `folder` as the system holds them, sorted.
std::set<QByteArray> namesIn(const QByteArray& folder) {
    std::set<QByteArray> names;
    // readdir gives names as raw bytes, with no decoding; a folder that cannot be opened yields
    // the empty set.
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

// File names as the system holds them: bytes that are not UTF-8 lead to the
// very file they name, and a destination name as long as the system allows
// gets its backup although the temporary name beside it must be longer.
TEST_F(CommandLineTest, PathsReachExactlyTheFilesTheyName) {
    const QByteArray folder = QFile::encodeName(m_dir.path()) + "/names";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QByteArray source = folder + "/caf\xE9.xml"; // Latin-1, not UTF-8
    const QByteArray content =
        xmlBackup("<sms address=\"1\" date=\"1600000000000\" type=\"1\" body=\"a\"/>\n");
    {
        // The file is created through open with the raw byte path, since a QString path would pass
        // through the locale's encoding.
        const int fd = ::open(source.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    // The shell turns \0351 into the byte 0xE9, which no QString argument can carry.
    const QStringList viaShell = {
        QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("p=$1; shift; for a; do set -- \"$@\" \"$(printf '%b' \"$a\")\"; "
                       "shift; done; exec \"$p\" \"$@\""),
        QStringLiteral("sh")};
    // The script takes the program as its first argument, rewrites each remaining argument through
    // printf '%b', and execs the program with the results.
    const QString escaped = QFile::decodeName(folder) + QStringLiteral("/caf\\0351");
    const ProgramRun run = runQuillet(
        {QStringLiteral("--convert"), escaped + QStringLiteral(".xml"), escaped + QStringLiteral(".db")},
        viaShell);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("1 message, 1 conversation\n"));
    // The names match byte for byte: the destination carries the same non-UTF-8 byte as the
    // source, and no temporary file was left beside them.
    EXPECT_EQ(namesIn(folder), (std::set<QByteArray>{"caf\xE9.db", "caf\xE9.xml"}));

    const QString xml = writeFile(QStringLiteral("short.xml"), content);
    // 255 bytes is the usual limit for a single name on Linux file systems, so at that length a
    // temporary name with anything added cannot fit.
    for (const int length : {240, 255}) {
        SCOPED_TRACE(length);
        const QString name = QString(length - 3, QLatin1Char('a')) + QStringLiteral(".db");
        const ProgramRun longName = runQuillet({QStringLiteral("--convert"), xml, path(name)});
        EXPECT_EQ(longName.exitCode, 0) << longName.err.toStdString();
        EXPECT_TRUE(QFile::exists(path(name)));
    }
}

// A folder the user may not enter is said to be so, for the source and for
// the destination alike.
TEST_F(CommandLineTest, AFolderTheUserMayNotEnterIsSaidToBeSo) {
    QStringList prefix;
    QString program;
    ASSERT_NO_FATAL_FAILURE(asUnprivilegedUser(&prefix, &program));
    if (IsSkipped())
        return;
    const QString good =
        writeFile(QStringLiteral("good.xml"),
                  xmlBackup("<sms address=\"1\" date=\"1600000000000\" type=\"1\" body=\"a\"/>\n"));
    const QString locked = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(QFile::copy(good, locked + QStringLiteral("/backup.xml")));
    // Mode 0 denies reading, writing and entering the folder, so paths inside it fail with
    // permission denied rather than with not found.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    // A backup the user may not read, and a folder for attachments that
    // cannot be made there: each says why.
    const QString backup = path(QStringLiteral("b.quillet.db"));
    testdb::writeAttachmentBackup(backup);
    // 0600 keeps everyone but the owner from reading the backup.
    ASSERT_EQ(::chmod(QFile::encodeName(backup).constData(), 0600), 0);
    const QString readable = path(QStringLiteral("readable.quillet.db"));
    testdb::writeAttachmentBackup(readable);
    // 0644 lets anyone read this backup, so the only failure left is the folder that must be made
    // inside the locked one.
    ASSERT_EQ(::chmod(QFile::encodeName(readable).constData(), 0644), 0);
    const QString extract = QStringLiteral("--extract-attachments");
    const struct {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"source",
         {QStringLiteral("--convert"), locked + QStringLiteral("/backup.xml"),
          path(QStringLiteral("new.db"))}},
        {"destination", {QStringLiteral("--convert"), good, locked + QStringLiteral("/new.db")}},
        {"an unreadable backup", {extract, backup, path(QStringLiteral("saved"))}},
        {"a folder that cannot be made", {extract, readable, locked + QStringLiteral("/saved/here")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runQuillet(c.arguments, prefix, program);
        // Each case must say permission denied and must not mistake the denial for a missing file.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QLatin1String("permission denied"))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QLatin1String("no file at this path"))) << run.err.toStdString();
    }
    ::chmod(QFile::encodeName(locked).constData(), 0700);
}

// Attachments saved with no display: how many and where, the folder made
// when it is not there, and a backup made without them said to keep none.
TEST_F(CommandLineTest, ExtractAttachmentsSaysWhatItWroteAndWhere) {
    const QString backup = path(QStringLiteral("b.quillet.db"));
    testdb::writeAttachmentBackup(backup);
    // plain.db holds only the sms table, a backup made without attachments.
    const QString plain = db(QStringLiteral("plain.db"), QLatin1String(testdb::kSmsTable));
    const QString text = writeFile(QStringLiteral("notes.txt"), "just text");
    const QString file = writeFile(QStringLiteral("a-file"), "x");
    // An XML source, which has to be converted before attachments can be taken from it.
    const QString source = writeFile(QStringLiteral("phone.xml"),
                                     xmlBackup("<sms address=\"1\" date=\"1600000000000\" body=\"a\"/>\n"));
    // saved/pictures does not exist yet, so the first case has to make both levels of the folder.
    const QString folder = path(QStringLiteral("saved/pictures"));
    const QString extract = QStringLiteral("--extract-attachments");
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString out;
        const char* err;
    };
    // The first case writes 4 files and notes the one attachment whose data the backup lacks; the
    // next reports 0 files for a backup that keeps none; every other case is refused with a
    // one-line reason.
    const Case cases[] = {
        {"every attachment",
         {extract, backup, folder},
         0,
         QStringLiteral(
             "4 files written in %1; 1 attachment was not saved: the backup keeps no data for it\n")
             .arg(folder),
         ""},
        {"a backup made without them",
         {extract, plain, path(QStringLiteral("none"))},
         0,
         QStringLiteral("0 files written: %1 keeps no attachments").arg(plain),
         ""},
        {"not a backup", {extract, text, path(QStringLiteral("t"))}, 1, {}, "file is not a database"},
        {"a source to convert first",
         {extract, source, path(QStringLiteral("s"))},
         1,
         {},
         "is an XML backup of messages, not a Quillet backup; convert it first"},
        {"a folder below a file",
         {extract, backup, file + QStringLiteral("/sub")},
         1,
         {},
         "the folder cannot be made: a file stands where a folder of the path should be"},
        {"a file for FOLDER", {extract, backup, file}, 1, {}, "not a folder"},
        {"no FOLDER", {extract, backup}, 1, {}, "needs a BACKUP and a FOLDER"},
        {"with --convert",
         {QStringLiteral("--convert"), extract, backup, folder},
         1,
         {},
         "cannot go together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runQuillet(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(says(run.out, c.out));
        EXPECT_TRUE(says(run.err, QLatin1String(c.err)));
        EXPECT_LE(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    }
    // Only the first case wrote into the folder; the refused runs after it added nothing.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 4);
    // The saved picture holds exactly the bytes the backup keeps for it.
    EXPECT_EQ(bytes(QDir(folder).filePath(QStringLiteral("2021-01-01 09-00-00 +447700900123 pic.jpg"))),
              testdb::bigPicture());
    // Refused runs made no folder for the FOLDER they were given.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("none"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("s"))));
    // The file that stood in the way is neither replaced nor changed.
    EXPECT_EQ(bytes(file), QByteArray("x"));
}

// A conversation as a web page or a PDF with no display at all; OUT is
// never replaced.
TEST_F(CommandLineTest, ExportsAConversationWithNoDisplay) {
    const QString backup = db(QStringLiteral("b.db"),
                              QString::fromLatin1(testdb::kSmsTable) +
                                  "insert into sms(thread_id,address,date,type,body) values"
                                  "(4,'+44 7700 900123',1700000000000,1,'hello <there>'),"
                                  "(4,'+44 7700 900123',1700000060000,2,'and back'),(5,'999',1,1,'other')");
    const QString page = path(QStringLiteral("chat.html"));
    const QString pdf = path(QStringLiteral("chat.pdf"));
    const QString export_ = QStringLiteral("--export-conversation");

    // The closing line, and the SHA-256 of the file written.
    const auto printed = [](const QString& file) {
        QFile written(file);
        EXPECT_TRUE(written.open(QIODevice::ReadOnly));
        return QStringLiteral("SHA-256 of %1: ").arg(file) +
               QString::fromLatin1(
                   QCryptographicHash::hash(written.readAll(), QCryptographicHash::Sha256).toHex());
    };
    // The closing line names the file written and its SHA-256 in hex, which printed() recomputes
    // from the file on disk.
    ProgramRun run = runQuillet({export_, backup, QStringLiteral("+44 7700 900123"), page});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Only the two messages of this address's conversation count; the third belongs to another
    // thread.
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("2 messages\n") + printed(page));
    QFile written(page);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray html = written.readAll();
    // The body's angle brackets are escaped in the page, and the other conversation's body is
    // absent.
    EXPECT_TRUE(html.contains("hello &lt;there&gt;"));
    EXPECT_FALSE(html.contains("other"));

    run = runQuillet({export_, backup, QStringLiteral("+44 7700 900123"), pdf});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("2 messages, 1 page\n") + printed(pdf));
    EXPECT_TRUE(bytes(pdf).startsWith("%PDF-"));

    struct Case {
        const char* name;
        QStringList arguments;
        const char* err;
    };
    // The existing OUT is chat.html, written by the first export for another address, so only the
    // file's existence causes the refusal.
    const Case refused[] = {
        {"an existing OUT",
         {export_, backup, QStringLiteral("999"), page},
         "exists already; it is not replaced"},
        {"no such conversation",
         {export_, backup, QStringLiteral("12345"), path(QStringLiteral("x.html"))},
         "no conversation with 12345"},
        {"no such backup",
         {export_, path(QStringLiteral("none.db")), QStringLiteral("999"), path(QStringLiteral("x.pdf"))},
         "none.db"},
        {"an OUT of another kind",
         {export_, backup, QStringLiteral("999"), path(QStringLiteral("x.txt"))},
         "writes a web page (.html) or a PDF (.pdf)"},
        {"too few arguments", {export_, backup, page}, "needs a FILE, an ADDRESS and an OUT file"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        run = runQuillet(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.err))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // The page kept what the first export wrote, and nothing else appeared.
    written.seek(0);
    // written is still open from the first read; seeking back rereads the same file, which the
    // refused run left unchanged.
    EXPECT_EQ(written.readAll(), html);
    // Three files remain: b.db, chat.html and chat.pdf.
    EXPECT_EQ(testdb::filesUnder(m_dir.path()).size(), 3);
}

// A conversation is also found by the name the tree shows with names on:
// a contact's name, a group's own name, its members' names as shown. A name
// that several conversations go by is refused with each of them listed.
TEST_F(CommandLineTest, ExportsAConversationFoundByItsName) {
    // Person 5's name differs from person 1's only in case, so "Ann" matches two conversations.
    // Conversation 5 has no name and goes by its members Bob and Cy; conversation 6 has its own
    // name and members Bob and an unnamed +300.
    const QString backup =
        db(QStringLiteral("b.db"),
           QString::fromLatin1(testdb::kSmsTable) +
               "create table person(id INTEGER PRIMARY KEY, address TEXT, normalized TEXT, name TEXT);"
               "create table conversation(thread_id INTEGER PRIMARY KEY, name TEXT, is_group INTEGER, "
               "source_id TEXT);"
               "create table conversation_member(thread_id, seq, person_id);"
               "insert into person values(1,'+44 7700 900123','+447700900123','Ann'),(2,'+100','+100','Bob'),"
               "(3,'+200','+200','Cy'),(4,'+300','+300',null),(5,'+33 6 12','+33612','ann');"
               "insert into conversation values(5,null,1,null),(6,'Climbing club',1,null);"
               "insert into conversation_member values(5,0,2),(5,1,3),(6,0,2),(6,1,4);"
               "insert into sms(thread_id,address,date,type,body) values"
               "(4,'+44 7700 900123',1,1,'to Ann'),(5,'+100, +200',2,1,'to Bob and Cy'),"
               "(6,'+100, +300',3,1,'to the club'),(7,'+33 6 12',4,1,'to the other ann')");
    struct Case {
        const char* name;
        const char* body; // of the conversation written
    };
    // "climbing club" shows that names match regardless of case; "Bob, +300" shows that a member
    // without a name is shown by number.
    const Case found[] = {
        {"Bob, Cy", "to Bob and Cy"},
        {"climbing club", "to the club"},
        {"Bob, +300", "to the club"},
    };
    int written = 0;
    for (const Case& c : found) {
        SCOPED_TRACE(c.name);
        const QString page = path(QStringLiteral("chat%1.html").arg(++written));
        const ProgramRun run =
            runQuillet({QStringLiteral("--export-conversation"), backup, QString::fromUtf8(c.name), page});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // Only the first line, the count, is compared; the hash line follows it.
        EXPECT_EQ(run.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("1 message"));
        EXPECT_TRUE(bytes(page).contains(c.body));
    }

    ProgramRun run = runQuillet({QStringLiteral("--export-conversation"), backup, QStringLiteral("Ann"),
                                 path(QStringLiteral("x.html"))});
    EXPECT_EQ(run.exitCode, 1);
    // Both matches are listed by address, separated by semicolons, with the advice to use a number
    // instead.
    EXPECT_TRUE(run.err.contains(QLatin1String("Ann names 2 conversations: +44 7700 900123; +33 6 12; give "
                                               "the number instead")))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("x.html"))));
}

// --from and --to keep whole days of the conversation; a day not written
// as YYYY-MM-DD, one that does not exist, a period that ends before it
// starts, or either option without --export-conversation is refused.
TEST_F(CommandLineTest, ExportsAPeriodOfAConversation) {
    // The times are built in local time, so the days checked are the machine's local days,
    // whatever its time zone.
    const auto local = [](int day, int hour) {
        return QString::number(QDateTime(QDate(2024, 3, day), QTime(hour, 0)).toMSecsSinceEpoch());
    };
    // There is one message an hour before the first day, one at its first moment, one an hour
    // before the last day ends, and one at the start of the next day; whole days keep the middle
    // two.
    const QString backup = db(QStringLiteral("b.db"),
                              QString::fromLatin1(testdb::kSmsTable) +
                                  QStringLiteral("insert into sms(thread_id,address,date,type,body) values"
                                                 "(4,'555',%1,1,'too early'),(4,'555',%2,1,'first day'),"
                                                 "(4,'555',%3,1,'last day'),(4,'555',%4,1,'too late')")
                                      .arg(local(1, 23), local(2, 0), local(3, 23), local(4, 0)));
    const QString page = path(QStringLiteral("chat.html"));
    const ProgramRun run = runQuillet({QStringLiteral("--export-conversation"), backup, QStringLiteral("555"),
                                       page, QStringLiteral("--from"), QStringLiteral("2024-03-02"),
                                       QStringLiteral("--to"), QStringLiteral("2024-03-03")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("2 messages"));
    const QByteArray html = bytes(page);
    EXPECT_TRUE(html.contains("first day") && html.contains("last day"));
    EXPECT_FALSE(html.contains("too early") || html.contains("too late"));

    struct Case {
        QStringList arguments;
        const char* error;
    };
    // Only the parser runs on these, so the file names need not exist.
    const QStringList command = {QStringLiteral("--export-conversation"), QStringLiteral("b.db"),
                                 QStringLiteral("555"), QStringLiteral("o.pdf")};
    // "2024-3-02" lacks the leading zero; "2024-02-30" has the right form but names no real day;
    // the reason quotes the text given back to the user.
    const Case refused[] = {
        {command + QStringList{"--from", "2024-3-02"}, "--from takes a day as YYYY-MM-DD, not 2024-3-02"},
        {command + QStringList{"--to", "2024-02-30"}, "--to takes a day as YYYY-MM-DD, not 2024-02-30"},
        {command + QStringList{"--to", "yesterday"}, "--to takes a day as YYYY-MM-DD, not yesterday"},
        {command + QStringList{"--from", "2024-03-04", "--to", "2024-03-03"},
         "the period starts on 2024-03-04, after its last day 2024-03-03"},
        {{"b.db", "--from", "2024-03-04"}, "--from and --to go with --export-conversation"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLineRequest request =
            parseCommandLine(QStringList{QStringLiteral("quillet")} + c.arguments);
        EXPECT_EQ(request.action, CommandLineRequest::Action::Error);
        EXPECT_EQ(request.error, QString::fromUtf8(c.error));
    }
}

// --export-xml: the phone's XML backup of a Quillet backup, with no display;
// refused for an existing OUT, a file that is not a Quillet backup, and too
// few arguments, each with status 1 and nothing written.
TEST_F(CommandLineTest, ExportsThePhonesXmlBackupWithNoDisplay) {
    const QString backup =
        db(QStringLiteral("b.db"), QString::fromLatin1(testdb::kSmsTable) +
                                       "insert into sms(thread_id,address,date,type,body) values"
                                       "(4,'+44 7700 900123',1700000000000,1,'hello <there>'),"
                                       "(4,'+44 7700 900123',1700000060000,2,'and back')");
    const QString out = path(QStringLiteral("phone.xml"));
    const QString option = QStringLiteral("--export-xml");
    ProgramRun run = runQuillet({option, backup, out});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // None of them as MMS, since the backup has only sms rows.
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("2 messages written, 0 of them as MMS"));
    const QByteArray written = bytes(out);
    EXPECT_TRUE(
        written.startsWith("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"2\">"));
    EXPECT_TRUE(written.contains("body=\"hello &lt;there&gt;\""));

    // The exported XML is saved again as a source, to show that a phone's XML backup is refused
    // where a program backup is needed.
    const QString xmlSource = writeFile(QStringLiteral("s.xml"), written);
    struct Case {
        const char* name;
        QStringList arguments;
        const char* err;
    };
    const Case refused[] = {
        {"an existing OUT", {option, backup, out}, "exists already; it is not replaced"},
        {"not a Quillet backup", {option, xmlSource, path(QStringLiteral("x.xml"))}, "convert it first"},
        {"no such backup",
         {option, path(QStringLiteral("none.db")), path(QStringLiteral("x.xml"))},
         "none.db"},
        {"too few arguments", {option, backup}, "--export-xml needs a BACKUP and an OUT.xml"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        run = runQuillet(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.err))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // OUT kept what the first export wrote, untouched by the refused rerun.
    EXPECT_EQ(bytes(out), written);
    // Three files remain: b.db, phone.xml and s.xml.
    EXPECT_EQ(testdb::filesUnder(m_dir.path()).size(), 3);
}

} // namespace
