#include "report/ReportSearch.h"

#include "report/PreparedReport.h"
#include "report/ReportPageCells.h"
#include "text/CaseFold.h"

std::optional<ReportSearch::Match> ReportSearch::findNext(const PreparedReport& report, const QString& text,
                                                          Qt::CaseSensitivity cs, bool fromBeginning,
                                                          int startPage) {
    if (text.isEmpty())
        return std::nullopt;
    const bool goOn = m_last && !fromBeginning && text == m_text && cs == m_cs;
    m_text = text;
    m_cs = cs;
    // Where the search resumes: the page and cell of the last match, just
    // after its first character, so overlapping occurrences are found too.
    int page = goOn ? m_last->page : (fromBeginning ? 0 : std::max(0, startPage));
    int resumeObject = goOn ? m_last->object : -1;
    qsizetype resumeFrom = goOn ? m_last->start + 1 : 0;
    m_last.reset();
    for (; page < report.pageCount(); ++page) {
        const auto prepared = report.page(page);
        bool reached = resumeObject < 0;
        for (const ReportPageCells::Row& row : ReportPageCells::rows(*prepared)) {
            for (const ReportPageCells::Cell& cell : row) {
                qsizetype from = 0;
                if (!reached) {
                    if (cell.object != resumeObject)
                        continue;
                    reached = true;
                    from = resumeFrom;
                }
                // Without the case box, letters compare as the message
                // search compares them, so both find the same words.
                qsizetype length = text.size();
                const qsizetype at = cs == Qt::CaseSensitive
                                         ? cell.text.indexOf(text, from, cs)
                                         : CaseFold::indexOf(cell.text, text, from, &length);
                if (at >= 0) {
                    const PreparedObject& o = prepared->objects[size_t(cell.object)];
                    m_last = Match{page, cell.object, at, length, o.rect};
                    return m_last;
                }
            }
        }
        resumeObject = -1;
    }
    return std::nullopt;
}
