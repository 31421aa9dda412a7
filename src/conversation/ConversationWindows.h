#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

class ConversationWindow;
class Database;
class Dialogs;
class MessageQuery;
class QTemporaryDir;
class QWidget;

// The open conversation windows of the main window: one per conversation,
// raised when asked for again, told of every edit and delete the main
// window's message list makes, and closed before its backup is.
class ConversationWindows : public QObject {
    Q_OBJECT
public:
    ConversationWindows(Database& database, MessageQuery& messages, Dialogs& dialogs, QWidget* owner);
    ~ConversationWindows() override;

    // Shows the conversation whose thread_id is `threadKey` (as stored),
    // with message `messageId` in sight when given, otherwise its last
    // message. An error reading it goes to the error box; nullptr then.
    ConversationWindow* open(const QVariant& threadKey, std::optional<std::int64_t> messageId = std::nullopt);
    // The conversation the tree shows as `address`; nullptr (and a message)
    // when there is none.
    ConversationWindow* openAddress(const QString& address);

    void closeAll();
    QList<ConversationWindow*> windows() const;

    // The same conversation: the same storage class and the same value.
    static bool sameKey(const QVariant& a, const QVariant& b);

private:
    Database& m_database;
    Dialogs& m_dialogs;
    QWidget* m_owner;
    QList<QPointer<ConversationWindow>> m_windows;
    std::unique_ptr<QTemporaryDir> m_openFolder;
    std::int64_t m_removing = -1;
};
