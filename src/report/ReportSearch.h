#pragma once

#include <QRectF>
#include <QString>

#include <optional>

class PreparedReport;

// Finds a text in the prepared pages, page after page and on each page in
// reading order, and remembers where it found it so that the next search
// goes on from there.
class ReportSearch {
public:
    struct Match {
        int page = 0;
        int object = 0; // index in the page's objects
        qsizetype start = 0;
        qsizetype length = 0; // of the occurrence in the cell's text
        QRectF rect;          // the object's box on its page
    };

    // The next occurrence after the last match, or from the top of
    // `startPage` when there is none yet, the text or case changed, or
    // `fromBeginning` asks for the first page. Nothing when the text does not
    // occur again before the end. Without case sensitivity letters compare
    // under CaseFold's rule, as the message search compares them.
    std::optional<Match> findNext(const PreparedReport& report, const QString& text, Qt::CaseSensitivity cs,
                                  bool fromBeginning, int startPage);

    // Forgets the last match (the pages were replaced).
    void reset() { m_last.reset(); }
    const std::optional<Match>& lastMatch() const { return m_last; }

private:
    std::optional<Match> m_last;
    QString m_text;
    Qt::CaseSensitivity m_cs = Qt::CaseInsensitive;
};
