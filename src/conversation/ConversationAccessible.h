#pragma once

#include <QAccessibleWidget>
#include <QHash>

class ConversationView;

// What a screen reader finds in a conversation: a list whose items are the
// bubbles in sight, each named by its sender, time and text ("From Ann,
// 3 March 2025 12:30: see you"), the current one focused while the list has
// the keyboard.
class ConversationAccessible : public QAccessibleWidget {
public:
    explicit ConversationAccessible(QWidget* view);
    ~ConversationAccessible() override;

    // Makes every conversation view answer with this interface.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    ConversationView* view() const;
    // The interface of message `message` (an index in the conversation).
    QAccessibleInterface* bubble(int message) const;

private:
    void forget();
    mutable QHash<qint64, QAccessible::Id> m_bubbles; // by message id
};
