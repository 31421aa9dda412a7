#pragma once

#include "ui/ReadOnlyText.h"

class PreviewView;
struct PreparedPage;

// What a screen reader finds in the preview's page area: a document named
// "Page 2 of 5" whose text is the text of the page in sight, in reading order
// (a line per row of the page, its pieces separated by blanks).
class PreviewPageAccessible : public ReadOnlyTextAccessible {
public:
    explicit PreviewPageAccessible(PreviewView* view);

    // Makes every preview's page area answer with this interface.
    static void install();
    static QString pageText(const PreparedPage& page);
    static QString pageName(int current, int count);

    QString content() const override;
    QString text(QAccessible::Text t) const override;
    using ReadOnlyTextAccessible::text;
    QAccessible::State state() const override;
    // The text is all there is to read: the viewport and the scroll bars
    // inside are no objects of their own (the viewport would say it has the
    // focus beside the page).
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

private:
    PreviewView* view() const;
};
