#pragma once

#include "report/PreparedReport.h"

#include <QString>

#include <memory>
#include <vector>

// Small prepared reports built by hand, so the preview's commands can be
// checked without running the report builder.
namespace ReportFixture {

struct Cell {
    double left;
    double top;
    QString text;
    quint16 style = 0;
};

inline PreparedPage page(const std::vector<Cell>& cells, QSizeF size = QSizeF(793.7, 1122.5)) {
    PreparedPage p;
    p.size = size;
    p.margins = QMarginsF(37.8, 37.8, 37.8, 37.8);
    for (const Cell& c : cells) {
        PreparedObject o;
        o.rect = QRectF(c.left, c.top, 120, 18.9);
        o.style = c.style;
        o.text = c.text;
        p.objects.push_back(o);
    }
    return p;
}

inline std::unique_ptr<PreparedReport> report(const std::vector<std::vector<Cell>>& pages) {
    auto r = std::make_unique<PreparedReport>();
    ReportTextStyle plain;
    r->addStyle(plain);
    ReportTextStyle blue;
    blue.color = QColor(0, 0, 255);
    blue.alignment = Qt::AlignRight | Qt::AlignTop;
    blue.bold = true;
    r->addStyle(blue);
    for (const auto& cells : pages)
        r->appendPage(page(cells));
    return r;
}

// Two pages: a message block laid out like the message report's, slightly
// uneven tops and lefts included, and a page with awkward texts.
inline std::unique_ptr<PreparedReport> messages() {
    return report({
        {{46.8, 44.6, QStringLiteral("From:"), 1},
         {122.6, 45.4, QStringLiteral("+4401234"), 1},
         {122.6, 62.4, QStringLiteral("2024-01-02 10:00")},
         {45.8, 79.8, QStringLiteral("Body:")},
         {122.6, 79.8, QStringLiteral("Hello world")}},
        {{46.8, 44.6, QStringLiteral("To:"), 1},
         {122.6, 45.4, QStringLiteral("a;b")},
         {122.6, 79.8, QStringLiteral("say \"hi\"\r\nnow\tthen")}},
    });
}

} // namespace ReportFixture
