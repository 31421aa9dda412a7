#include "views/LazyPlainText.h"

#include "text/TextRules.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// The end of the part that starts at `from`: a character, a flag or an
// emoji sequence stays whole.
qsizetype partEnd(const QString& text, qsizetype from) {
    return TextRules::characterBoundary(text, from + LazyPlainText::kPart);
}

} // namespace

LazyPlainText::LazyPlainText(QPlainTextEdit* edit) : QObject(edit), m_edit(edit) {
    // Queued: the bar moves while the edit lays text out, which must not
    // be re-entered.
    QScrollBar* bar = edit->verticalScrollBar();
    auto atEnd = [this, bar] {
        if (bar->value() == bar->maximum() && remaining() > 0)
            showMore();
    };
    connect(bar, &QScrollBar::valueChanged, this, atEnd, Qt::QueuedConnection);
    connect(bar, &QScrollBar::rangeChanged, this, atEnd, Qt::QueuedConnection);
}

LazyPlainText* LazyPlainText::of(const QPlainTextEdit* edit) {
    return edit->findChild<LazyPlainText*>(QString(), Qt::FindDirectChildrenOnly);
}

void LazyPlainText::show(QPlainTextEdit* edit, const QString& text) {
    LazyPlainText* helper = of(edit);
    if (!helper) {
        // Ordinary texts need no helper at all.
        if (text.size() <= kPart) {
            edit->setPlainText(text);
            return;
        }
        helper = new LazyPlainText(edit);
    }
    helper->set(text);
}

void LazyPlainText::set(const QString& text) {
    if (text.size() <= kPart) {
        m_text.clear();
        m_shown = 0;
        m_edit->setPlainText(text);
    } else {
        m_text = text;
        m_shown = partEnd(text, 0);
        m_edit->setPlainText(text.left(m_shown));
    }
    m_characters = m_edit->document()->characterCount();
}

void LazyPlainText::showMore() {
    // Someone else put another text in meanwhile: the rest is not its rest.
    if (m_edit->document()->characterCount() != m_characters) {
        m_text.clear();
        m_shown = 0;
        return;
    }
    if (remaining() <= 0)
        return;
    const qsizetype end = partEnd(m_text, m_shown);
    QTextCursor cursor(m_edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_text.mid(m_shown, end - m_shown));
    m_shown = end;
    m_characters = m_edit->document()->characterCount();
}
