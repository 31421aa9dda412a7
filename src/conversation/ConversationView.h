#pragma once

#include "output/ConversationLayout.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

class ConversationReader;
class ThumbnailLoader;

// The messages of a conversation as bubbles, painted by hand: only the
// bubbles in sight are read, laid out and painted, and each one's height is
// kept once known, so a conversation of 100,000 messages scrolls as one of
// ten does. The scroll bar counts messages; the place on the screen is the
// message at the top and how much of it is scrolled out of sight.
class ConversationView : public QAbstractScrollArea {
    Q_OBJECT
public:
    ConversationView(ConversationReader& reader, ThumbnailLoader* thumbnails, QWidget* parent = nullptr);
    ~ConversationView() override;

    ConversationReader& reader() const { return m_reader; }
    const ConversationStyle& style() const { return m_style; }

    // The message with the keyboard focus; -1 when the conversation is empty.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // Scrolls so that message `index` is in sight (at the top when it was not).
    void scrollToIndex(int index);
    void scrollToStart();
    void scrollToEnd();
    // Scrolls by a number of pixels, down when positive.
    void scrollByPixels(int dy);
    // The first message at least partly in sight, and the last.
    int firstVisible() const { return m_top; }
    int lastVisible() const;
    // Where message `index` is drawn in the viewport, or an empty rectangle
    // when it is not in sight.
    QRect itemRect(int index) const;

    // The text the find marks in every bubble; empty for none.
    void setFindText(const QString& text);
    // The message the find moved to, whose marks stand out from the others
    // and whose first one is brought into sight; -1 for none.
    void setFindCurrent(int index);
    int findCurrent() const;

    // Follow the file after a change made elsewhere.
    void messageChanged(int index);
    void messageRemoved(int index);
    void reset(); // everything was read again

    // The selected text, or the current message's text when none is selected.
    QString selectedText() const;
    void copy();

    // What a screen reader is told about message `index`: who, when, what.
    QString accessibleText(int index) const;

    // The laid-out bubble of message `index` at the present width.
    const BubbleLayout& layoutAt(int index) const;
    const BubbleContent& contentAt(int index) const;

signals:
    void linkActivated(const QUrl& url);
    void attachmentActivated(int index, std::int64_t partId, bool picture);
    void showAllRequested(int index);
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Item {
        BubbleContent content;
        BubbleLayout layout;
    };
    Item& item(int index) const;
    int heightOf(int index) const;
    QString dayTextFor(int index) const;
    // Keeps the last message's bottom at the viewport's bottom at most.
    void settle();
    void syncScrollBar();
    // The message under a viewport point and the point relative to it.
    int indexAt(const QPoint& point, QPoint* local) const;
    void dropLayouts();
    // The places in message `index`'s shown text that hold the find's text.
    std::vector<std::pair<int, int>> findMarks(int index) const;
    // Scrolls the line holding `position` of message `index`'s shown text into sight.
    void scrollToText(int index, int position);
    // Makes `index` current; with `scroll`, puts it in sight first.
    void makeCurrent(int index, bool scroll);
    // What a click at a viewport point acts on.
    struct Target {
        std::int64_t id = -1; // the message; -1 for none
        enum class Kind { None, Link, Attachment, ShowAll } kind = Kind::None;
        int which = -1; // the link's start, or the attachment's place
        bool operator==(const Target&) const = default;
    };
    Target targetAt(const QPoint& point) const;
    void activate(const Target& target);

    ConversationReader& m_reader;
    ThumbnailLoader* m_thumbnails;
    ConversationStyle m_style;
    int m_width = 0;
    mutable std::vector<int> m_heights; // -1 until known
    mutable QCache<std::int64_t, Item> m_items;
    int m_top = 0;
    int m_topOffset = 0;
    int m_current = -1;
    bool m_syncing = false;
    QString m_find;
    std::int64_t m_findCurrentId = -1;

    // The selection: inside one message's text.
    std::int64_t m_selectionId = -1;
    int m_selectionAnchor = -1;
    int m_selectionEnd = -1;
    bool m_selecting = false;
    // What the left button went down on: a click acts only when it comes up there too.
    Target m_pressed;
};
