/*
 * Gives a screen reader the conversation view as a list whose children are only the messages in
 * sight. Each bubble is a small interface that holds the message's id and finds its index again
 * through the reader on every call, so it follows the message as rows come and go. Once the
 * message is gone or the view is destroyed, it reports itself invalid. Bubbles are registered with
 * Qt's accessibility cache and kept in m_bubbles by id, so asking for the same message again
 * returns the same interface until forget() deletes them all.
 */
#include "conversation/ConversationAccessible.h"

#include "conversation/ConversationView.h"
#include "store/ConversationReader.h"
#include "ui/AccessibleFactory.h"

#include <QPointer>

namespace {

// One bubble: a list item named by what it says.
class BubbleAccessible : public QAccessibleInterface {
public:
    BubbleAccessible(ConversationView* view, qint64 id) : m_view(view), m_id(id) {}

    // Invalid once the view is gone (the QPointer is then null) or once the reader no longer has
    // the message's id.
    bool isValid() const override { return m_view && index() >= 0; }
    QObject* object() const override { return nullptr; }
    // A bubble is not a QObject, so it gives the window of the view that draws it.
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!m_view || index() < 0)
            return {};
        if (t == QAccessible::Name)
            return m_view->accessibleText(index());
        // A long text is heard only as far as it shows; say how to reach the rest.
        if (t == QAccessible::Description && !m_view->layoutAt(index()).showAll.isEmpty())
            return QStringLiteral("Shortened: Enter shows all of it");
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!m_view)
            return {};
        // itemRect is in viewport coordinates; the rectangle is moved to screen coordinates, the
        // ones a screen reader asks about.
        const QRect r = m_view->itemRect(index());
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.focusable = true;
        s.selectable = true;
        s.readOnly = true;
        if (m_view && m_view->currentIndex() == index()) {
            s.selected = true;
            s.focused = m_view->hasFocus();
        }
        // An empty item rectangle marks the message as not drawn.
        if (m_view && m_view->itemRect(index()).isEmpty())
            s.invisible = true;
        return s;
    }

    qint64 id() const { return m_id; }

private:
    // -1 when the view is gone or the id is not found.
    int index() const { return m_view ? m_view->reader().indexOfId(m_id) : -1; }
    QPointer<ConversationView> m_view;
    qint64 m_id;
};

} // namespace

ConversationAccessible::ConversationAccessible(QWidget* view) : QAccessibleWidget(view, QAccessible::List) {}

ConversationAccessible::~ConversationAccessible() {
    // The interfaces this list registered are deleted with it, so none outlives the view they
    // point to.
    forget();
}

void ConversationAccessible::install() {
    installAccessible<ConversationView, ConversationAccessible>();
}

ConversationView* ConversationAccessible::view() const {
    return static_cast<ConversationView*>(widget());
}

void ConversationAccessible::forget() {
    for (const QAccessible::Id id : std::as_const(m_bubbles))
        QAccessible::deleteAccessibleInterface(id);
    m_bubbles.clear();
}

QAccessibleInterface* ConversationAccessible::bubble(int message) const {
    ConversationView* v = view();
    // A focus with no current message (-1), or any index past the end, gives no interface.
    if (message < 0 || message >= v->reader().count())
        return nullptr;
    const qint64 id = v->reader().idAt(message);
    if (const auto found = m_bubbles.constFind(id); found != m_bubbles.constEnd())
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*found))
            return iface;
    // Bubbles scrolled far away are let go.
    if (m_bubbles.size() > 512)
        const_cast<ConversationAccessible*>(this)->forget();
    auto* iface = new BubbleAccessible(v, id);
    m_bubbles.insert(id, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

int ConversationAccessible::childCount() const {
    ConversationView* v = view();
    if (v->reader().count() == 0)
        return 0;
    // With the first and last messages in sight at 10 and 14, 5 children.
    return v->lastVisible() - v->firstVisible() + 1;
}

QAccessibleInterface* ConversationAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    // Child 0 is the first message in sight, not the first of the conversation.
    return bubble(view()->firstVisible() + index);
}

int ConversationAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* b = dynamic_cast<const BubbleAccessible*>(child);
    if (!b)
        return -1;
    const int message = view()->reader().indexOfId(b->id());
    const int index = message - view()->firstVisible();
    // A bubble for a message scrolled out of sight has no place among the children, so -1.
    return index >= 0 && index < childCount() ? index : -1;
}

QAccessibleInterface* ConversationAccessible::focusChild() const {
    if (!view()->hasFocus())
        return nullptr;
    return bubble(view()->currentIndex());
}

QAccessibleInterface* ConversationAccessible::childAt(int x, int y) const {
    // The screen point is compared against each visible bubble's screen rectangle, checked in
    // order from the first in sight.
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface* c = child(i);
        if (c && c->rect().contains(x, y))
            return c;
    }
    return nullptr;
}
