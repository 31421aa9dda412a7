#include "report/ReportBuilder.h"

#include "report/PreparedReport.h"
#include "report/ReportDataSource.h"
#include "report/ReportDefinition.h"
#include "report/ReportTextLayout.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace {
// Block heights come from sums of decimal unit values; a block that fits
// on paper must not be pushed over by the last bits of a double.
constexpr double kTolerance = 1e-6;
} // namespace

ReportBuilder::ReportBuilder(const ReportDefinition& definition, PreparedReport& output)
    : m_definition(definition), m_output(output) {}

void ReportBuilder::start() {
    m_output.clear();
    m_errors.clear();
    m_blocks = 0;
    m_cancelled = false;
    m_firstPageOut = false;
    m_inBlock = false;
    m_state = State::Running;
    const ReportBand& design = m_definition.masterData;
    m_source = design.dataSource;
    m_printable = m_definition.page.printableUnits();
    m_page = PreparedPage();
    m_page.size = m_definition.page.sizeUnits();
    m_page.margins = m_definition.page.marginsUnits();
    m_y = 0;
    try {
        m_fields.clear();
        m_designStyles.clear();
        for (const ReportTextObject& o : design.objects) {
            int field = -1;
            if (!o.dataField.isEmpty()) {
                if (!m_source)
                    throw std::runtime_error(o.name.toStdString() + ": the band has no data source");
                field = m_source->fieldIndex(o.dataField);
                if (field < 0)
                    throw std::runtime_error(o.name.toStdString() + ": field \"" + o.dataField.toStdString() +
                                             "\" not found");
            }
            m_fields.push_back(field);
            m_designStyles.push_back(m_output.addStyle(o.style));
        }
        if (m_source)
            m_source->first();
    } catch (const std::exception& e) {
        m_errors << QString::fromUtf8(e.what());
        finish();
    }
}

void ReportBuilder::step(std::chrono::nanoseconds budget) {
    if (m_state != State::Running)
        return;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    try {
        while (!m_cancelled && m_source && (m_inBlock || !m_source->eof())) {
            if (!m_inBlock)
                startBlock();
            if (!makeBlock(deadline) || !placeBlock(deadline))
                break;
            m_inBlock = false;
            ++m_blocks;
            m_source->next();
            if (!m_firstPageOut && m_output.pageCount() > 0) {
                m_firstPageOut = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        if (m_cancelled || !m_source || (!m_inBlock && m_source->eof()))
            finish();
    } catch (const std::exception& e) {
        m_errors << QString::fromUtf8(e.what());
        finish();
    } catch (...) {
        m_errors << QStringLiteral("Unknown error");
        finish();
    }
    if (!isRunning())
        publishPosition();
}

void ReportBuilder::publishPosition() {
    if (!m_source)
        return;
    try {
        m_source->publishPosition();
    } catch (const std::exception& e) {
        m_errors << QString::fromUtf8(e.what());
    }
}

void ReportBuilder::buildAll() {
    start();
    while (isRunning())
        step(std::chrono::hours(1));
}

void ReportBuilder::cancel() {
    if (m_state == State::Running)
        m_cancelled = true;
}

void ReportBuilder::startBlock() {
    m_inBlock = true;
    m_madeObjects = 0;
    m_textFilled = false;
    m_sliceTop = -1;
    const ReportBand& design = m_definition.masterData;
    // Every block starts from the band as designed: what the events changed
    // for one row never reaches the next.
    m_band.name = design.name;
    m_band.width = design.width;
    m_band.height = design.height;
    m_band.dataSource = design.dataSource;
    m_band.objects.resize(design.objects.size());
    for (size_t i = 0; i < design.objects.size(); ++i)
        m_band.objects[i] = design.objects[i];
}

bool ReportBuilder::makeBlock(Deadline deadline) {
    for (; m_madeObjects < m_band.objects.size(); ++m_madeObjects) {
        ReportTextObject& o = m_band.objects[m_madeObjects];
        if (!m_textFilled && m_fields[m_madeObjects] >= 0)
            o.text = m_source->displayText(m_fields[m_madeObjects]);
        m_textFilled = true;
        if (o.onAfterData) {
            // A long text is measured in slices before its event runs, so
            // the event finds it measured.
            if (!ReportTextLayout::measure(o.text, o.style, o.geometry.width(), deadline)) {
                endPageAbove(o);
                return false;
            }
            o.onAfterData(o, m_band);
        }
        m_textFilled = false;
    }
    return true;
}

// A block whose band holds a text that already needs more than the space
// left on the page goes below it whatever the rest of the text: the page is
// finished now, so the preview shows it while a long text is still being
// measured. Placing the block then finds itself at the top of a new page,
// where it would have gone anyway.
void ReportBuilder::endPageAbove(const ReportTextObject& o) {
    if (!o.bandHoldsText || m_y <= kTolerance)
        return;
    const int lines = ReportTextLayout::linesMeasured(o.text, o.style, o.geometry.width());
    const double atLeast =
        o.geometry.top() + o.style.gaps.top() + lines * o.style.linePitch() + o.style.gaps.bottom() - 1;
    if (atLeast > m_printable.height() - m_y + kTolerance) {
        newPage();
        m_firstPageOut = true;
    }
}

bool ReportBuilder::placeBlock(Deadline deadline) {
    const double height = m_band.height;
    const double printable = m_printable.height();
    if (height <= printable - m_y + kTolerance) {
        emitObjects(m_y, 0, height);
        m_y += height;
        return true;
    }
    if (height > printable + kTolerance)
        return placeTallBlock(deadline);
    newPage();
    emitObjects(0, 0, height);
    m_y = height;
    return true;
}

// A block taller than the printable height starts on a page of its own and
// runs over as many pages as it needs. Pages break between lines of text,
// never through one. A block of thousands of pages stops between two of
// them when the step's time is up, and after its first page.
bool ReportBuilder::placeTallBlock(Deadline deadline) {
    for (const ReportTextObject& o : m_band.objects) {
        if (!ReportTextLayout::measure(o.text, o.style, o.geometry.width(), deadline))
            return false;
    }
    if (m_sliceTop < 0) {
        if (m_y > kTolerance)
            newPage();
        m_sliceTop = 0;
    }
    const double height = m_band.height;
    const double printable = m_printable.height();
    for (;;) {
        if (height - m_sliceTop <= printable + kTolerance) {
            emitObjects(-m_sliceTop, m_sliceTop, height);
            m_y = height - m_sliceTop;
            m_sliceTop = -1;
            return true;
        }
        const double sliceBottom = lineSafeBreak(m_sliceTop, m_sliceTop + printable);
        emitObjects(-m_sliceTop, m_sliceTop, sliceBottom);
        newPage();
        m_sliceTop = sliceBottom;
        if (!m_firstPageOut || std::chrono::steady_clock::now() >= deadline) {
            m_firstPageOut = true;
            return false;
        }
    }
}

double ReportBuilder::lineSafeBreak(double sliceTop, double wantedBreak) const {
    double cut = wantedBreak;
    for (const ReportTextObject& o : m_band.objects) {
        const double pitch = o.style.linePitch();
        const double firstLineTop = o.geometry.top() + o.style.gaps.top();
        if (pitch <= 0 || wantedBreak <= firstLineTop || wantedBreak >= o.geometry.bottom())
            continue;
        const int lines = ReportTextLayout::lineCount(o.text, o.style, o.geometry.width());
        const int straddling = int(std::floor((wantedBreak - firstLineTop) / pitch));
        if (straddling >= lines)
            continue;
        const double lineTop = firstLineTop + straddling * pitch;
        if (lineTop > sliceTop + kTolerance && lineTop < cut)
            cut = lineTop;
    }
    return cut;
}

// Puts the part [sliceTop, sliceBottom) of the block (band coordinates) on
// the current page, the block's top at `bandTop` below the printable top.
void ReportBuilder::emitObjects(double bandTop, double sliceTop, double sliceBottom) {
    const bool whole = sliceTop <= 0 && sliceBottom >= m_band.height;
    for (size_t i = 0; i < m_band.objects.size(); ++i) {
        const ReportTextObject& o = m_band.objects[i];
        if (o.text.isEmpty())
            continue;
        QRectF box = o.geometry;
        double textOffset = 0;
        if (!whole) {
            const double top = std::max(box.top(), sliceTop);
            const double bottom = std::min(box.bottom(), sliceBottom);
            if (bottom <= top)
                continue;
            // Skip a continuation that holds no line of its own.
            if (top > box.top()) {
                textOffset = top - box.top();
                const int lines = ReportTextLayout::lineCount(o.text, o.style, box.width());
                if (box.top() + o.style.gaps.top() + lines * o.style.linePitch() <= top + kTolerance)
                    continue;
            }
            box.setTop(top);
            box.setBottom(bottom);
        }
        PreparedObject prepared;
        prepared.text = o.text;
        prepared.textOffset = textOffset;
        if (box != o.geometry)
            keepPageLines(prepared, o, box.top(), box.bottom());
        prepared.rect = box.translated(m_printable.left(), m_printable.top() + bandTop);
        prepared.style = o.style == m_definition.masterData.objects[i].style ? m_designStyles[i]
                                                                             : m_output.addStyle(o.style);
        m_page.objects.push_back(std::move(prepared));
    }
}

// An object cut by page breaks shows, for the exports and Find, the lines
// whose top edge lies in [top, bottom) of its box (band coordinates): each
// line on exactly one page, though a line astride a break is drawn on both.
// The page keeps only the lines it draws, so a message of megabytes costs
// each page its own part rather than the whole text again.
void ReportBuilder::keepPageLines(PreparedObject& prepared, const ReportTextObject& o, double top,
                                  double bottom) {
    const double pitch = o.style.linePitch();
    if (pitch <= 0)
        return;
    const int lines = ReportTextLayout::lineCount(o.text, o.style, o.geometry.width());
    const double firstLineTop = o.geometry.top() + o.style.gaps.top();
    const auto lineAt = [&](double y) {
        return std::clamp(int(std::ceil((y - kTolerance - firstLineTop) / pitch)), 0, lines);
    };
    const bool fromStart = top <= o.geometry.top() + kTolerance;
    const bool toEnd = bottom >= o.geometry.bottom() - kTolerance;
    const int first = fromStart ? 0 : lineAt(top);
    const int end = toEnd ? lines : std::max(first, lineAt(bottom));
    const std::vector<ReportTextLayout::LineSpan> spans =
        ReportTextLayout::lineSpans(o.text, o.style, o.geometry.width(), first, std::max(end, first + 1));
    const qsizetype shownStart = fromStart ? 0 : first < lines ? spans.front().start : o.text.size();
    const qsizetype shownEnd = toEnd ? o.text.size() : end > first ? spans.back().end : shownStart;

    // The lines drawing would lay out for this box: those that can show,
    // and one more on either side.
    const double beforeBox = prepared.textOffset - o.style.gaps.top();
    const int firstDrawn = std::max(0, int(beforeBox / pitch) - 1);
    const int endDrawn = int((bottom - top + beforeBox) / pitch) + 2;
    const ReportTextLayout::LinesPart part =
        ReportTextLayout::linesPart(o.text, o.style, o.geometry.width(), firstDrawn, endDrawn);
    const auto inPart = [&](qsizetype at) {
        return std::clamp<qsizetype>(at + part.offset, 0, part.text.size());
    };
    if (firstDrawn > 0)
        prepared.textOffset -= firstDrawn * pitch;
    const qsizetype start = inPart(shownStart);
    const qsizetype endInPart = inPart(shownEnd);
    prepared.shownStart = start;
    prepared.shownEnd = toEnd && endInPart == part.text.size() ? -1 : std::max(start, endInPart);
    prepared.text = part.text;
}

void ReportBuilder::newPage() {
    m_output.appendPage(m_page);
    m_page.objects.clear();
    m_y = 0;
}

void ReportBuilder::finish() {
    if (m_state != State::Running)
        return;
    m_state = State::Finished;
    try {
        // Stopped between two pages of a tall block: the page begun is empty.
        if (!m_inBlock || !m_page.objects.empty() || m_output.pageCount() == 0)
            m_output.appendPage(m_page);
    } catch (const std::exception& e) {
        m_errors << QString::fromUtf8(e.what());
    }
    m_page = PreparedPage();
}
