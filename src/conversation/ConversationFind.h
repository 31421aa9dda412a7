#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class ConversationReader;

// Which messages of a conversation hold a text, looked for a slice at a time
// on the window's own thread: between slices the window paints and takes
// keys, so a word that is in none of 100,000 messages never holds it up, and
// the search can be stopped at any moment.
class ConversationFind : public QObject {
    Q_OBJECT
public:
    explicit ConversationFind(ConversationReader& reader, QObject* parent = nullptr);

    // Looks for `needle` in every message, from the first; a search under
    // way stops first.
    void start(const QString& needle);
    // Stops, keeping nothing: what was found is not all there is.
    void stop();

    bool running() const { return m_running; }
    // The search for needle() went through every message.
    bool done() const { return m_done; }
    const QString& needle() const { return m_needle; }
    // The messages holding needle(), in conversation order, once done().
    const std::vector<int>& matches() const { return m_matches; }
    // How far a running search has come, 0 to 100.
    int percent() const;

    // Messages at most in one slice, and the time a slice goes on at most.
    static constexpr int kSliceMessages = 512;
    static constexpr int kSliceMs = 15;

signals:
    void progressed(int percent);
    void finished();

private:
    void step();

    ConversationReader& m_reader;
    QTimer m_timer;
    QString m_needle;
    std::vector<int> m_matches;
    int m_next = 0;
    bool m_running = false;
    bool m_done = false;
};
