/*
 * Searches the reader's messages for a text in slices, each run from a single-shot timer with no
 * delay, so the event loop runs between slices and the window stays usable. Each slice stops after
 * kSliceMessages messages or kSliceMs milliseconds. Indexes of matching messages are gathered in
 * order in m_matches, and progressed() reports each slice until finished() reports the end.
 */
#include "conversation/ConversationFind.h"

#include "store/ConversationReader.h"

ConversationFind::ConversationFind(ConversationReader& reader, QObject* parent)
    : QObject(parent), m_reader(reader) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
}

void ConversationFind::start(const QString& needle) {
    // A new search first drops the old one's position and matches.
    stop();
    m_needle = needle;
    m_running = true;
    m_timer.start();
}

void ConversationFind::stop() {
    m_timer.stop();
    m_running = false;
    m_done = false;
    m_next = 0;
    m_matches.clear();
}

int ConversationFind::percent() const {
    const int count = m_reader.count();
    // m_next 250 of 1000 gives 25; the product is taken in 64 bits, so a large count cannot
    // overflow it, and an empty conversation counts as 100.
    return count > 0 ? int(qint64(m_next) * 100 / count) : 100;
}

void ConversationFind::step() {
    if (!m_running)
        return;
    QElapsedTimer clock;
    clock.start();
    const int count = m_reader.count();
    for (int done = 0; m_next < count && done < kSliceMessages; ++done, ++m_next) {
        if (m_reader.holds(m_next, m_needle))
            m_matches.push_back(m_next);
        if (clock.elapsed() >= kSliceMs) {
            // A break skips the loop's own increment, so the message just checked is counted here.
            ++m_next;
            break;
        }
    }
    if (m_next < count) {
        emit progressed(percent());
        m_timer.start();
        return;
    }
    m_running = false;
    m_done = true;
    emit finished();
}
