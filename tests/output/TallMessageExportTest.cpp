#include "support/LinuxProgram.h"
#include "support/ReportTestDb.h"

#include "report/PreparedReport.h"
#include "report/PreparedReportFile.h"
#include "report/ReportExportSettings.h"
#include "report/ReportExportWriter.h"
#include "report/ReportSearch.h"
#include "report/ReportTextLayout.h"
#include "store/Statement.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QByteArray exported(const PreparedReport& report, const ReportExportSettings& settings) {
    std::vector<int> pages(static_cast<size_t>(report.pageCount()));
    for (int i = 0; i < report.pageCount(); ++i)
        pages[size_t(i)] = i;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(ReportExportWriter::write(report, pages, settings, buffer));
    return buffer.data();
}

// The numbers of the markers "<n>" or "wn" in `text`, in order.
std::vector<int> markers(const QString& text, const QString& pattern) {
    std::vector<int> found;
    const QRegularExpression marker(pattern);
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found.push_back(it.next().captured(1).toInt());
    return found;
}

std::vector<int> oneTo(int count) {
    std::vector<int> numbers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        numbers[size_t(i)] = i + 1;
    return numbers;
}

struct TallCase {
    const char* name;
    QString body;
    QString marker;   // a pattern capturing each marker's number
    QString findText; // what Find looks for: once in each marker
    int count;
};

QString joined(int count, const char* format, const char* separator) {
    QStringList parts;
    for (int i = 1; i <= count; ++i)
        parts << QString::fromUtf8(format).arg(i);
    return parts.join(QLatin1String(separator));
}

const TallCase kTallCases[] = {
    {"ShortLines", joined(260, "<%1>", "\n"), QStringLiteral("<(\\d+)>"), QStringLiteral("<"), 260},
    {"WindowsLineBreaksAndEmptyLines", joined(200, "<%1>\r\n", "\r\n"), QStringLiteral("<(\\d+)>"),
     QStringLiteral("<"), 200},
    {"OneWrappedParagraph", joined(2600, "w%1", " "), QStringLiteral("\\bw(\\d+)\\b"), QStringLiteral("w"),
     2600},
    // Pages of a right-to-left paragraph that start with a left-to-right word.
    {"RightToLeftParagraphWithLatinWords", joined(1500, "\u05e9\u05dc\u05d5\u05dd w%1", " "),
     QStringLiteral("\\bw(\\d+)\\b"), QStringLiteral("w"), 1500},
};

// A message taller than a page appears once in the exports, and Find meets
// each occurrence once, on the page that shows it, then stops.
TEST(TallMessageExport, EveryLineOnceInTheExportsAndInFind) {
    for (const TallCase& c : kTallCases) {
        SCOPED_TRACE(c.name);
        ReportTestDb fixture({{1, QStringLiteral("+1"), QStringLiteral("before")},
                              {2, QStringLiteral("+2"), c.body},
                              {1, QStringLiteral("+3"), QStringLiteral("after")}});
        ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
        const PreparedReport& report = fixture.report.preparedReport();
        ASSERT_GE(report.pageCount(), 3);

        const QString csv = QString::fromUtf8(exported(report, ReportExportSettings::csvDefaults()));
        const QString text = QString::fromUtf8(exported(report, ReportExportSettings::textDefaults()));
        EXPECT_EQ(markers(csv, c.marker), oneTo(c.count));
        EXPECT_EQ(markers(text, c.marker), oneTo(c.count));
        EXPECT_TRUE(csv.contains(QLatin1String("before")) && csv.contains(QLatin1String("after")));

        ReportSearch search;
        std::vector<int> found;
        int lastPage = 0;
        for (auto match = search.findNext(report, c.findText, Qt::CaseSensitive, true, 0); match;
             match = search.findNext(report, c.findText, Qt::CaseSensitive, false, 0)) {
            EXPECT_GE(match->page, lastPage);
            lastPage = match->page;
            const auto page = report.page(match->page);
            const QString shown = page->objects[size_t(match->object)].shownText();
            const std::vector<int> here = markers(shown.mid(match->start), c.marker);
            ASSERT_FALSE(here.empty()) << "match " << found.size() << " on page " << match->page;
            found.push_back(here.front());
            if (found.size() > size_t(c.count))
                break;
        }
        EXPECT_EQ(found, oneTo(c.count));
        EXPECT_GT(lastPage, 0);

        // The parts survive saving and opening the report.
        QBuffer saved;
        saved.open(QIODevice::WriteOnly);
        PreparedReportFile::write(report, saved);
        saved.close();
        saved.open(QIODevice::ReadOnly);
        QString error;
        const auto opened = PreparedReportFile::read(saved, &error);
        ASSERT_TRUE(opened) << error.toStdString();
        EXPECT_EQ(exported(*opened, ReportExportSettings::csvDefaults()), csv.toUtf8());
    }
}

// The tall message's lines on one page drawn by itself, in a page-sized image.
QImage drawn(const QSizeF& pageSize, const PreparedObject& o, const ReportTextStyle& style) {
    QImage image(pageSize.toSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    ReportTextLayout::draw(painter, o.rect, o.text, style, o.textOffset);
    return image;
}

// Each page of a tall message keeps only the lines it draws, so the pages
// of a long message together hold about one copy of it, and it draws them
// exactly as the whole text placed at that page's offset would.
TEST(TallMessageExport, EachPageKeepsOnlyTheLinesItDrawsAndDrawsThemAsTheWholeText) {
    for (const TallCase& c : kTallCases) {
        SCOPED_TRACE(c.name);
        ReportTestDb fixture({{2, QStringLiteral("+2"), c.body}});
        ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
        const PreparedReport& report = fixture.report.preparedReport();
        ASSERT_GE(report.pageCount(), 3);
        qsizetype kept = 0;
        int compared = 0;
        for (int index = 0; index < report.pageCount(); ++index) {
            const auto page = report.page(index);
            for (const PreparedObject& o : page->objects) {
                // The message's text, not the labels beside it.
                if (!o.showsPart() || !o.text.contains(QRegularExpression(c.marker)))
                    continue;
                kept += o.text.size();
                // Where the kept lines begin in the whole text, past a
                // direction mark, and which line of it that is.
                const bool mark = o.text.startsWith(QChar(0x200E)) || o.text.startsWith(QChar(0x200F));
                const qsizetype from = c.body.indexOf(o.text.mid(mark ? 1 : 0));
                ASSERT_GE(from, 0) << "page " << index;
                const ReportTextStyle& style = report.style(o.style);
                const auto& spans = ReportTextLayout::lineSpans(c.body, style, o.rect.width());
                const auto line =
                    std::find_if(spans.begin(), spans.end(),
                                 [&](const ReportTextLayout::LineSpan& s) { return s.start == from; });
                ASSERT_NE(line, spans.end()) << "page " << index << " starts inside a line";
                PreparedObject whole = o;
                whole.text = c.body;
                whole.textOffset = o.textOffset + double(line - spans.begin()) * style.linePitch();
                EXPECT_EQ(drawn(page->size, o, style), drawn(page->size, whole, style)) << "page " << index;
                ++compared;
            }
        }
        EXPECT_GE(compared, report.pageCount());
        EXPECT_LT(kept, c.body.size() * 3 / 2);
    }
}

// Reports whose pages all show whole texts keep the first file format, so
// builds that know no other still open them.
TEST(TallMessageExport, ReportsWithoutPartsSaveInTheFirstFormat) {
    ReportTestDb fixture({{1, QStringLiteral("+1"), QStringLiteral("short")}});
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    PreparedReportFile::write(fixture.report.preparedReport(), saved);
    EXPECT_EQ(saved.data().mid(8, 4), QByteArray("\x01\0\0\0", 4));
}

// Bytes that are not UTF-8 and BLOBs reach the report as the grid shows
// them, so its exports are valid UTF-8 that Python's strict reader takes.
TEST(ReportExportEncoding, InvalidUtf8AndBlobsExportAsValidUtf8) {
    ReportTestDb fixture(
        {{1, QStringLiteral("+1"), QStringLiteral("x")}, {1, QStringLiteral("+2"), QStringLiteral("y")}});
    Statement(fixture.db.handle(), QStringLiteral("update sms set body=CAST(X'61FF62' AS TEXT), "
                                                  "address=CAST(X'636166C3' AS TEXT) where _id=1"))
        .step();
    Statement(fixture.db.handle(), QStringLiteral("update sms set body=X'8041EDA080' where _id=2")).step();
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    QTemporaryDir dir;
    for (const bool csv : {true, false}) {
        const QByteArray bytes =
            exported(fixture.report.preparedReport(),
                     csv ? ReportExportSettings::csvDefaults() : ReportExportSettings::textDefaults());
        const QString path = dir.filePath(csv ? QStringLiteral("r.csv") : QStringLiteral("r.txt"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        SKIP_WITHOUT_LINUX_PROGRAM("python3");
        QProcess python;
        python.start(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import csv, json, sys\n"
                            "with open(sys.argv[1], encoding='utf-8', newline='') as f:\n"
                            "    print(json.dumps([c for r in csv.reader(f, delimiter=';') for c in r]))\n"),
             path});
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        const QString cells =
            QJsonDocument::fromJson(python.readAllStandardOutput()).toVariant().toStringList().join(u'|');
        EXPECT_TRUE(cells.contains(QStringLiteral(u"a\uFFFDb"))) << csv;
        EXPECT_TRUE(cells.contains(QStringLiteral(u"caf\uFFFD"))) << csv;
        EXPECT_TRUE(cells.contains(QString::fromUtf8("\x80\x41\xed\xa0\x80"))) << csv;
    }
}

} // namespace
