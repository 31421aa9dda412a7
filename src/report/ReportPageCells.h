#pragma once

#include <QString>

#include <vector>

struct PreparedPage;

// A prepared page read as a table, the way the exports see it: objects whose
// top edges lie together make a row, objects whose left edges lie together
// share a column, and both run in reading order. Small differences in
// placement (a label a pixel higher than its value) do not split a row.
class ReportPageCells {
public:
    struct Cell {
        int column = 0;
        int object = 0;  // index in the page's objects
        double left = 0; // units from the paper's top-left corner
        double top = 0;
        double bottom = 0;
        QString text;
    };
    using Row = std::vector<Cell>; // left to right, one cell per object

    // Edges closer than this belong to the same row or column: about 1 mm.
    static constexpr double kTolerance = 4.0;

    static std::vector<Row> rows(const PreparedPage& page);
};
