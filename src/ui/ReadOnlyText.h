#pragma once

#include <QAccessibleWidget>
#include <QLineEdit>

// A text that a screen reader reads but is told it cannot change: read-only
// and not editable, with a caret of its own for a reader that moves through
// it. Subclasses say what the text is.
class ReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    ReadOnlyTextAccessible(QWidget* widget, QAccessible::Role role);

    virtual QString content() const = 0;

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return m_cursor; }
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    int m_cursor = 0;
};

// A single-line box showing a text the user cannot change; a screen reader
// hears it named by its label and read-only, never editable.
class ReadOnlyLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ReadOnlyLineEdit(QWidget* parent = nullptr);
};
