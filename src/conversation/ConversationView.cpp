/*
 * Shows a conversation's messages as hand-painted bubbles in a scroll area whose place is a top
 * message index plus a pixel offset into it. Heights are kept per index, with -1 for unknown.
 * Laid-out bubbles are kept in a cache keyed by message id, so they are made only when painted or
 * measured. Every scroll path adjusts the top and offset, then calls settle(), then
 * syncScrollBar(), then repaints, in that order, so the bar reflects the settled place. Selection,
 * find-current and click targets store message ids rather than indexes, so they survive removals
 * and are looked up again when used.
 */
#include "conversation/ConversationView.h"

#include "conversation/ThumbnailLoader.h"
#include "store/ConversationReader.h"
#include "store/MessageType.h"
#include "text/CaseFold.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// Laid-out bubbles kept: each costs 4 and one more for every 256 characters,
// so a few hundred short ones or a few long ones stay.
constexpr int kItemCacheCost = 1024;
// Pixels per 40 units of wheel angle: a usual notch of 120 units scrolls 120 pixels.
constexpr int kWheelStep = 40;

// Converts an optional milliseconds-since-epoch time to its local calendar date; a missing time
// stays missing.
std::optional<QDate> dayOf(const std::optional<std::int64_t>& ms) {
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms).date();
}

} // namespace

// The width starts at 0, so reset() leaves the view at the top until the first resizeEvent gives a
// width to lay out with. Each ready thumbnail just repaints; bubbles ask for their pictures again
// as they paint.
ConversationView::ConversationView(ConversationReader& reader, ThumbnailLoader* thumbnails, QWidget* parent)
    : QAbstractScrollArea(parent), m_reader(reader), m_thumbnails(thumbnails),
      m_style(ConversationStyle::standard(QApplication::font())) {
    m_items.setMaxCost(kItemCacheCost);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    if (m_thumbnails)
        connect(m_thumbnails, &ThumbnailLoader::ready, viewport(), qOverload<>(&QWidget::update));
    setAccessibleName(QStringLiteral("Messages"));
    reset();
}

ConversationView::~ConversationView() = default;

// Called after the reader reloaded. Every height becomes unknown and every layout is dropped. Top
// and current are clamped into the new count, and current becomes -1 when the conversation is
// empty. The selection is dropped because its id may be gone.
void ConversationView::reset() {
    m_heights.assign(size_t(m_reader.count()), -1);
    m_items.clear();
    m_top = std::clamp(m_top, 0, std::max(0, m_reader.count() - 1));
    m_topOffset = 0;
    // The count is tested first so that clamp is never given an upper bound below its lower one.
    m_current = m_reader.count() ? std::clamp(m_current, 0, m_reader.count() - 1) : -1;
    m_selectionId = -1;
    settle();
    syncScrollBar();
    viewport()->update();
}

// Needed on a width change: every height and layout made at the old width no longer holds.
void ConversationView::dropLayouts() {
    std::fill(m_heights.begin(), m_heights.end(), -1);
    m_items.clear();
}

// Gives the date heading only to the first message of a day. If messages 4 and 5 share a date,
// message 5 gets an empty text. A message after an undated one gets its date, because the missing
// previous date never equals a present one. An undated message gets none.
QString ConversationView::dayTextFor(int index) const {
    const std::optional<QDate> day = dayOf(m_reader.dateAt(index));
    if (!day)
        return {};
    if (index > 0 && dayOf(m_reader.dateAt(index - 1)) == day)
        return {};
    return QLocale::system().toString(*day, QLocale::LongFormat);
}

// Returns the cached bubble or builds it from the reader at the current width, recording its
// height as a side effect. The returned reference is only good until the next item() call, since a
// later insert may evict it.
ConversationView::Item& ConversationView::item(int index) const {
    const std::int64_t id = m_reader.idAt(index);
    if (Item* cached = m_items.object(id))
        return *cached;
    auto* made = new Item;
    const std::shared_ptr<const ConversationMessage> message = m_reader.message(index);
    made->content = BubbleContent::of(*message, dayTextFor(index));
    made->layout = layoutBubble(made->content, m_width, m_style);
    m_heights[size_t(index)] = made->layout.height;
    // A bubble shows kBubbleShownChars at most, so every one fits in the cache.
    const int cost = 4 + int(made->layout.shownText.size() / 256);
    m_items.insert(id, made, cost);
    return *made;
}

const BubbleLayout& ConversationView::layoutAt(int index) const {
    return item(index).layout;
}

const BubbleContent& ConversationView::contentAt(int index) const {
    return item(index).content;
}

// Lays the message out on first use, which also fills m_heights, so later calls are a vector read.
// The index must be in range.
int ConversationView::heightOf(int index) const {
    const int known = m_heights[size_t(index)];
    return known >= 0 ? known : item(index).layout.height;
}

// Example: viewport 600, top is the last message, 200 high, offset 0. The 400 missing pixels step
// back one message of 300, leaving 100 missing. Then they step into one of 250 with offset 150, so
// -150 + 250 + 300 + 200 = 600. Without a width, heights cannot be made, so the place resets to
// the start.
void ConversationView::settle() {
    const int count = m_reader.count();
    if (count == 0 || m_width <= 0) {
        m_top = 0;
        m_topOffset = 0;
        return;
    }
    m_top = std::clamp(m_top, 0, count - 1);
    const int view = viewport()->height();
    // Room below the top message's visible part, up to a viewport.
    int filled = -m_topOffset;
    for (int i = m_top; i < count && filled < view; ++i)
        filled += heightOf(i);
    if (filled >= view)
        return;
    // Too little below: back up until the viewport is full or the start is reached.
    int missing = view - filled;
    while (missing > 0) {
        if (m_topOffset >= missing) {
            m_topOffset -= missing;
            missing = 0;
        } else if (m_top > 0) {
            missing -= m_topOffset;
            --m_top;
            m_topOffset = heightOf(m_top);
        } else {
            m_topOffset = 0;
            break;
        }
    }
}

// The range and value count messages; the page step is how many more messages are in sight than
// the top one, at least 1. m_syncing makes the scrollContentsBy call caused by setValue return at
// once, so the pixel offset is not thrown away.
void ConversationView::syncScrollBar() {
    m_syncing = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, m_reader.count() - 1));
    bar->setPageStep(std::max(1, lastVisible() - m_top));
    bar->setSingleStep(1);
    // At the end the bar stands at its end, whatever message is at the top.
    bar->setValue(lastVisible() >= m_reader.count() - 1 && m_top > 0 ? bar->maximum() : m_top);
    m_syncing = false;
}

// Dragging or clicking the bar puts that message at the top with no offset. settle() then pulls
// back when the end would leave the viewport short.
void ConversationView::scrollContentsBy(int, int) {
    if (m_syncing)
        return;
    // The user moved the bar: it counts messages.
    m_top = verticalScrollBar()->value();
    m_topOffset = 0;
    settle();
    if (m_thumbnails)
        m_thumbnails->dropQueued();
    syncScrollBar();
    viewport()->update();
}

// Example: top 5, offset 10, dy -30 gives offset -20. The view then steps back to message 4 (100
// high), ending at offset 80. Going down, offset 10 plus dy 250 gives 260. With message 5 at 100
// and message 6 at 120, that becomes top 7, offset 40.
void ConversationView::scrollByPixels(int dy) {
    const int count = m_reader.count();
    if (count == 0)
        return;
    // Pictures asked for but scrolled past are not made; those still in
    // sight are asked for again as they are painted.
    if (m_thumbnails)
        m_thumbnails->dropQueued();
    m_topOffset += dy;
    while (m_topOffset < 0 && m_top > 0) {
        --m_top;
        m_topOffset += heightOf(m_top);
    }
    if (m_topOffset < 0)
        m_topOffset = 0;
    // The last message is never stepped past, so its offset may exceed its height until settle()
    // pulls it back.
    while (m_top < count - 1 && m_topOffset >= heightOf(m_top)) {
        m_topOffset -= heightOf(m_top);
        ++m_top;
    }
    settle();
    syncScrollBar();
    viewport()->update();
}

void ConversationView::scrollToStart() {
    m_top = 0;
    m_topOffset = 0;
    settle();
    syncScrollBar();
    viewport()->update();
}

void ConversationView::scrollToEnd() {
    if (m_reader.count() == 0)
        return;
    m_top = m_reader.count() - 1;
    // The end of a last message taller than the window, where its "Show all" is.
    m_topOffset = m_width > 0 ? std::max(0, heightOf(m_top) - viewport()->height()) : 0;
    settle();
    syncScrollBar();
    viewport()->update();
}

// A message wholly in sight stays put. One that starts in sight, runs past the bottom and fits is
// scrolled up by its overflow: a bottom at 650 in a 600 viewport scrolls by 51. Otherwise,
// including when it is above, out of sight or taller than the viewport, it becomes the top
// message.
void ConversationView::scrollToIndex(int index) {
    if (index < 0 || index >= m_reader.count())
        return;
    const QRect rect = itemRect(index);
    if (!rect.isEmpty() && rect.top() >= 0 && rect.bottom() < viewport()->height())
        return;
    if (!rect.isEmpty() && rect.bottom() >= viewport()->height() && rect.height() <= viewport()->height()) {
        scrollByPixels(rect.bottom() - viewport()->height() + 1);
        return;
    }
    m_top = index;
    m_topOffset = 0;
    settle();
    syncScrollBar();
    viewport()->update();
}

// Walks down from the top adding heights until the viewport's bottom is reached. A message ending
// exactly on the bottom counts. When the messages run out first, the result is the last message.
int ConversationView::lastVisible() const {
    const int count = m_reader.count();
    if (count == 0)
        return -1;
    int y = -m_topOffset;
    int i = m_top;
    for (; i < count; ++i) {
        y += heightOf(i);
        if (y >= viewport()->height())
            break;
    }
    return std::min(i, count - 1);
}

// Stops as soon as the walk passes the viewport's bottom, so the cost stays bounded by what is in
// sight. Messages above the top give an empty rectangle too.
QRect ConversationView::itemRect(int index) const {
    if (index < m_top || index >= m_reader.count())
        return {};
    int y = -m_topOffset;
    for (int i = m_top; i < index; ++i) {
        y += heightOf(i);
        if (y >= viewport()->height())
            return {};
    }
    return QRect(0, y, m_width, heightOf(index));
}

// Only messages in sight are tried. The local point keeps x and makes y relative to the bubble's
// top; nothing under the point gives -1.
int ConversationView::indexAt(const QPoint& point, QPoint* local) const {
    int y = -m_topOffset;
    for (int i = m_top; i < m_reader.count() && y < viewport()->height(); ++i) {
        const int h = heightOf(i);
        if (point.y() >= y && point.y() < y + h) {
            if (local)
                *local = point - QPoint(0, y);
            return i;
        }
        y += h;
    }
    return -1;
}

void ConversationView::setCurrentIndex(int index) {
    makeCurrent(index, true);
}

// Repaints even when unchanged; only a change emits and tells a screen reader. The accessible
// child is counted from the top message in sight.
void ConversationView::makeCurrent(int index, bool scroll) {
    if (m_reader.count() == 0)
        return;
    index = std::clamp(index, 0, m_reader.count() - 1);
    const bool changed = index != m_current;
    m_current = index;
    if (scroll)
        scrollToIndex(index);
    viewport()->update();
    if (changed) {
        emit currentChanged(index);
        // A screen reader follows the keyboard to the new bubble.
        if (QAccessible::isActive() && hasFocus()) {
            QAccessibleEvent event(this, QAccessible::Focus);
            event.setChild(index - m_top);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Marks are found as bubbles paint, so nothing is laid out again here.
void ConversationView::setFindText(const QString& text) {
    m_find = text;
    viewport()->update();
}

// Kept as an id so later removals do not move it to another message. The scroll goes to the first
// mark's line, and only while the message has an on-screen rectangle.
void ConversationView::setFindCurrent(int index) {
    m_findCurrentId = index >= 0 && index < m_reader.count() ? m_reader.idAt(index) : -1;
    if (m_findCurrentId >= 0) {
        const std::vector<std::pair<int, int>> marks = findMarks(index);
        if (!marks.empty())
            scrollToText(index, marks.front().first);
    }
    viewport()->update();
}

int ConversationView::findCurrent() const {
    return m_findCurrentId >= 0 ? m_reader.indexOfId(m_findCurrentId) : -1;
}

// Each pair is (start, length) in the shown text, taking the length CaseFold reports rather than
// the needle's size. Searching on after each match keeps marks from overlapping: "aa" in "aaa"
// marks only 0..2. The step of at least 1 keeps a zero-length match from looping forever.
std::vector<std::pair<int, int>> ConversationView::findMarks(int index) const {
    std::vector<std::pair<int, int>> marks;
    if (m_find.isEmpty())
        return marks;
    const QString& text = item(index).layout.shownText;
    qsizetype at = 0;
    qsizetype length = 0;
    while ((at = CaseFold::indexOf(text, m_find, at, &length)) >= 0) {
        marks.emplace_back(int(at), int(length));
        at += std::max<qsizetype>(1, length);
    }
    return marks;
}

// The paragraph's end is inclusive, so a position just after its last character still finds its
// last line. A line above the viewport is scrolled down to, and one below is scrolled up to.
// Either way it gets one font line of room beyond the edge. Nothing happens when the message has
// no on-screen rectangle.
void ConversationView::scrollToText(int index, int position) {
    const BubbleLayout& layout = item(index).layout;
    for (const BubbleLayout::Paragraph& paragraph : layout.paragraphs) {
        const QTextLayout& text = *paragraph.layout;
        if (position < paragraph.start || position > paragraph.start + text.text().size())
            continue;
        const QTextLine line = text.lineForTextPosition(position - paragraph.start);
        const QRect rect = itemRect(index);
        if (!line.isValid() || rect.isEmpty())
            return;
        const int top = rect.top() + layout.text.top() + int(text.position().y() + line.y());
        const int bottom = top + int(std::ceil(line.height()));
        const int room = QFontMetrics(m_style.font).height();
        if (top < 0)
            scrollByPixels(top - room);
        else if (bottom > viewport()->height())
            scrollByPixels(bottom - viewport()->height() + room);
        return;
    }
}

// Only that message's layout and height are forgotten; the count is taken as unchanged.
void ConversationView::messageChanged(int index) {
    if (index < 0 || index >= m_reader.count())
        return;
    m_items.remove(m_reader.idAt(index));
    m_heights[size_t(index)] = -1;
    settle();
    syncScrollBar();
    viewport()->update();
}

// Expects the reader to already lack the message while m_heights still holds the old count. That
// is why m_heights is erased first and the following index is looked up in the reader. Example:
// current 7 with message 3 removed becomes 6. A removed top that was the last message moves up
// one.
void ConversationView::messageRemoved(int index) {
    if (index < 0 || index >= int(m_heights.size()))
        return;
    m_heights.erase(m_heights.begin() + index);
    // The next message may now start a day.
    if (index < m_reader.count()) {
        m_items.remove(m_reader.idAt(index));
        m_heights[size_t(index)] = -1;
    }
    if (m_top > index || (m_top == index && m_top >= m_reader.count())) {
        m_top = std::max(0, m_top - 1);
        m_topOffset = 0;
    }
    if (m_current > index || m_current >= m_reader.count())
        m_current = std::max(m_reader.count() ? 0 : -1, m_current - 1);
    m_selectionId = -1;
    settle();
    syncScrollBar();
    viewport()->update();
}

// Only a change of width drops layouts; a change of height just settles the place and the bar.
void ConversationView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int width = viewport()->width();
    if (width != m_width) {
        m_width = width;
        dropLayouts();
    }
    settle();
    syncScrollBar();
}

// Bubbles are painted downward from the top one at its negative offset until one starts below the
// viewport. The current outline shows only with focus. A selection is handed over as an ordered
// range and only to the bubble holding it.
void ConversationView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_style.background);
    if (m_width <= 0)
        return;
    const int count = m_reader.count();
    if (count == 0) {
        painter.setPen(m_style.muted);
        painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("No messages"));
        return;
    }
    BubblePaintState state;
    if (m_thumbnails)
        state.picture = [this](std::int64_t id) { return m_thumbnails->thumbnail(id); };
    int y = -m_topOffset;
    for (int i = m_top; i < count && y < viewport()->height(); ++i) {
        const Item& it = item(i);
        state.current = i == m_current && hasFocus();
        state.highlights = findMarks(i);
        state.highlightsCurrent = m_findCurrentId >= 0 && m_reader.idAt(i) == m_findCurrentId;
        const bool selected = m_selectionId == m_reader.idAt(i);
        state.selectionStart = selected ? std::min(m_selectionAnchor, m_selectionEnd) : -1;
        state.selectionEnd = selected ? std::max(m_selectionAnchor, m_selectionEnd) : -1;
        paintBubble(painter, QPoint(0, y), it.layout, it.content, m_style, state);
        y += it.layout.height;
    }
}

// A page is the viewport less two lines, at least 20: 600 high with 20-pixel lines gives 560. When
// paging leaves the current message out of sight, the current one follows. It goes to the top
// message, or after PageDown at the very end to the last one.
void ConversationView::keyPressEvent(QKeyEvent* event) {
    const int page = std::max(20, viewport()->height() - QFontMetrics(m_style.font).height() * 2);
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        scrollToStart();
        setCurrentIndex(0);
        return;
    case Qt::Key_End:
        scrollToEnd();
        setCurrentIndex(m_reader.count() - 1);
        return;
    case Qt::Key_PageDown:
        scrollByPixels(page);
        if (m_current < m_top || m_current > lastVisible())
            setCurrentIndex(lastVisible() >= m_reader.count() - 1 ? lastVisible() : m_top);
        return;
    case Qt::Key_PageUp:
        scrollByPixels(-page);
        if (m_current < m_top || m_current > lastVisible())
            setCurrentIndex(m_top);
        return;
    case Qt::Key_Down:
        setCurrentIndex(m_current + 1);
        return;
    case Qt::Key_Up:
        setCurrentIndex(m_current - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The keyboard's way to the whole of a long text.
        if (m_current >= 0 && !item(m_current).layout.showAll.isEmpty()) {
            emit showAllRequested(m_current);
            return;
        }
        break;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void ConversationView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas, as touchpads give, are used as they are. Positive deltas mean up, so both are
    // negated.
    const int dy = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() * kWheelStep / 40;
    scrollByPixels(dy);
    event->accept();
}

// Only a left press on a bubble acts; a left press elsewhere forgets the pressed target. The
// selection starts empty at the text position under the pointer. Off text there is no selection,
// and a drag selects nothing.
void ConversationView::mousePressEvent(QMouseEvent* event) {
    QPoint local;
    const int index = indexAt(event->position().toPoint(), &local);
    if (index < 0 || event->button() != Qt::LeftButton) {
        if (event->button() == Qt::LeftButton)
            m_pressed = {};
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // The bubble under the pointer stays where it is: scrolling it into
    // sight now would put something else under the button's release.
    makeCurrent(index, false);
    m_pressed = targetAt(event->position().toPoint());
    const BubbleLayout& layout = item(index).layout;
    const int position = layout.textPositionAt(local);
    m_selectionId = position >= 0 ? m_reader.idAt(index) : -1;
    m_selectionAnchor = m_selectionEnd = position;
    m_selecting = position >= 0;
    viewport()->update();
}

// A drag extends the selection only while it stays over the message it began in. The cursor shows
// a hand over anything clickable and a text beam over the text.
void ConversationView::mouseMoveEvent(QMouseEvent* event) {
    QPoint local;
    const int index = indexAt(event->position().toPoint(), &local);
    const BubbleLayout* layout = index >= 0 ? &item(index).layout : nullptr;
    if (m_selecting && index >= 0 && m_reader.idAt(index) == m_selectionId) {
        const int position = layout->textPositionAt(local);
        if (position >= 0 && position != m_selectionEnd) {
            m_selectionEnd = position;
            viewport()->update();
        }
    }
    const bool pointing = layout && (layout->linkAt(local) || layout->attachmentAt(local) >= 0 ||
                                     layout->showAll.contains(local));
    viewport()->setCursor(pointing
                              ? Qt::PointingHandCursor
                              : (layout && layout->text.contains(local) ? Qt::IBeamCursor : Qt::ArrowCursor));
}

// A drag that selected something copies it to the selection clipboard on platforms that have one,
// and activates nothing. A click acts only when release and press hit the same message, kind and
// link or attachment.
void ConversationView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const bool dragged = m_selecting && m_selectionAnchor != m_selectionEnd;
    m_selecting = false;
    const Target pressed = std::exchange(m_pressed, Target{});
    if (dragged) {
        if (QClipboard* clipboard = QApplication::clipboard(); clipboard && clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
        return;
    }
    const Target target = targetAt(event->position().toPoint());
    if (target.kind != Target::Kind::None && target == pressed)
        activate(target);
}

// A link wins over an attachment, which wins over "Show all"; a point on none gives kind None with
// the message's id.
ConversationView::Target ConversationView::targetAt(const QPoint& point) const {
    QPoint local;
    const int index = indexAt(point, &local);
    if (index < 0)
        return {};
    const Item& it = item(index);
    Target target;
    target.id = m_reader.idAt(index);
    if (const BubbleLink* link = it.layout.linkAt(local)) {
        target.kind = Target::Kind::Link;
        target.which = link->start;
    } else if (const int attachment = it.layout.attachmentAt(local);
               attachment >= 0 && attachment < int(it.content.attachments.size())) {
        target.kind = Target::Kind::Attachment;
        target.which = attachment;
    } else if (it.layout.showAll.contains(local)) {
        target.kind = Target::Kind::ShowAll;
    }
    return target;
}

// The message is found again by id, since it may have moved or gone since the press.
void ConversationView::activate(const Target& target) {
    const int index = m_reader.indexOfId(target.id);
    if (index < 0)
        return;
    const Item& it = item(index);
    switch (target.kind) {
    case Target::Kind::Link:
        for (const BubbleLink& link : it.layout.links) {
            if (link.start == target.which) {
                emit linkActivated(link.url);
                return;
            }
        }
        return;
    case Target::Kind::Attachment:
        if (target.which < int(it.content.attachments.size())) {
            const BubbleContent::Attachment& a = it.content.attachments[size_t(target.which)];
            emit attachmentActivated(index, a.partId, a.picture);
        }
        return;
    case Target::Kind::ShowAll:
        emit showAllRequested(index);
        return;
    case Target::Kind::None:
        return;
    }
}

// Example: a double click at position 8 of "hello world" finds the previous boundary 6 and the
// next 11, selecting "world". A position already at a word start is kept as the start.
void ConversationView::mouseDoubleClickEvent(QMouseEvent* event) {
    QPoint local;
    const int index = indexAt(event->position().toPoint(), &local);
    if (index < 0)
        return;
    const BubbleLayout& layout = item(index).layout;
    const int position = layout.textPositionAt(local);
    if (position < 0)
        return;
    // The word under the pointer.
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, layout.shownText);
    words.setPosition(position);
    const qsizetype start =
        words.boundaryReasons() & QTextBoundaryFinder::StartOfItem ? position : words.toPreviousBoundary();
    words.setPosition(position);
    const qsizetype end = words.toNextBoundary();
    if (start < 0 || end < 0)
        return;
    m_selectionId = m_reader.idAt(index);
    m_selectionAnchor = int(start);
    m_selectionEnd = int(end);
    viewport()->update();
}

// With no selection, the current message's whole body is given, which may be longer than the shown
// text. With neither a selection nor a current message, the result is empty.
QString ConversationView::selectedText() const {
    if (m_selectionId >= 0 && m_selectionAnchor != m_selectionEnd) {
        const int index = m_reader.indexOfId(m_selectionId);
        if (index >= 0) {
            const QString& text = item(index).layout.shownText;
            const int from = std::min(m_selectionAnchor, m_selectionEnd);
            const int to = std::max(m_selectionAnchor, m_selectionEnd);
            return text.mid(from, to - from);
        }
    }
    if (m_current < 0)
        return {};
    return m_reader.message(m_current)->body;
}

void ConversationView::copy() {
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(selectedText());
}

// From the keyboard, the local point (-1, -1) hits no link, and the menu opens at the centre of
// the bubble's visible part. "Show all" keeps the id and looks up the index only when chosen.
void ConversationView::contextMenuEvent(QContextMenuEvent* event) {
    QPoint local;
    int index = -1;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu is about the current message, shown beside it.
        index = m_current;
        local = QPoint(-1, -1);
        const QRect rect = itemRect(index);
        if (!rect.isEmpty()) {
            const QRect bubble = layoutAt(index).bubble.translated(rect.topLeft()) & viewport()->rect();
            at = viewport()->mapToGlobal(bubble.center());
        }
    } else {
        index = indexAt(event->pos(), &local);
        // Made current where it stands, as a left click does.
        if (index >= 0 && (m_selectionId != m_reader.idAt(index) || m_selectionAnchor == m_selectionEnd))
            makeCurrent(index, false);
    }
    QMenu menu(this);
    menu.addAction(QStringLiteral("&Copy"), this, [this] { copy(); });
    if (index >= 0) {
        const BubbleLayout& layout = item(index).layout;
        if (const BubbleLink* link = layout.linkAt(local)) {
            const QUrl url = link->url;
            menu.addAction(QStringLiteral("Copy &link"), this, [url] {
                if (QClipboard* clipboard = QApplication::clipboard())
                    clipboard->setText(url.toString());
            });
        }
        if (!layout.showAll.isEmpty()) {
            const std::int64_t id = m_reader.idAt(index);
            menu.addAction(QStringLiteral("Show &all"), this, [this, id] {
                if (const int shown = m_reader.indexOfId(id); shown >= 0)
                    emit showAllRequested(shown);
            });
        }
    }
    menu.exec(at);
}

bool ConversationView::viewportEvent(QEvent* event) {
    // Repaints on focus changes because the current bubble's outline is painted only while
    // focused.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        viewport()->update();
    if (event->type() == QEvent::ToolTip) {
        // An attachment's whole name and size, which its chip may cut.
        const auto* help = static_cast<QHelpEvent*>(event);
        const Target target = targetAt(help->pos());
        if (target.kind == Target::Kind::Attachment) {
            const int index = m_reader.indexOfId(target.id);
            const QRect rect =
                layoutAt(index).attachments[size_t(target.which)].translated(itemRect(index).topLeft());
            QToolTip::showText(help->globalPos(), contentAt(index).attachments[size_t(target.which)].label,
                               viewport(), rect);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        // Tooltips are always taken here. Outside an attachment, any shown tooltip is hidden and
        // the event is marked ignored.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Built as "who, when: text", then each attachment in brackets, then unsent, edited, note and
// reactions. For example: "From sender, long date: hi [picture name] (Edited)". The content's
// marker, when present, replaces who. A message without a date uses its date text.
QString ConversationView::accessibleText(int index) const {
    if (index < 0 || index >= m_reader.count())
        return {};
    const std::shared_ptr<const ConversationMessage> message = m_reader.message(index);
    QString who;
    if (message->type == MessageType::Received)
        who = message->senderName.isEmpty() ? QStringLiteral("Received")
                                            : QStringLiteral("From ") + message->senderName;
    else
        who = QStringLiteral("Sent");
    const BubbleContent& content = item(index).content;
    if (!content.marker().isEmpty())
        who = content.marker();
    QString when = message->date ? QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(*message->date),
                                                              QLocale::LongFormat)
                                 : message->dateText;
    QString text = who + QStringLiteral(", ") + when + QStringLiteral(": ") + item(index).layout.shownText;
    for (const BubbleContent::Attachment& attachment : content.attachments)
        text += QStringLiteral(" [") + (attachment.picture ? QStringLiteral("picture ") : QString()) +
                attachment.label + QLatin1Char(']');
    if (content.unsent)
        text += unsentText();
    if (content.edited)
        text += QStringLiteral(" (Edited)");
    if (!content.note.isEmpty())
        text += QStringLiteral(" (") + content.note + QLatin1Char(')');
    for (const BubbleContent::Reaction& reaction : content.reactions)
        text += QStringLiteral(". ") + reaction.description();
    return text;
}
