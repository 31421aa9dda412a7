#pragma once

#include <QObject>
#include <QString>

class QPlainTextEdit;

// Fills a read-only text edit with a text that may be megabytes long. A text
// of ordinary length is set whole. A longer one shows its start at once, and
// the next part is added each time the reader scrolls to the end of what is
// shown, so no single step lays out more than a part: laying out a paragraph
// of millions of characters at once would stop the window for minutes.
class LazyPlainText : public QObject {
    Q_OBJECT
public:
    // Texts up to this many characters are set whole; a longer one is shown
    // this many characters at a time.
    static constexpr qsizetype kPart = 16384;

    // Shows `text` in `edit`, in place of what it held.
    static void show(QPlainTextEdit* edit, const QString& text);
    // The helper of `edit`, once it has shown a text.
    static LazyPlainText* of(const QPlainTextEdit* edit);

    // Characters of the text not shown yet.
    qsizetype remaining() const { return m_text.size() - m_shown; }
    // Adds the next part.
    void showMore();

private:
    explicit LazyPlainText(QPlainTextEdit* edit);
    void set(const QString& text);

    QPlainTextEdit* m_edit;
    QString m_text;
    qsizetype m_shown = 0;
    int m_characters = 0; // the document's size as last left, to notice a text put in by others
};
