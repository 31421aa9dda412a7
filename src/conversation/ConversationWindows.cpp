/*
 * Keeps at most one ConversationWindow per thread key and passes the main message list's edits and
 * deletes on to every open window. Windows are tracked by QPointer, so a window that closes itself
 * drops out of windows() by itself. The temporary folder used by Open is made on the first open
 * and handed to every window through the static ConversationWindow::setOpenFolder.
 */
#include "conversation/ConversationWindows.h"

#include "conversation/ConversationView.h"
#include "conversation/ConversationWindow.h"
#include "store/ConversationReader.h"
#include "store/Database.h"
#include "store/MessageQuery.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <exception>

ConversationWindows::ConversationWindows(Database& database, MessageQuery& messages, Dialogs& dialogs,
                                         QWidget* owner)
    : QObject(owner), m_database(database), m_dialogs(dialogs), m_owner(owner) {
    // The changed row's id is looked up at once, while the row is still in the list.
    connect(&messages, &MessageQuery::rowChanged, this, [this, &messages](int row) {
        const qint64 id = messages.rowAt(row).rowid;
        for (ConversationWindow* window : windows())
            window->messageChanged(id);
    });
    // The id is saved before the row goes, because after removal that row no longer holds it.
    connect(&messages, &MessageQuery::rowAboutToBeRemoved, this,
            [this, &messages](int row) { m_removing = messages.rowAt(row).rowid; });
    // The saved id is used once and reset to -1. A removal with no saved id, left at -1, reaches
    // no window.
    connect(&messages, &MessageQuery::rowRemoved, this, [this] {
        const std::int64_t id = m_removing;
        m_removing = -1;
        if (id < 0)
            return;
        for (ConversationWindow* window : windows())
            window->messageRemoved(id);
    });
}

ConversationWindows::~ConversationWindows() {
    // The windows are deleted before the folder pointer is cleared and before the member
    // m_openFolder is destroyed, so no window outlives the folder it writes into.
    for (ConversationWindow* window : windows())
        delete window;
    ConversationWindow::setOpenFolder(nullptr);
}

// Null and invalid values count as the same key. Text, whether QString or QByteArray, matches only
// text. Numbers compare as doubles when either side is a double. For example, 5 and 5.0 are the
// same, but 5 and "5" are not.
bool ConversationWindows::sameKey(const QVariant& a, const QVariant& b) {
    const bool aNull = !a.isValid() || a.isNull();
    const bool bNull = !b.isValid() || b.isNull();
    if (aNull || bNull)
        return aNull == bNull;
    const bool aText = a.typeId() == QMetaType::QString || a.typeId() == QMetaType::QByteArray;
    const bool bText = b.typeId() == QMetaType::QString || b.typeId() == QMetaType::QByteArray;
    if (aText != bText)
        return false;
    if (aText)
        return a.toString() == b.toString();
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    return a.toLongLong() == b.toLongLong();
}

QList<ConversationWindow*> ConversationWindows::windows() const {
    QList<ConversationWindow*> open;
    for (const QPointer<ConversationWindow>& window : m_windows)
        if (window)
            open << window.data();
    return open;
}

ConversationWindow* ConversationWindows::open(const QVariant& threadKey,
                                              std::optional<std::int64_t> messageId) {
    if (!m_database.isConnected())
        return nullptr;
    // Drops pointers that closed windows have nulled, so the list does not grow with every window
    // opened and closed.
    m_windows.removeAll(nullptr);
    for (ConversationWindow* window : windows()) {
        if (sameKey(window->threadKey(), threadKey)) {
            if (messageId)
                window->showMessage(*messageId);
            window->show();
            window->raise();
            window->activateWindow();
            return window;
        }
    }
    // The folder is made once, on the first open, under the system's temporary folder, and it is
    // shared by all windows from then on.
    if (!m_openFolder) {
        m_openFolder =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillet-open-XXXXXX"));
        ConversationWindow::setOpenFolder(m_openFolder.get());
    }
    ConversationWindow* window = nullptr;
    try {
        window = new ConversationWindow(m_database, threadKey, m_dialogs);
    } catch (const std::exception& e) {
        m_dialogs.showError(m_owner, QString::fromUtf8(e.what()));
        return nullptr;
    }
    m_windows << window;
    window->show();
    // When no message is given, or it is not in this conversation, the last message is shown. That
    // index is -1 when the conversation is empty.
    if (!messageId || !window->showMessage(*messageId)) {
        window->view()->scrollToEnd();
        window->view()->setCurrentIndex(window->reader().count() - 1);
    }
    window->raise();
    window->activateWindow();
    return window;
}

ConversationWindow* ConversationWindows::openAddress(const QString& address) {
    if (!m_database.isConnected())
        return nullptr;
    std::optional<QVariant> key;
    try {
        // The lookup may throw, and that error goes to the error box. No key means the backup has
        // no conversation with this address.
        key = ConversationReader::threadForAddress(m_database.handle(), address);
    } catch (const std::exception& e) {
        m_dialogs.showError(m_owner, QString::fromUtf8(e.what()));
        return nullptr;
    }
    if (!key) {
        m_dialogs.message(m_owner, QApplication::applicationName(),
                          QStringLiteral("No conversation with %1 is in this backup.").arg(address),
                          Dialogs::Icon::Information);
        return nullptr;
    }
    return open(*key);
}

void ConversationWindows::closeAll() {
    for (ConversationWindow* window : windows())
        delete window;
    // Clears the list itself, because the deleted windows would otherwise leave null pointers in
    // it.
    m_windows.clear();
}
