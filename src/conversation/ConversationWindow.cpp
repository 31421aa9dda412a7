/*
 * Runs one conversation's window: a heading, a scrolling message view, a find bar and the menus
 * for links, pictures and other attachments. A ConversationReader owns the loaded messages, and
 * ConversationView and ConversationFind both read through it, so the reader must outlive both. The
 * main window keeps the reader current through messageChanged and messageRemoved, and each of
 * those also drops the find state. Searching is started by findNext and finished by the finished
 * signal, which calls moveToMatch in the direction last asked for. Attachments are either decoded
 * into a PictureWindow, copied into the shared open folder for the desktop, or written where the
 * user chooses.
 */
#include "conversation/ConversationWindow.h"

#include "conversation/ConversationAccessible.h"
#include "conversation/ConversationExportActions.h"
#include "conversation/ConversationFind.h"
#include "conversation/ConversationView.h"
#include "conversation/PictureViewer.h"
#include "conversation/ThumbnailLoader.h"
#include "store/ConversationReader.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "views/LazyPlainText.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace {

// Set through setOpenFolder and shared by every window; null means there is no folder, and
// openPart then does nothing.
QTemporaryDir* g_openFolder = nullptr;

// A full-size picture is decoded to fit in this.
constexpr QSize kLargestView(8192, 8192);

// Endings the desktop would run rather than show: such a part is only saved.
bool runsWhenOpened(const QString& name) {
    // Only the last suffix is compared, in lower case: "notes.tar.SH" matches "sh", while
    // "setup.exe.txt" is checked as "txt" and does not match.
    static const QStringList endings = {
        "desktop", "sh",  "bash", "exe", "com",     "bat",      "cmd",      "msi", "scr", "pif",
        "ps1",     "vbs", "vbe",  "js",  "jse",     "wsf",      "wsh",      "hta", "lnk", "jar",
        "py",      "pl",  "rb",   "run", "bin",     "appimage", "deb",      "rpm", "apk", "reg",
        "cpl",     "dll", "so",   "url", "command", "action",   "workflow", "app", "elf"};
    return endings.contains(QFileInfo(name).suffix().toLower());
}

// A plain file name for a part: no folders, no dots in front, never empty.
QString safeName(const MessagePartInfo& part) {
    // Backslashes are turned into slashes first so that QFileInfo also drops folders written the
    // Windows way. For example, "C:\docs\..report.pdf" becomes "..report.pdf" here.
    QString name = QFileInfo(QString(part.name).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    // Removes control characters and the characters : * ? " < > |, which some file systems refuse
    // in names.
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f:*?\"<>|]")));
    // Continuing the example, "..report.pdf" becomes "report.pdf". A name made only of dots
    // becomes empty and falls through to the default below.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // An empty name becomes "attachment", with the content type's usual ending when the MIME
    // database knows one, as "attachment.txt" for text/plain.
    if (name.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(part.contentType);
        name = QStringLiteral("attachment");
        if (type.isValid() && !type.preferredSuffix().isEmpty())
            name += QLatin1Char('.') + type.preferredSuffix();
    }
    return name;
}

} // namespace

// The reader is loaded before the view is built, because the view reads its messages from the
// start. Per the header, a reader error thrown here reaches the caller, which must catch it.
ConversationWindow::ConversationWindow(Database& database, const QVariant& threadKey, Dialogs& dialogs,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window), m_database(database), m_dialogs(dialogs) {
    ConversationAccessible::install();
    setAttribute(Qt::WA_DeleteOnClose);
    m_reader = std::make_unique<ConversationReader>(database.handle(), threadKey);
    m_reader->reload();
    const QString readerPath = database.readerPath();
    // With no reader path there is no thumbnail loader, and the view is given a null pointer
    // instead.
    if (!readerPath.isEmpty()) {
        // Pictures are decoded to the thumbnail's place in device pixels, by
        // one worker, so the window's own thread keeps a core for itself.
        const ConversationStyle style = ConversationStyle::standard(QApplication::font());
        const qreal ratio =
            QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1;
        // The box is rounded up so that a fractional pixel ratio never shrinks it. For example, a
        // width of 120 at ratio 1.25 gives 150 device pixels.
        const QSize box(qCeil(style.thumbWidth * ratio), qCeil(style.thumbHeight * ratio));
        m_thumbnails = std::make_unique<ThumbnailLoader>(readerPath, box, 1);
    }

    auto* top = new QWidget(this);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(10, 6, 6, 6);
    m_heading = new QLabel(top);
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() + 1);
    m_heading->setFont(headingFont);
    m_heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    topLayout->addWidget(m_heading, 1);
    auto* findButton = new QToolButton(top);
    findButton->setText(QStringLiteral("Find"));
    findButton->setToolTip(QStringLiteral("Find in the conversation (Ctrl+F)"));
    topLayout->addWidget(findButton);
    auto* dateButton = new QToolButton(top);
    dateButton->setText(QStringLiteral("Go to date..."));
    topLayout->addWidget(dateButton);
    // The title is read through the lambda at export time, so the button always uses the reader's
    // current title.
    topLayout->addWidget(makeConversationExportButton(top, database, threadKey, dialogs,
                                                      [this] { return m_reader->title(); }));

    m_view = new ConversationView(*m_reader, m_thumbnails.get(), this);
    m_find = std::make_unique<ConversationFind>(*m_reader);

    m_findBar = new QWidget(this);
    auto* findLayout = new QHBoxLayout(m_findBar);
    findLayout->setContentsMargins(10, 4, 6, 4);
    auto* findLabel = new QLabel(QStringLiteral("Find:"), m_findBar);
    m_findEdit = new QLineEdit(m_findBar);
    findLabel->setBuddy(m_findEdit);
    m_findEdit->installEventFilter(this);
    auto* previous = new QToolButton(m_findBar);
    previous->setText(QStringLiteral("Previous"));
    auto* next = new QToolButton(m_findBar);
    next->setText(QStringLiteral("Next"));
    m_findStatus = new QLabel(m_findBar);
    findLayout->addWidget(findLabel);
    findLayout->addWidget(m_findEdit, 1);
    findLayout->addWidget(previous);
    findLayout->addWidget(next);
    findLayout->addWidget(m_findStatus);
    m_findBar->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_findBar);

    connect(findButton, &QToolButton::clicked, this, [this] { showFind(); });
    connect(dateButton, &QToolButton::clicked, this, [this] { askDate(); });
    connect(previous, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(true); });
    // Any edit to the find text makes earlier results stale, so the search stops and the
    // highlighted match is cleared.
    connect(m_findEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_view->setFindText(text);
        findChanged();
    });
    connect(m_find.get(), &ConversationFind::progressed, this,
            [this](int percent) { m_findStatus->setText(QStringLiteral("Searching... %1%").arg(percent)); });
    // Moves to a match only once every message has been searched, and in the direction of the last
    // press, which may have come while the search was still running.
    connect(m_find.get(), &ConversationFind::finished, this, [this] { moveToMatch(m_findForward); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] { showFind(); });
    connect(m_view, &ConversationView::linkActivated, this, [this](const QUrl& url) { openLink(url); });
    connect(m_view, &ConversationView::attachmentActivated, this,
            [this](int index, std::int64_t partId, bool picture) {
                attachmentActivated(index, partId, picture);
            });
    connect(m_view, &ConversationView::showAllRequested, this, [this](int index) { showAll(index); });

    updateTitle();
    // The default size is capped at nine tenths of the screen's free area. For example, a free
    // area of 1366x728 gives a cap of 1229x655, so the window opens at 560x655.
    QSize size(560, 720);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    m_view->setFocus();
}

ConversationWindow::~ConversationWindow() {
    // The view and the find read through the reader: they go first.
    m_find.reset();
    // m_view is a child widget, and QWidget's own destructor would delete it only after the member
    // m_reader is already gone. Deleting it here, and nulling the pointer, keeps the view from
    // reading a destroyed reader.
    delete m_view;
    m_view = nullptr;
}

const QVariant& ConversationWindow::threadKey() const {
    return m_reader->threadKey();
}

void ConversationWindow::setOpenFolder(QTemporaryDir* folder) {
    g_openFolder = folder;
}

void ConversationWindow::updateTitle() {
    const QString title = m_reader->title();
    // An empty title shows as "(no number)". The heading adds the count, as in "(no number)  ·  1
    // message", with the plural for any other count, including 0.
    const QString shown = title.isEmpty() ? QStringLiteral("(no number)") : title;
    setWindowTitle(shown + QStringLiteral(" - ") + QApplication::applicationName());
    m_heading->setText(shown + QStringLiteral("  ·  ") +
                       (m_reader->count() == 1 ? QStringLiteral("1 message")
                                               : QStringLiteral("%1 messages").arg(m_reader->count())));
}

bool ConversationWindow::showMessage(std::int64_t id) {
    // A negative index means the message is not in this conversation, and then nothing moves.
    const int index = m_reader->indexOfId(id);
    if (index < 0)
        return false;
    m_view->scrollToIndex(index);
    m_view->setCurrentIndex(index);
    return true;
}

void ConversationWindow::messageChanged(std::int64_t id) {
    // The reader updates its own copy and returns the message's index, or a negative value when
    // the message is not in this conversation, which leaves the window untouched.
    const int index = m_reader->messageChanged(id);
    if (index < 0)
        return;
    m_view->messageChanged(index);
    findChanged();
}

void ConversationWindow::messageRemoved(std::int64_t id) {
    // The reader drops the message first, so the view, the find state and the count in the heading
    // all follow the reader's new contents.
    const int index = m_reader->messageRemoved(id);
    if (index < 0)
        return;
    m_view->messageRemoved(index);
    findChanged();
    updateTitle();
}

void ConversationWindow::showFind() {
    m_findBar->show();
    m_findEdit->setFocus();
    m_findEdit->selectAll();
}

// Pressing again with the same text after a search has finished only moves between its matches. A
// new text restarts the search. Pressing during a running search with the same text only updates
// m_findForward, so the finished signal moves the latest way asked.
void ConversationWindow::findNext(bool forward) {
    const QString needle = m_findEdit->text();
    if (needle.isEmpty())
        return;
    m_findForward = forward;
    if (m_find->done() && m_find->needle() == needle) {
        moveToMatch(forward);
        return;
    }
    if (!m_find->running() || m_find->needle() != needle) {
        m_find->start(needle);
        m_findStatus->setText(QStringLiteral("Searching... %1%").arg(m_find->percent()));
    }
}

// Returns whether a search was running, so that Escape stops a search before it hides the bar or
// closes the window.
bool ConversationWindow::stopFind() {
    if (!m_find->running())
        return false;
    m_find->stop();
    m_findStatus->setText(QStringLiteral("Stopped"));
    return true;
}

// What was found no longer holds: the text or a message changed.
void ConversationWindow::findChanged() {
    m_find->stop();
    m_view->setFindCurrent(-1);
    m_findStatus->clear();
}

void ConversationWindow::moveToMatch(bool forward) {
    // The matches must be in ascending order of message index for the binary searches below.
    const std::vector<int>& matches = m_find->matches();
    if (matches.empty()) {
        m_view->setFindCurrent(-1);
        m_findStatus->setText(QStringLiteral("Not found"));
        return;
    }
    // From the current message on, round again past either end.
    const int current = m_view->currentIndex();
    // With matches {3, 7, 12} and current message 7: going forward finds 12 and shows "3 of 3",
    // and going back steps before 7 to 3 and shows "1 of 3". From 12 going forward, or from 2
    // going back, the search runs past the end and wraps to 3, or to 12. With no current message
    // (-1), going forward lands on 3.
    auto at = forward ? std::upper_bound(matches.begin(), matches.end(), current)
                      : std::lower_bound(matches.begin(), matches.end(), current);
    if (forward)
        at = at == matches.end() ? matches.begin() : at;
    else
        at = at == matches.begin() ? matches.end() - 1 : at - 1;
    m_view->setCurrentIndex(*at);
    m_view->setFindCurrent(*at);
    m_findStatus->setText(
        QStringLiteral("%1 of %2").arg(int(at - matches.begin()) + 1).arg(int(matches.size())));
}

void ConversationWindow::goToDate(const QDate& day) {
    // An empty conversation has no index to move to.
    if (m_reader->count() == 0)
        return;
    const std::int64_t ms = day.startOfDay().toMSecsSinceEpoch();
    // The min keeps the index at most count - 1. With 40 messages, for example, an answer of 40
    // becomes 39.
    const int index = std::min(m_reader->indexOfDate(ms), m_reader->count() - 1);
    m_view->scrollToIndex(index);
    m_view->setCurrentIndex(index);
}

void ConversationWindow::askDate() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Go to date"));
    auto* calendar = new QCalendarWidget(&dialog);
    // A view with no current message reports -1, which is raised to 0 here. When the message has
    // no date, the calendar keeps its own default selection.
    const int current = std::max(0, m_view->currentIndex());
    if (m_reader->count() && m_reader->dateAt(current))
        calendar->setSelectedDate(QDateTime::fromMSecsSinceEpoch(*m_reader->dateAt(current)).date());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(calendar);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Double-clicking or pressing Enter on a day accepts the dialog, just as OK does.
    connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    if (m_dialogs.exec(dialog) == QDialog::Accepted)
        goToDate(calendar->selectedDate());
}

void ConversationWindow::openLink(const QUrl& url) {
    // Only web, mail and phone links are handed to the desktop. Any other scheme is ignored
    // without a message.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto") && scheme != QLatin1String("tel"))
        return;
    // Listeners hear of the link before the desktop is asked to open it.
    emit opening(url);
    QDesktopServices::openUrl(url);
}

void ConversationWindow::attachmentActivated(int, std::int64_t partId, bool picture) {
    if (picture) {
        showPicture(partId);
        return;
    }
    const std::optional<MessagePartInfo> part = m_reader->details().part(partId);
    // A part that is known but has no stored data gets the same notice as an unknown part.
    if (!part || !part->hasData) {
        m_dialogs.message(this, QApplication::applicationName(),
                          QStringLiteral("This attachment is not in the backup."),
                          Dialogs::Icon::Information);
        return;
    }
    QMenu menu(this);
    QAction* open = menu.addAction(QStringLiteral("&Open"), this, [this, partId] { openPart(partId); });
    // For an ending the desktop would run, Open stays disabled, and only Save as... is offered.
    open->setEnabled(!runsWhenOpened(safeName(*part)));
    menu.addAction(QStringLiteral("&Save as..."), this, [this, partId] { savePart(partId); });
    menu.exec(QCursor::pos());
}

void ConversationWindow::showPicture(std::int64_t partId) {
    const std::optional<MessagePartInfo> part = m_reader->details().part(partId);
    if (!part)
        return;
    // Decoded to fit within kLargestView. A null result, whether from unreadable data or an
    // unsupported format, gets the notice below.
    const QImage image =
        ThumbnailLoader::decode(m_reader->details().partBytes(partId, std::int64_t(1) << 31), kLargestView);
    if (image.isNull()) {
        m_dialogs.message(this, QApplication::applicationName(),
                          QStringLiteral("This picture cannot be shown."), Dialogs::Icon::Information);
        return;
    }
    // The viewer is a separate top-level window that deletes itself on close. The connection
    // closes it when this window is destroyed.
    auto* viewer = new PictureWindow(image, safeName(*part));
    connect(this, &QObject::destroyed, viewer, &QWidget::close);
    viewer->show();
}

void ConversationWindow::openPart(std::int64_t partId) {
    const std::optional<MessagePartInfo> part = m_reader->details().part(partId);
    // Without a valid open folder, Open does nothing at all.
    if (!part || !g_openFolder || !g_openFolder->isValid())
        return;
    const QString name = safeName(*part);
    // Checked again here, as well as in the menu, so that no path through openPart writes and
    // opens a file with a running ending.
    if (runsWhenOpened(name))
        return;
    QDir folder(g_openFolder->path());
    // Each part gets a subfolder named by its id, so two attachments with the same name never
    // overwrite each other's copy.
    const QString sub = QString::number(partId);
    folder.mkpath(sub);
    const QString path = folder.filePath(sub + QLatin1Char('/') + name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_dialogs.showError(this, file.errorString());
        return;
    }
    // The copy is made readable and writable by its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString error;
    const bool ok = m_reader->details().readPart(
        partId, [&file](const char* data, std::int64_t n) { return file.write(data, n) == n; }, &error);
    file.close();
    if (!ok) {
        // A copy that failed partway is deleted before the error is shown, so a partial file is
        // never opened.
        file.remove();
        m_dialogs.showError(this, error);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    emit opening(url);
    QDesktopServices::openUrl(url);
}

void ConversationWindow::savePart(std::int64_t partId) {
    const std::optional<MessagePartInfo> part = m_reader->details().part(partId);
    if (!part)
        return;
    const std::optional<Dialogs::SaveAnswer> answer = m_dialogs.saveFile(
        this, QStringLiteral("Save attachment"), QStringLiteral("All files (*)"), 1, safeName(*part));
    // A cancelled dialog, or an empty file name, ends here with nothing written.
    if (!answer || answer->fileName.isEmpty())
        return;
    if (!m_dialogs.confirmReplace(this, QStringLiteral("Save attachment"), answer->fileName))
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit. If reading
    // fails, the old file at that name stays as it was.
    QSaveFile file(answer->fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        m_dialogs.showError(this, file.errorString());
        return;
    }
    QString error;
    const bool ok = m_reader->details().readPart(
        partId, [&file](const char* data, std::int64_t n) { return file.write(data, n) == n; }, &error);
    if (!ok || !file.commit())
        m_dialogs.showError(this, ok ? file.errorString() : error);
}

void ConversationWindow::showAll(int index) {
    // An index from the view that is out of range is ignored.
    if (index < 0 || index >= m_reader->count())
        return;
    // A modeless dialog owned by this window that deletes itself on close, so several messages can
    // be open side by side.
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(windowTitle());
    auto* edit = new QPlainTextEdit(dialog);
    edit->setReadOnly(true);
    edit->setAccessibleName(QStringLiteral("Whole message"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(edit);
    LazyPlainText::show(edit, m_reader->message(index)->body);
    dialog->resize(640, 560);
    dialog->show();
}

void ConversationWindow::keyPressEvent(QKeyEvent* event) {
    // Escape works in stages: it stops a running search first, then hides the find bar if the find
    // box has focus, and only otherwise closes the window.
    if (event->key() == Qt::Key_Escape) {
        if (stopFind())
            return;
        if (m_findBar->isVisible() && m_findEdit->hasFocus()) {
            m_findBar->hide();
            m_view->setFocus();
        } else {
            close();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ConversationWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_findEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter searches forward, and Shift+Enter searches backward. The key is consumed so the
        // line edit does not see it.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // Escape in the find box stops a running search, or else hides the bar and gives focus
        // back to the view. It never closes the window from here.
        if (key->key() == Qt::Key_Escape) {
            if (stopFind())
                return true;
            m_findBar->hide();
            m_view->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
