#pragma once

#include "report/PreparedPage.h"
#include "report/ReportBand.h"

#include <QStringList>

#include <chrono>
#include <vector>

struct ReportDefinition;
class PreparedReport;

// Walks the master band's data source and places one block per row on
// pages. It can run to the end at once (buildAll) or in slices (step), which
// is how the preview keeps its window alive while a big report is made.
class ReportBuilder {
public:
    ReportBuilder(const ReportDefinition& definition, PreparedReport& output);

    const ReportDefinition& definition() const { return m_definition; }

    // Begins a run: the output is cleared and the first page started.
    void start();
    // Makes blocks until `budget` is spent, the report's first page is
    // finished, the data ends or the run was cancelled or failed. A block
    // with a long text, or of many pages, may take several steps. The data
    // source's position is published when the run ends.
    void step(std::chrono::nanoseconds budget);
    void buildAll();
    // Brings the data source's visible position up to the row in hand, as
    // the preview does between steps; an error it raises joins errors().
    void publishPosition();

    // Stops the run at the next step, between two pieces of a long text or
    // two pages of a tall block; the pages made stay.
    void cancel();

    bool isRunning() const { return m_state == State::Running; }
    bool isFinished() const { return m_state == State::Finished; }
    bool wasCancelled() const { return m_cancelled; }
    int blocksMade() const { return m_blocks; }
    // The texts of the errors that stopped the run.
    const QStringList& errors() const { return m_errors; }

private:
    enum class State { Idle, Running, Finished };

    using Deadline = std::chrono::steady_clock::time_point;

    // The block in hand is made and placed over as many steps as its long
    // texts and its pages need: each returns false when `deadline` passed
    // (or a tall block's first page went out) before it was done.
    void startBlock();
    bool makeBlock(Deadline deadline);
    void endPageAbove(const ReportTextObject& o);
    bool placeBlock(Deadline deadline);
    bool placeTallBlock(Deadline deadline);
    void emitObjects(double bandTop, double sliceTop, double sliceBottom);
    double lineSafeBreak(double sliceTop, double wantedBreak) const;
    static void keepPageLines(PreparedObject& prepared, const ReportTextObject& o, double top, double bottom);
    void newPage();
    void finish();

    const ReportDefinition& m_definition;
    PreparedReport& m_output;
    ReportDataSource* m_source = nullptr;
    ReportBand m_band;
    std::vector<int> m_fields;           // data field index per object, -1 for fixed text
    std::vector<quint16> m_designStyles; // style index per designed object
    PreparedPage m_page;
    QRectF m_printable;
    double m_y = 0; // current position below the printable area's top
    int m_blocks = 0;
    bool m_inBlock = false;    // a block is being made or placed
    size_t m_madeObjects = 0;  // objects of that block filled and past their event
    bool m_textFilled = false; // the next object is filled, its event not run yet
    double m_sliceTop = -1;    // where the next page of a tall block starts, or -1
    bool m_cancelled = false;
    bool m_firstPageOut = false;
    State m_state = State::Idle;
    QStringList m_errors;
};
