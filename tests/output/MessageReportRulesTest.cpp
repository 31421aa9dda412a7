/*
 * Checks the per-row rules of the message band directly, without building a report: how tall a
 * body must be, how the band and each object in it grow with the body, which object may keep its
 * height, how Biger rounds, and which label the status text gives. filledBand copies the designed
 * band and fills in the body as the builder would. The static MessageReport handlers are then run
 * on that copy, and the resulting heights are compared with the designed ones.
 */
#include "support/ReportTestDb.h"

#include "report/ReportTextLayout.h"

#include <gtest/gtest.h>

namespace {

// The band as designed, filled for one row the way the builder fills it.
ReportBand filledBand(const MessageReport& report, const QString& body, int bodyBottomGap = 1) {
    // Works on a copy, so setting the text and gap leaves the report's design untouched for later
    // cases.
    ReportBand band = report.definition().masterData;
    ReportTextObject* memo = band.object(QStringLiteral("frxDBDataset1body"));
    memo->text = body;
    memo->style.gaps.setBottom(bodyBottomGap);
    return band;
}

// Heights come in band order; the body is the last object, which is why callers drop it with
// pop_back.
std::vector<double> heights(const ReportBand& band) {
    std::vector<double> result;
    for (const ReportTextObject& o : band.objects)
        result.push_back(o.geometry.height());
    return result;
}

TEST(MessageReportRules, BodyNeedsFourteenUnitsPerLinePlusGaps) {
    ReportTestDb fixture({});
    ReportBand band = filledBand(fixture.report, {});
    const ReportTextObject& body = *band.object(QStringLiteral("frxDBDataset1body"));
    for (int lines : {1, 3, 4, 7}) {
        ReportTextObject memo = body;
        memo.text = linesOfText(lines);
        // Each line takes 14 units plus a fixed 2: one line needs 16 and seven need 100.
        EXPECT_DOUBLE_EQ(memo.calcHeight(), 14.0 * lines + 2) << lines;
    }
    // One long paragraph wraps at the object's width: more words, more lines.
    ReportTextObject memo = body;
    memo.text = QString(QStringLiteral("word ")).repeated(40);
    const int few = ReportTextLayout::lineCount(memo.text, memo.style, memo.geometry.width());
    memo.text = QString(QStringLiteral("word ")).repeated(400);
    const int many = ReportTextLayout::lineCount(memo.text, memo.style, memo.geometry.width());
    EXPECT_GE(few, 1);
    // Ten times the words must give more than five times the lines, which shows the text wraps at
    // the object's width.
    EXPECT_GT(many, few * 5);
}

TEST(MessageReportRules, ShortBodyKeepsTheDesignedBlockAndReachesItsBottom) {
    ReportTestDb fixture({});
    // Three lines (N = 44) and a body stretched by its gap to N = 49.
    for (int bottomGap : {1, 6}) {
        ReportBand band = filledBand(fixture.report, linesOfText(3), bottomGap);
        ReportTextObject& body = *band.object(QStringLiteral("frxDBDataset1body"));
        // A body that fits leaves the band at its designed 90.70872 and is stretched to 48.756,
        // rather than kept at the 44 or 49 it needs.
        MessageReport::frxDBDataset1bodyOnAfterData(body, band);
        EXPECT_DOUBLE_EQ(band.height, 90.70872);
        EXPECT_NEAR(body.geometry.height(), 48.756, 0.0005);
        std::vector<double> others = heights(band);
        others.pop_back();
        // The five other objects keep their designed heights.
        EXPECT_EQ(others, (std::vector<double>{18.89765, 18.89765, 41.57483, 18.89765, 18.89765}));
    }
}

TEST(MessageReportRules, LongBodyGrowsTheBlockAndStretchesEveryObject) {
    ReportTestDb fixture({});
    struct Case {
        int lines;
        int bottomGap;
        double band;
        std::vector<double> heights;
    };
    // Each height is the band height less a fixed amount per object (6, 24, 42, 7, 24, 41), so
    // growing the band from 100 to 142 adds 42 to every object. A bottom gap of 7 on three lines
    // makes N = 50, which already grows the band to 92.
    const Case cases[] = {
        {3, 7, 92, {86, 68, 50, 85, 68, 51}},        // N = 50
        {4, 1, 100, {94, 76, 58, 93, 76, 59}},       // N = 58
        {7, 1, 142, {136, 118, 100, 135, 118, 101}}, // N = 100
    };
    for (const Case& c : cases) {
        ReportBand band = filledBand(fixture.report, linesOfText(c.lines), c.bottomGap);
        MessageReport::JustHeight(*band.object(QStringLiteral("frxDBDataset1body")), band);
        EXPECT_DOUBLE_EQ(band.height, c.band) << c.lines;
        EXPECT_EQ(heights(band), c.heights) << c.lines;
    }
}

TEST(MessageReportRules, ObjectTaggedToKeepItsHeightKeepsIt) {
    ReportTestDb fixture({});
    ReportBand band = filledBand(fixture.report, linesOfText(7));
    // Memo3, tagged with kKeepHeightTag, stays at its designed 41.57483 while the untagged Memo1
    // grows with the band.
    band.object(QStringLiteral("Memo3"))->tag = MessageReport::kKeepHeightTag;
    MessageReport::JustHeight(*band.object(QStringLiteral("frxDBDataset1body")), band);
    EXPECT_DOUBLE_EQ(band.object(QStringLiteral("Memo3"))->geometry.height(), 41.57483);
    EXPECT_DOUBLE_EQ(band.object(QStringLiteral("Memo1"))->geometry.height(), 136);
}

TEST(MessageReportRules, BigerRoundsUpOnlyFractions) {
    // 90.70872 rounds up to 91 and a whole 142 stays 142; 100 + 41.95275591, the seven-line N plus
    // that amount, gives the seven-line band of 142.
    EXPECT_EQ(MessageReport::Biger(90.70872), 91);
    EXPECT_EQ(MessageReport::Biger(142), 142);
    EXPECT_EQ(MessageReport::Biger(100 + 41.95275591), 142);
}

TEST(MessageReportRules, LabelFollowsTheStatusText) {
    // Surrounding whitespace and control characters do not stop a match, "1" and "2" count as From
    // and To, and the match is case-sensitive, so "from" falls back to "Number:".
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("From"), QStringLiteral("From:")},
        {QStringLiteral("1"), QStringLiteral("From:")},
        {QStringLiteral(" To\t"), QStringLiteral("To:")},
        {QStringLiteral("2"), QStringLiteral("To:")},
        {QStringLiteral("Drafts"), QStringLiteral("Number:")},
        {QString(), QStringLiteral("Number:")},
        {QStringLiteral("\x01"
                        "From\r\n"),
         QStringLiteral("From:")},
        {QStringLiteral("from"), QStringLiteral("Number:")},
    };
    ReportBand band;
    for (const auto& [filled, label] : cases) {
        ReportTextObject memo;
        memo.text = filled;
        MessageReport::Memo1OnAfterData(memo, band);
        EXPECT_EQ(memo.text, label) << filled.toStdString();
    }
}

} // namespace
