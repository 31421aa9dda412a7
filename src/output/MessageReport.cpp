/*
 * Defines the message report once, from the constructor: an A4 portrait page whose master-data
 * band is bound to the member data source and carries two fixed labels and four data fields. After
 * their data arrives, the type field's raw value is turned into a party label, and the body
 * field's height may grow the band. When it does, every object not tagged kKeepHeightTag is
 * stretched down to the new bottom. PrepareReport() runs a ReportBuilder over the definition into
 * the prepared-report store.
 */
#include "output/MessageReport.h"

#include "report/PreparedReport.h"
#include "report/ReportBuilder.h"
#include "store/MessageQuery.h"
#include "store/MessageType.h"

#include <cmath>

namespace {

const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);

// Every text object shares this style: top-aligned beside the given horizontal alignment, wrapped
// and clipped. Tag 0 leaves it free to be stretched by JustBandHeight().
ReportTextObject memo(const char* name, QRectF geometry, const QColor& color, Qt::Alignment alignment) {
    ReportTextObject o;
    o.name = QString::fromLatin1(name);
    o.geometry = geometry;
    o.style.fontFamily = QStringLiteral("Arial");
    o.style.fontSize = 9;
    o.style.color = color;
    o.style.alignment = alignment | Qt::AlignTop;
    o.style.wordWrap = true;
    o.style.clipped = true;
    o.style.gaps = QMarginsF(2, 1, 2, 1);
    o.style.lineSpacing = 2;
    o.tag = 0;
    return o;
}

// Leading and trailing blanks and control characters do not count.
QString trimmedText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Code units up to 32 (the space and the C0 controls) are dropped from both ends; an all-blank
    // string gives an empty one.
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

MessageReport::MessageReport(MessageQuery& query)
    : m_query(query), m_frxDBSet(query), m_prepared(std::make_unique<PreparedReport>()) {
    // Runs after the members are built, so the band's pointer to m_frxDBSet refers to a live
    // object for as long as the report exists.
    defineReport();
}

MessageReport::~MessageReport() = default;

void MessageReport::defineReport() {
    m_definition.name = QStringLiteral("MainFreport");

    ReportPage& page = m_definition.page;
    page.name = QStringLiteral("Page1");
    page.paperSize = QPageSize::A4;
    page.paperMm = QSizeF(210, 297);
    page.orientation = QPageLayout::Portrait;
    page.marginsMm = QMarginsF(10, 10, 10, 10);

    ReportBand& band = m_definition.masterData;
    band.name = QStringLiteral("MasterData1");
    band.width = 718.1107;
    band.height = 90.70872;
    band.dataSource = &m_frxDBSet;

    const Qt::Alignment right = Qt::AlignRight;
    const Qt::Alignment left = Qt::AlignLeft;
    ReportTextObject memo1 = memo("Memo1", QRectF(9.55906, 6.77953, 71.81107, 18.89765), kBlue, right);
    memo1.dataField = QStringLiteral("type");
    memo1.onAfterData = &MessageReport::Memo1OnAfterData;
    ReportTextObject memo2 = memo("Memo2", QRectF(9.55906, 24.57483, 71.81107, 18.89765), kBlue, right);
    memo2.text = QStringLiteral("Date:");
    ReportTextObject memo3 = memo("Memo3", QRectF(8.55906, 42.03154, 71.81107, 41.57483), kBlack, right);
    memo3.text = QStringLiteral("Content:");
    ReportTextObject memo4 = memo("Memo4", QRectF(84.82684, 7.55906, 287.24428, 18.89765), kBlue, left);
    memo4.dataField = QStringLiteral("address");
    ReportTextObject date =
        memo("frxDBDataset1date", QRectF(84.82684, 24.56692913, 400.63018, 18.89765), kBlue, left);
    date.dataField = QStringLiteral("date_text");
    ReportTextObject body =
        memo("frxDBDataset1body", QRectF(84.82684, 41.95275591, 593.38621, 41.57483), kBlack, left);
    body.dataField = QStringLiteral("body");
    body.onAfterData = &MessageReport::frxDBDataset1bodyOnAfterData;
    body.bandHoldsText = true; // JustHeight grows the band to the body's bottom

    band.objects = {memo1, memo2, memo3, memo4, date, body};
}

void MessageReport::Memo1OnAfterData(ReportTextObject& memo, ReportBand&) {
    const QString value = trimmedText(memo.text);
    int type = 0;
    // The value is trimmed first, so a padded "From" still counts as received. Anything but 1/From
    // or 2/To passes type 0 to partyLabel().
    if (value == QLatin1String("1") || value == QLatin1String("From"))
        type = MessageType::Received;
    else if (value == QLatin1String("2") || value == QLatin1String("To"))
        type = MessageType::Sent;
    memo.text = MessageType::partyLabel(type);
}

void MessageReport::frxDBDataset1bodyOnAfterData(ReportTextObject& memo, ReportBand& band) {
    JustHeight(memo, band);
}

double MessageReport::Biger(double value) {
    return std::ceil(value);
}

void MessageReport::JustHeight(ReportTextObject& memo, ReportBand& band) {
    // Example: with the body at top 41.95, a calcHeight() of 120.4 rounds to 120 and ceil(161.95)
    // gives 162. The band's ceil(90.71) = 91 is less, so the band becomes 162 tall. Had the text
    // needed 30, the bottom of 72 would fit, and only the body would stretch to the band's bottom:
    // 90.71 - 41.95 = 48.76.
    const double needed = std::round(memo.calcHeight());
    const double requiredBottom = Biger(needed + memo.geometry.top());
    if (Biger(band.height) < requiredBottom) {
        band.height = requiredBottom;
        JustBandHeight(band);
    } else {
        memo.geometry.setHeight(band.height - memo.geometry.top());
    }
}

void MessageReport::JustBandHeight(ReportBand& band) {
    const double bottom = Biger(band.height);
    // Objects already ending at the band's rounded bottom are left as they are. Others get height
    // ceil(band height - top); for example, Memo1 at top 6.78 in a band 162 tall gets 156.
    for (ReportTextObject& o : band.objects) {
        if (o.tag != kKeepHeightTag && Biger(o.geometry.top() + o.geometry.height()) != bottom)
            o.geometry.setHeight(Biger(band.height - o.geometry.top()));
    }
}

QStringList MessageReport::PrepareReport() {
    ReportBuilder builder(m_definition, *m_prepared);
    builder.buildAll();
    return builder.errors();
}
