/*
 * Drives the main window through every way a file gets opened: the Import action, OpenFile, the
 * recent-files menu, drag and drop, and the merge action. Dialogs are scripted, so each test
 * queues its answers, save names and picked files before the call that needs them. The scripted
 * dialogs record each box shown, and the tests then check those texts against the open
 * connection's path, the loaded message bodies and the recent-files list. Sample sources are built
 * on the fly with testdb, samplegen or plain file writes inside one temporary folder per test.
 */
#include "app/TMainFrm.h"
#include "support/QtPrinters.h"
#include "support/TestDb.h"
#include "support/TestFifo.h"

#include "samplegen/IphoneSamples.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The phone's own table: dates in ms, no date_text, extra columns and a
// trigger, as real ones have.
const char* const kPhoneDb =
    "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, person INTEGER, "
    "date INTEGER, date_sent INTEGER, read INTEGER, status INTEGER, type INTEGER, body TEXT, seen INTEGER);"
    "create table log(x);"
    "create trigger t after delete on sms begin insert into log values(old._id); end;"
    "insert into sms(_id,thread_id,address,date,type,body) values"
    "(1,5,'+111',1700000002000,1,'second'),(2,5,'+111',1700000001000,2,'first');";

// Two messages, so the count attribute of 2 matches what is found. The second body is the literal
// text null, and the import test expects it to load as an empty string rather than as that text.
const char* const kXml =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
    "<smses count=\"2\">\n"
    "<sms address=\"+222\" date=\"1700000000000\" type=\"1\" body=\"hi &#55357;&#56832;\" />\n"
    "<sms address=\"+222\" date=\"1700000005000\" type=\"2\" body=\"null\" />\n"
    "</smses>\n";

// Each test gets its own temporary folder and a window whose settings file lives in it, so the
// recent-files list starts empty and nothing carries over between tests.
class OpenFileTest : public ::testing::Test {
public:
    // With scripted dialogs, answers queued through setNext calls are used in place of real modal
    // boxes. The window has to be exposed before drops and context menus reach it.
    void SetUp() override {
        window.dialogs().setScripted(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // EXPECT rather than ASSERT because the helper returns a value. The full path is returned, so
    // it can be passed straight to OpenFile or compared with connection paths.
    QString write(const QString& name, const QByteArray& content) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    // Builds a backup in the app's own layout: the test sms table followed by the given insert
    // statements.
    QString backup(const QString& name, const QString& rows) const {
        testdb::makeDb(path(name), QLatin1String(testdb::kSmsTable) + rows);
        return path(name);
    }
    // Reads bodies in the order the main query holds its rows, so comparisons also check ordering.
    QStringList bodies() {
        QStringList list;
        for (int i = 0; i < window.MainQuery().rowCount(); ++i)
            list << window.MainQuery().rowAt(i).body;
        return list;
    }
    // Menu texts are native-separator paths, most recent first, which is why the tests wrap
    // expected paths in QDir::toNativeSeparators.
    QStringList recent() const {
        QStringList texts;
        for (QAction* action : window.recentMenu()->actions())
            texts << action->text();
        return texts;
    }
    void drop(const QString& file) { drop(QStringList{file}); }
    // Sends a drag-enter and then a drop at the window's centre. The enter has to be accepted, or
    // the window would not be treated as a drop target. The short wait lets any handling queued by
    // the drop run before the test checks the results.
    void drop(const QStringList& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        data.setUrls(urls);
        const QPoint at = window.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &dropped);
        QTest::qWait(20);
    }

    // Declared before window on purpose: members are built in declaration order, and the window's
    // initializer calls dir.filePath. Destruction runs in reverse, so the window is gone before
    // the folder is removed.
    QTemporaryDir dir;
    TMainFrm window{MainFrmOptions{.startWebLookup = false, .settingsFile = dir.filePath("settings.ini")}};
};

// A foreign file is offered for conversion; Yes, a file name and the new
// backup opens as if imported. The source is left as it was.
TEST_F(OpenFileTest, ForeignKindsBecomeABackupThatOpens) {
    // One foreign source kind: how to create it, the words the first question must contain, and
    // the bodies expected once the converted backup is open.
    struct Case {
        const char* name;
        std::function<QString(OpenFileTest&)> source;
        QString kind;
        QStringList bodies;
    };
    const Case cases[] = {
        {"phone database",
         [](OpenFileTest& t) {
             testdb::makeDb(t.path("mmssms.db"), kPhoneDb);
             return t.path("mmssms.db");
         },
         "the phone's own message database",
         {"first", "second"}},
        {"XML backup",
         [](OpenFileTest& t) { return t.write("export.txt", kXml); },
         "an XML backup of messages",
         {QString::fromUtf8("hi \xF0\x9F\x98\x80"), QString()}},
    };
    // The source's bytes are read before the conversion and compared afterwards, which proves the
    // conversion never writes to its input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = c.source(*this);
        QFile original(source);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();
        // Cleared on each pass so that first() is the conversion question for this case and not a
        // box left over from the last one.
        window.dialogs().clearShown();
        // Converted backups are named by appending a suffix to the source path, for example
        // export.txt becomes export.txt.quillet.db in the same folder.
        const QString made = source + ".quillet.db";
        // Queued in the order the conversion consumes them: Yes to the question, the name for the
        // new backup, and the file the Import dialog returns.
        window.dialogs().setNextAnswer(QMessageBox::Yes);
        window.dialogs().setNextSaveFile(made, 1);
        window.dialogs().setNextOpenFileName(source);
        window.importAction()->trigger();
        ASSERT_FALSE(window.dialogs().shown().isEmpty());
        EXPECT_TRUE(window.dialogs().shown().first().text.contains(c.kind))
            << window.dialogs().shown().first().text.toStdString();
        ASSERT_TRUE(window.MainQuery().isOpen());
        EXPECT_EQ(window.DbConnecttion().path(), made);
        EXPECT_EQ(bodies(), c.bodies);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(original.readAll(), before);
        // The recent list gets the new backup rather than the foreign source, so reopening it from
        // the menu does not convert again.
        EXPECT_EQ(recent().first(), QDir::toNativeSeparators(made));
    }
}

// The same source converted again is offered a name not yet taken; what the
// user should know about the new backup is said once it is made, and so is
// that there is nothing to know.
TEST_F(OpenFileTest, ConvertingAgainProposesAFreeNameAndSaysWhatToKnow) {
    // The count attribute claims 12028 messages while only one sms is present, and its date of
    // "today" cannot be read. Both facts must show up in the summary box.
    const QString source = write("claims.xml", "<smses count=\"12028\">"
                                               "<sms address=\"1\" date=\"today\" body=\"a\"/></smses>");
    // The same source converted three times in a row. Each backup made earlier occupies its name,
    // so the proposal moves on to -2 and then -3.
    for (const QString& name : {QStringLiteral("claims.quillet.db"), QStringLiteral("claims-2.quillet.db"),
                                QStringLiteral("claims-3.quillet.db")}) {
        SCOPED_TRACE(name.toStdString());
        window.dialogs().clearShown();
        window.dialogs().setNextAnswer(QMessageBox::Yes);
        window.dialogs().setNextSaveFile(path(name), 1);
        window.OpenFile(source);
        EXPECT_EQ(window.dialogs().lastSaveProposal(), path(name));
        EXPECT_EQ(window.DbConnecttion().path(), path(name));
        // Two boxes: the conversion question at index 0 and the summary at index 1.
        ASSERT_EQ(window.dialogs().shown().size(), 2);
        const Dialogs::Shown& box = window.dialogs().shown().at(1);
        EXPECT_EQ(box.icon, Dialogs::Icon::Information);
        EXPECT_EQ(box.text, QStringLiteral("The new backup %1 holds 1 message in 1 conversation.\n\n"
                                           "1 message has no readable date.\n"
                                           "The file says it holds 12028 messages but 1 was found in it.")
                                .arg(name));
    }

    // A source with nothing wrong in it gets the fixed "nothing to note" sentence instead of a
    // list of notes.
    window.dialogs().clearShown();
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextSaveFile(path("clean.quillet.db"), 1);
    window.OpenFile(write("clean.xml", kXml));
    EXPECT_EQ(window.DbConnecttion().path(), path("clean.quillet.db"));
    ASSERT_EQ(window.dialogs().shown().size(), 2);
    EXPECT_EQ(window.dialogs().shown().at(1).text,
              QStringLiteral("The new backup clean.quillet.db holds 2 messages in 1 conversation.\n\n"
                             "Everything in the source was read; there is nothing to note."));

    // A file cut short: the question whether to keep what was read says it too.
    window.dialogs().clearShown();
    // Two Yes answers: one for the conversion, the other for the question that follows about
    // keeping what was read from the truncated file.
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextSaveFile(path("cut.quillet.db"), 1);
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    // The file is cut at the start of the second sms element, so one message is read while the
    // header still claims 2.
    window.OpenFile(write("cut.xml", QByteArray(kXml).left(QByteArray(kXml).indexOf(
                                         "<sms address=\"+222\" date=\"1700000005000\""))));
    EXPECT_EQ(window.DbConnecttion().path(), path("cut.quillet.db"));
    // Here the second box is the keep-what-was-read question with a Warning icon, not an
    // Information summary. The count mismatch goes in its details.
    ASSERT_EQ(window.dialogs().shown().size(), 2);
    EXPECT_EQ(window.dialogs().shown().at(1).icon, Dialogs::Icon::Warning);
    EXPECT_EQ(window.dialogs().shown().at(1).details,
              QStringLiteral("The file says it holds 2 messages but 1 was found in it."));
}

// Beside Yes and No, "Contact files..." adds files names come from to the
// contacts2.db found beside the phone's database, and the question's details
// say which will be read.
TEST_F(OpenFileTest, ContactFilesArePickedBesideTheQuestion) {
    testdb::makeDb(path("mmssms.db"), kPhoneDb);
    // A minimal contacts table. Raw contact 1 has a name row and a phone row, and the phone +111
    // matches the sender of both messages in kPhoneDb.
    testdb::makeDb(path("contacts2.db"),
                   "create table mimetypes(_id INTEGER PRIMARY KEY, mimetype TEXT);"
                   "insert into mimetypes values (1,'vnd.android.cursor.item/name'),"
                   "(2,'vnd.android.cursor.item/phone_v2');"
                   "create table raw_contacts(_id INTEGER PRIMARY KEY);"
                   "insert into raw_contacts values (1);"
                   "create table data(_id INTEGER PRIMARY KEY, mimetype_id INTEGER, raw_contact_id INTEGER, "
                   "data1 TEXT);"
                   "insert into data values (1, 1, 1, 'From Phone'), (2, 2, 1, '+111');");
    const QString card = write("card.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:From Card\nTEL:+111\nEND:VCARD\n");

    // Declined: what would have been read is in the details.
    window.dialogs().setNextAnswer(QMessageBox::No);
    window.OpenFile(path("mmssms.db"));
    ASSERT_EQ(window.dialogs().shown().size(), 1);
    EXPECT_EQ(window.dialogs().shown().first().details, "People's names and pictures will be taken from:\n" +
                                                            QDir::toNativeSeparators(path("contacts2.db")));

    window.dialogs().clearShown();
    // Open picks extra contact files and then brings the same question up again. That is why the
    // first two boxes share their text and only the second one's details list the card.
    window.dialogs().setNextAnswer(QMessageBox::Open);
    window.dialogs().setNextOpenFileNames({card});
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextSaveFile(path("named.quillet.db"), 1);
    window.OpenFile(path("mmssms.db"));
    ASSERT_EQ(window.DbConnecttion().path(), path("named.quillet.db"));
    ASSERT_GE(window.dialogs().shown().size(), 2);
    EXPECT_EQ(window.dialogs().shown().at(0).text, window.dialogs().shown().at(1).text);
    EXPECT_EQ(window.dialogs().shown().at(1).details, "People's names and pictures will be taken from:\n" +
                                                          QDir::toNativeSeparators(path("contacts2.db")) +
                                                          "\n" + QDir::toNativeSeparators(card));
    // The first file that has the person wins.
    EXPECT_EQ(testdb::queryColumn(path("named.quillet.db"), "select name||';'||name_source from person"),
              QStringLiteral("From Phone;contacts2.db"));
    // conversion_file keeps the name of every file read, in the order they were listed.
    EXPECT_EQ(
        testdb::queryColumn(path("named.quillet.db"), "select name from conversion_file order by rowid"),
        QStringLiteral("contacts2.db|card.vcf"));
}

// Answering No to the conversion question leaves nothing open and creates no backup file, and the
// question is the only box shown.
TEST_F(OpenFileTest, DecliningTheConversionOpensNothing) {
    testdb::makeDb(path("mmssms.db"), kPhoneDb);
    window.dialogs().setNextAnswer(QMessageBox::No);
    window.OpenFile(path("mmssms.db"));
    EXPECT_FALSE(window.MainQuery().isOpen());
    EXPECT_FALSE(QFile::exists(path("mmssms.db.quillet.db")));
    ASSERT_EQ(window.dialogs().shown().size(), 1);
    EXPECT_EQ(window.dialogs().shown().first().icon, Dialogs::Icon::Question);
}

// An encrypted iPhone backup asks for its password after the question, hidden
// unless shown; a wrong one is said in the box, which asks again; Cancel while
// the key is made goes back to the box. With the right one the conversion
// goes on as for the same backup made without a password, and nothing in the
// clear is left in the cache.
TEST_F(OpenFileTest, AnEncryptedIphoneBackupAsksForItsPasswordUntilItIsRight) {
    // The cache is pointed into the test folder so the final check can prove nothing readable
    // stayed there. The variable is unset at the end.
    const QString cache = path("cache");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    samplegen::IphoneOptions options;
    options.messages = 12;
    options.attachments = 2;
    // One sample set written three ways: without a password, locked with a few key rounds, and
    // locked with 200000 rounds so that deriving the key takes long enough to cancel.
    samplegen::writeIphoneBackup(path("plain").toStdString(), options);
    samplegen::writeIphoneBackup(
        path("locked").toStdString(), options,
        samplegen::IphoneEncryption{.password = "sample password", .passwordRounds = 7, .rounds = 5});
    // The same backup with a key that takes a while to make, to cancel it.
    samplegen::writeIphoneBackup(
        path("slow").toStdString(), options,
        samplegen::IphoneEncryption{.password = "sample password", .passwordRounds = 200'000, .rounds = 5});

    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextSaveFile(path("plain.quillet.db"), 1);
    window.OpenFile(path("plain"));
    const QStringList plain = bodies();
    // The plain backup is the reference: the locked one must open to exactly these bodies.
    ASSERT_EQ(plain.size(), 13); // and a reaction to a message not there, kept as one

    // What each showing of the box said above it, and the password to type.
    QStringList errors;
    // Builds a handler for one showing of the password box. It records the error label's text
    // (empty when hidden), checks the show-password toggle both ways, and types the password.
    // Passing nullptr types nothing and rejects the box.
    const auto type = [&errors](const char* password) {
        return [&errors, password](QDialog& box) {
            const auto* text = box.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
            EXPECT_EQ(text->text(), QStringLiteral("This iPhone backup is encrypted. Enter the password that "
                                                   "was set for its backups."));
            auto* edit = box.findChild<QLineEdit*>("password");
            auto* show = box.findChild<QCheckBox*>("showPassword");
            const auto* error = box.findChild<QLabel*>("passwordError");
            errors << (error->isVisibleTo(&box) ? error->text() : QString());
            EXPECT_EQ(edit->text(), QString()); // a password tried is not kept in the box
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            show->click();
            EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
            show->click();
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            edit->setText(QString::fromUtf8(password));
            return password ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
    };
    // Clicks Cancel on the progress window as soon as it is there.
    const auto cancelTheKey = [this](QDialog& box) {
        QTimer::singleShot(0, &window, [this] {
            if (auto* progress = window.findChild<QProgressDialog*>())
                progress->findChild<QPushButton*>()->click();
        });
        box.findChild<QLineEdit*>("password")->setText(QStringLiteral("sample password"));
        return int(QDialog::Accepted);
    };

    // Handlers run in the order queued: the first showing accepts and is then cancelled, and the
    // box comes back for the second, which rejects. cancelTheKey records nothing, so errors gets a
    // single empty entry, and the plain backup stays open.
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextDialogHandler(cancelTheKey);
    window.dialogs().setNextDialogHandler(type(nullptr));
    window.OpenFile(path("slow"));
    EXPECT_EQ(errors, QStringList{QString()});
    EXPECT_EQ(window.DbConnecttion().path(), path("plain.quillet.db"));

    errors.clear();
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    // A wrong password, then the right one. The first showing has no error, and the second shows
    // the mismatch message.
    window.dialogs().setNextDialogHandler(type("sample passwort"));
    window.dialogs().setNextDialogHandler(type("sample password"));
    window.dialogs().setNextSaveFile(path("locked.quillet.db"), 1);
    window.OpenFile(path("locked"));
    EXPECT_EQ(errors,
              (QStringList{QString(), QStringLiteral("The password is not this backup's. Try again.")}));
    EXPECT_EQ(window.DbConnecttion().path(), path("locked.quillet.db"));
    EXPECT_EQ(bodies(), plain);
    // Checks hidden and system files in subfolders too. The decrypted data must not outlive the
    // conversion.
    EXPECT_FALSE(QDirIterator(cache, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories)
                     .hasNext());
    qunsetenv("XDG_CACHE_HOME");
}

TEST_F(OpenFileTest, AFileThatCannotBeOpenedSaysWhyInTheDetails) {
    // Opening this path has to report an error without blocking on a reader or writer.
    const TestFifo pipe(path("pipe.db"));
    const struct {
        const char* name;
        QString file;
        const char* reason;
    } cases[] = {
        {"not a database", write("notes.db", "just some words, not a database at all"), "not a database"},
        {"no table", (testdb::makeDb(path("other.db"), "create table t(x);"), path("other.db")),
         "no table sms"},
        {"no date_text",
         (testdb::makeDb(path("nodate.db"), "create table sms(_id, address, body, type, thread_id);"),
          path("nodate.db")),
         "date_text"},
        {"a named pipe, which is never waited for", path("pipe.db"), "a named pipe (FIFO), not a file"},
        {"a folder", dir.path(), "a folder, not a file"},
    };
    // Every failure shows one box with fixed text, puts the reason in its details, and adds
    // nothing to the recent list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.dialogs().clearShown();
        window.OpenFile(c.file);
        ASSERT_EQ(window.dialogs().shown().size(), 1);
        const Dialogs::Shown& box = window.dialogs().shown().first();
        EXPECT_EQ(box.text, QStringLiteral("Connecttion failed"));
        EXPECT_TRUE(box.details.contains(QLatin1String(c.reason))) << box.details.toStdString();
        EXPECT_TRUE(recent().isEmpty());
    }
}

TEST_F(OpenFileTest, RecentFilesReopenAndAGoneOneLeavesTheList) {
    const QString first = backup("first.db", "insert into sms(_id,body,type) values(1,'one',1);");
    const QString second = backup("second.db", "insert into sms(_id,body,type) values(1,'two',1);");
    window.OpenFile(first);
    window.OpenFile(second);
    // Most recently opened first.
    ASSERT_EQ(recent(), (QStringList{QDir::toNativeSeparators(second), QDir::toNativeSeparators(first)}));
    // The menu keeps its places: Import, Recent, then Merge backups... beside them, Export, Exit.
    QStringList fileMenu;
    for (QAction* action : window.menuBar()->actions().constFirst()->menu()->actions())
        fileMenu << action->text();
    EXPECT_EQ(fileMenu, (QStringList{"&Import", "&Recent", "&Merge backups...", "&Export", "&Exit"}));

    // Index 1 is first.db because second.db was opened last. Reopening it moves it back to the
    // top.
    window.recentMenu()->actions().at(1)->trigger();
    EXPECT_EQ(window.DbConnecttion().path(), first);
    EXPECT_EQ(bodies(), QStringList{"one"});
    EXPECT_EQ(recent().first(), QDir::toNativeSeparators(first));

    // A later session sees the same list.
    {
        // A separate window reading the same settings file. It is destroyed at the end of the
        // block, before the list changes below.
        TMainFrm later{MainFrmOptions{.startWebLookup = false, .settingsFile = path("settings.ini")}};
        EXPECT_EQ(later.recentMenu()->actions().size(), 2);
    }

    QFile::remove(second);
    window.dialogs().clearShown();
    // After the reopen above, index 1 is now second.db. Its file was removed, so triggering the
    // entry shows one box, drops the entry, and leaves first.db open.
    window.recentMenu()->actions().at(1)->trigger();
    ASSERT_EQ(window.dialogs().shown().size(), 1);
    EXPECT_TRUE(window.dialogs().shown().first().text.contains(QStringLiteral("no longer there")));
    EXPECT_EQ(recent(), QStringList{QDir::toNativeSeparators(first)});
    EXPECT_EQ(window.DbConnecttion().path(), first);
}

TEST_F(OpenFileTest, ADroppedFileOpensAsTheImportWould) {
    const QString file = backup("dropped.db", "insert into sms(_id,body,type) values(1,'dropped',1);");
    drop(file);
    ASSERT_TRUE(window.MainQuery().isOpen());
    EXPECT_EQ(bodies(), QStringList{"dropped"});

    // A dropped file that is not a backup goes through the same conversion question and save name
    // as Import would.
    testdb::makeDb(path("phone.db"), kPhoneDb);
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextSaveFile(path("from-drop.quillet.db"), 1);
    drop(path("phone.db"));
    EXPECT_EQ(window.DbConnecttion().path(), path("from-drop.quillet.db"));
    EXPECT_EQ(bodies(), (QStringList{"first", "second"}));
}

// Several files dropped, or picked from File > Merge backups... (with more
// added beside the question), are joined into a new backup, each message
// once, which opens.
TEST_F(OpenFileTest, BackupsDroppedOrPickedTogetherAreMergedAndOpen) {
    const QString xml = write("phone.xml", kXml);
    testdb::makeDb(path("phone.db"), kPhoneDb);
    // Same address, date and body as kXml's first message, so a merge should count it as a copy.
    const QString old = backup("old.db", "insert into sms(_id,address,date,body,type) values"
                                         "(1,'+222',1700000000000,'hi \xF0\x9F\x98\x80',1);");

    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextSaveFile(path("dropped.quillet.db"), 1);
    drop(QStringList{xml, path("phone.db")});
    // Several dropped files are proposed a merged name in the source folder, while the name
    // actually used is the one the test queued.
    EXPECT_EQ(window.dialogs().lastSaveProposal(), path("merged.quillet.db"));
    ASSERT_EQ(window.DbConnecttion().path(), path("dropped.quillet.db"));
    // Two messages from the XML and two from the phone database, with nothing shared between them.
    EXPECT_EQ(bodies().size(), 4);
    ASSERT_GE(window.dialogs().shown().size(), 2);
    EXPECT_EQ(window.dialogs().shown().first().details,
              QDir::toNativeSeparators(xml) + "\n" + QDir::toNativeSeparators(path("phone.db")));
    EXPECT_EQ(window.dialogs().shown().last().text,
              QStringLiteral(
                  "The new backup dropped.quillet.db is made: 4 messages from 2 sources: 4 kept, 0 copies."));

    window.dialogs().clearShown();
    // The merge picker first returns the XML. The Open answer then adds old and the XML again, and
    // the details list the XML only once, in the order first picked.
    window.dialogs().setNextOpenFileNames({xml});
    window.dialogs().setNextAnswer(QMessageBox::Open);
    window.dialogs().setNextOpenFileNames({old, xml});
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    window.dialogs().setNextSaveFile(path("picked.quillet.db"), 1);
    window.mergeAction()->trigger();
    ASSERT_EQ(window.DbConnecttion().path(), path("picked.quillet.db"));
    EXPECT_EQ(window.dialogs().shown().at(1).details,
              QDir::toNativeSeparators(xml) + "\n" + QDir::toNativeSeparators(old));
    EXPECT_EQ(window.dialogs().lastSaveProposal(), path("merged.quillet.db"));
    // The old backup's message is the XML backup's first, kept once.
    EXPECT_EQ(bodies().size(), 2);
    // Three messages read, two XML plus one old, and old's message equals the XML's first: 2 kept,
    // 1 copy.
    EXPECT_EQ(window.dialogs().shown().last().text,
              QStringLiteral(
                  "The new backup picked.quillet.db is made: 3 messages from 2 sources: 2 kept, 1 copy."));
}

// A source where the user may not write (a read-only medium, someone else's
// folder): the new backup is proposed in the user's documents, where it can
// be made. Run as an ordinary user, since root may write anywhere.
TEST_F(OpenFileTest, UnprivilegedASourceInAFolderThatCannotBeWrittenProposesTheDocuments) {
    // The folder is made read-only for its owner after the source has been written into it.
    const QString folder = path("read-only");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString source = write("read-only/phone.xml", kXml);
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // When the folder is still writable, for example for root, the test has nothing to check and
    // is skipped.
    if (QFileInfo(folder).isWritable())
        GTEST_SKIP() << "this user may write anywhere";
    window.dialogs().setNextAnswer(QMessageBox::Yes);
    // The save is cancelled because only the proposed name matters here.
    window.dialogs().setNextSaveCancelled();
    window.OpenFile(source);
    EXPECT_EQ(window.dialogs().lastSaveProposal(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                  .filePath(QStringLiteral("phone.quillet.db")));
    // Write permission is restored so QTemporaryDir can delete the folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace
