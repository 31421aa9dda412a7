/*
 * Gives read-only text widgets an accessible interface that serves both the widget's text and the
 * text interface from content(). The state always reports read-only and never editable, there is
 * never a selection, and the caret exists only as a number in m_cursor. ReadOnlyLineEdit installs
 * the line-edit variant for its class and makes itself read-only.
 */
#include "ui/ReadOnlyText.h"

#include "ui/AccessibleFactory.h"

#include <algorithm>

namespace {

class ReadOnlyLineEditAccessible : public ReadOnlyTextAccessible {
public:
    explicit ReadOnlyLineEditAccessible(QLineEdit* edit)
        : ReadOnlyTextAccessible(edit, QAccessible::EditableText) {}
    // Read on every call, so a reader always gets the box's current text.
    QString content() const override { return static_cast<QLineEdit*>(widget())->text(); }
};

} // namespace

ReadOnlyTextAccessible::ReadOnlyTextAccessible(QWidget* widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role) {}

QString ReadOnlyTextAccessible::text(QAccessible::Text t) const {
    // The value is the whole text.
    if (t == QAccessible::Value)
        return content();
    return QAccessibleWidget::text(t);
}

QAccessible::State ReadOnlyTextAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // Both flags are set after the base state, so they override whatever the base reported.
    state.readOnly = true;
    state.editable = false;
    return state;
}

void* ReadOnlyTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void ReadOnlyTextAccessible::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

void ReadOnlyTextAccessible::setCursorPosition(int position) {
    // Only the stored number moves; the widget's own cursor does not. For example, 50 on a
    // ten-character text becomes 10.
    m_cursor = std::clamp(position, 0, characterCount());
}

QString ReadOnlyTextAccessible::text(int startOffset, int endOffset) const {
    const QString all = content();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    // A negative end means the end of the text. With "abcdef", (2, -1) gives "cdef", and (4, 2)
    // clamps the end up to 4 and gives an empty string.
    endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int ReadOnlyTextAccessible::characterCount() const {
    return int(content().size());
}

QString ReadOnlyTextAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

ReadOnlyLineEdit::ReadOnlyLineEdit(QWidget* parent) : QLineEdit(parent) {
    // Before anything asks for this box's interface.
    installAccessible<ReadOnlyLineEdit, ReadOnlyLineEditAccessible>();
    setReadOnly(true);
}
