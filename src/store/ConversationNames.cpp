/*
 * Loads a backup's person and conversation names into two in-memory maps once, through read(), and
 * answers every later lookup from those maps without touching the file. personName() goes through
 * nameOfOne(), which tries the current address normalisation and then the older one.
 * conversationName() prefers the conversation's own name, then its members' names joined, then
 * personName() of the caption. Each of the three tables is read inside its own try, so a failure
 * empties only the part it fills.
 */
#include "store/ConversationNames.h"

#include "store/DatabaseError.h"
#include "store/Statement.h"
#include "text/Address.h"

namespace {

const QString kJoin = QStringLiteral(", ");

} // namespace

ConversationNames ConversationNames::read(sqlite3* db) {
    ConversationNames names;
    try {
        // `name<>''` also drops NULL names, since a comparison with NULL is never true, so only
        // people with a real name are kept, keyed by their normalized address.
        Statement people(db, QStringLiteral("select normalized,name from person where name<>''"));
        while (people.step())
            names.m_people.emplace(std::string(people.utf8(0)), people.text(1));
    } catch (const DatabaseError&) {
        names.m_people.clear(); // a backup without people, or made elsewhere
    }
    try {
        Statement members(db, QStringLiteral("select m.thread_id,p.address,p.name from conversation_member m "
                                             "join person p on p.id=m.person_id order by m.thread_id,m.seq"));
        while (members.step()) {
            // operator[] creates the conversation on its first member row; the rows come in
            // thread_id, seq order, so `members` keeps the backup's member order.
            Conversation& c = names.m_conversations[members.int64(0)];
            const QString name = members.text(2);
            // An unnamed member is shown by its address, and `anyMemberNamed` records whether at
            // least one name was found.
            c.members << (name.isEmpty() ? members.text(1) : name);
            c.anyMemberNamed = c.anyMemberNamed || !name.isEmpty();
        }
    } catch (const DatabaseError&) {
        // A failure part-way drops the members read so far; the conversation names read next may
        // still add entries with an empty member list.
        names.m_conversations.clear();
    }
    // Apart: a backup may list members without naming conversations.
    try {
        Statement named(db, QStringLiteral("select thread_id,name from conversation where name<>''"));
        while (named.step())
            names.m_conversations[named.int64(0)].name = named.text(1);
    } catch (const DatabaseError&) {
        // Only the groups' own names are missing then.
    }
    return names;
}

QString ConversationNames::nameOfOne(const QString& address) const {
    if (m_people.empty())
        return {};
    const std::string text = address.toStdString();
    // The key must be normalised the same way as `person.normalized`, so spacing or punctuation
    // differences in the address still match.
    auto found = m_people.find(normaliseAddress(text));
    if (found == m_people.end())
        found = m_people.find(normaliseAddressAsBefore(text)); // a backup of an older Quillet
    return found == m_people.end() ? QString() : found->second;
}

QString ConversationNames::personName(const QString& address) const {
    const QString name = nameOfOne(address);
    if (!name.isEmpty() || !address.contains(kJoin))
        return name;
    // A joined group caption is looked up member by member: for "a, b" with only b named, the
    // result is "a, Bob"; if no part is named, it is empty.
    QStringList parts = address.split(kJoin);
    bool anyNamed = false;
    for (QString& part : parts) {
        const QString partName = nameOfOne(part);
        if (!partName.isEmpty()) {
            part = partName;
            anyNamed = true;
        }
    }
    return anyNamed ? parts.join(kJoin) : QString();
}

const ConversationNames::Conversation* ConversationNames::conversation(const QVariant& threadKey) const {
    // Only an integer thread_id is one of the backup's own conversations.
    if (threadKey.typeId() != QMetaType::LongLong && threadKey.typeId() != QMetaType::Int)
        return nullptr;
    const auto found = m_conversations.find(threadKey.toLongLong());
    return found == m_conversations.end() ? nullptr : &found->second;
}

QString ConversationNames::membersName(const QVariant& threadKey) const {
    const Conversation* c = conversation(threadKey);
    return c && c->anyMemberNamed ? c->members.join(kJoin) : QString();
}

QString ConversationNames::conversationName(const QVariant& threadKey, const QString& address) const {
    if (const Conversation* c = conversation(threadKey)) {
        if (!c->name.isEmpty())
            return c->name;
        // A conversation with a single member falls through to the caption's own name below.
        if (c->anyMemberNamed && c->members.size() > 1)
            return c->members.join(kJoin);
    }
    return personName(address);
}
