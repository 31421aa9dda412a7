#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <string>
#include <unordered_map>

struct sqlite3;

// The names a converted backup knows for its people and conversations, read
// once with two statements, so that views showing names for tens of
// thousands of conversations or a million rows look each one up in memory
// instead of asking the file per row. Empty for a backup without the tables.
class ConversationNames {
public:
    ConversationNames() = default;
    // Reads the names; an unreadable table leaves that part empty.
    static ConversationNames read(sqlite3* db);

    bool empty() const { return m_people.empty() && m_conversations.empty(); }

    // The contact's name for an address, matched as conversations match
    // addresses (spaces, dashes and brackets do not count); empty when no
    // contact named it. A group's shown address ("a, b") gets its members'
    // names joined the same way when any of them is named.
    QString personName(const QString& address) const;

    // The name the conversation is shown by: its own name (a named group),
    // else its members' names (their numbers where unnamed) joined by ", ",
    // else the contact's name for `address` (the conversation's caption).
    // Empty when the backup names none of them.
    QString conversationName(const QVariant& threadKey, const QString& address) const;

    // A group's members as shown (names, or numbers where unnamed) joined by
    // ", "; empty when the backup lists no members or names none of them.
    QString membersName(const QVariant& threadKey) const;

private:
    struct Conversation {
        QString name;
        QStringList members; // each a name, or the number when unnamed
        bool anyMemberNamed = false;
    };
    const Conversation* conversation(const QVariant& threadKey) const;
    QString nameOfOne(const QString& address) const;

    std::unordered_map<std::string, QString> m_people; // by `person.normalized`
    std::unordered_map<std::int64_t, Conversation> m_conversations;
};
