/*
 * Builds a modal dialog that edits a ReportPage's paper, orientation and margins, showing lengths
 * in centimetres or inches while storing millimetres. The constructor fills the widgets from the
 * given page and links the paper list and the size boxes. Choosing a named paper writes its size
 * into the boxes, and finishing an edit of width or height selects the matching named paper, or
 * Custom. page() reads the widgets back into a copy of the initial page, so fields the dialog does
 * not show pass through unchanged. It uses millimetres() so that values left as shown return
 * exactly. applyToAllPages() reports the chosen scope.
 */
#include "preview/PageSettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The named papers offered, in this order. Custom is appended after them, so it is always the last
// item, and the fallbacks below rely on that.
const QPageSize::PageSizeId kPapers[] = {QPageSize::A3,       QPageSize::A4,     QPageSize::A5,
                                         QPageSize::B5,       QPageSize::Letter, QPageSize::Legal,
                                         QPageSize::Executive};

} // namespace

// m_mmPerUnit is the millimetres in one shown unit: 25.4 for inches and 10 for centimetres. It is
// set in the initializer list because lengthBox() reads it while the constructor builds the boxes.
PageSettingsDialog::PageSettingsDialog(const ReportPage& page, bool inches, QWidget* parent)
    : QDialog(parent), m_initial(page), m_mmPerUnit(inches ? 25.4 : 10.0) {
    setWindowTitle(QStringLiteral("Page Settings"));

    auto* paperGroup = new QGroupBox(QStringLiteral("Paper"), this);
    m_paper = new QComboBox(paperGroup);
    for (QPageSize::PageSizeId id : kPapers)
        m_paper->addItem(QPageSize::name(id), int(id));
    m_paper->addItem(QStringLiteral("Custom"), int(QPageSize::Custom));
    // Each item's data holds its PageSizeId as an int. A page whose size id is not among the items
    // gives -1 here and selects the last item, Custom.
    const int paperIndex = m_paper->findData(int(page.paperSize));
    m_paper->setCurrentIndex(paperIndex >= 0 ? paperIndex : m_paper->count() - 1);
    // The paper list is connected to paperChosen only further down, so selecting the initial index
    // above cannot overwrite the page's own size with a named paper's.
    m_width = lengthBox(page.paperMm.width());
    m_height = lengthBox(page.paperMm.height());
    auto* paperLayout = new QFormLayout(paperGroup);
    paperLayout->addRow(QStringLiteral("Size"), m_paper);
    paperLayout->addRow(QStringLiteral("Width"), m_width);
    paperLayout->addRow(QStringLiteral("Height"), m_height);

    auto* orientationGroup = new QGroupBox(QStringLiteral("Orientation"), this);
    m_portrait = new QRadioButton(QStringLiteral("Portrait"), orientationGroup);
    m_landscape = new QRadioButton(QStringLiteral("Landscape"), orientationGroup);
    (page.orientation == QPageLayout::Landscape ? m_landscape : m_portrait)->setChecked(true);
    auto* orientationLayout = new QHBoxLayout(orientationGroup);
    orientationLayout->addWidget(m_portrait);
    orientationLayout->addWidget(m_landscape);

    auto* marginsGroup = new QGroupBox(QStringLiteral("Margins"), this);
    m_left = lengthBox(page.marginsMm.left());
    m_top = lengthBox(page.marginsMm.top());
    m_right = lengthBox(page.marginsMm.right());
    m_bottom = lengthBox(page.marginsMm.bottom());
    auto* marginsLayout = new QFormLayout(marginsGroup);
    marginsLayout->addRow(QStringLiteral("Left"), m_left);
    marginsLayout->addRow(QStringLiteral("Top"), m_top);
    marginsLayout->addRow(QStringLiteral("Right"), m_right);
    marginsLayout->addRow(QStringLiteral("Bottom"), m_bottom);

    auto* applyGroup = new QGroupBox(this);
    m_currentPage = new QRadioButton(QStringLiteral("Apply to the current page"), applyGroup);
    m_allPages = new QRadioButton(QStringLiteral("Apply to all pages"), applyGroup);
    // The scope is always "all pages" when the dialog opens, whatever was chosen the last time.
    m_allPages->setChecked(true);
    auto* applyLayout = new QVBoxLayout(applyGroup);
    applyLayout->addWidget(m_currentPage);
    applyLayout->addWidget(m_allPages);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(paperGroup);
    layout->addWidget(orientationGroup);
    layout->addWidget(marginsGroup);
    layout->addWidget(applyGroup);
    layout->addWidget(buttons);

    // This is connected after every box holds its initial value, so from here on only the user's
    // choices reach paperChosen.
    connect(m_paper, &QComboBox::currentIndexChanged, this, &PageSettingsDialog::paperChosen);
    // Typing a size of one's own makes the paper custom.
    for (QDoubleSpinBox* box : {m_width, m_height}) {
        // For example, typing 21 x 29.7 cm gives 210 x 297 mm, which FuzzyMatch names A4, and A4
        // is selected. A fuzzy match that is not in the list, or no match at all, gives index -1
        // and selects Custom.
        connect(box, &QDoubleSpinBox::editingFinished, this, [this] {
            const QSizeF mm(millimetres(m_width, m_initial.paperMm.width()),
                            millimetres(m_height, m_initial.paperMm.height()));
            const QPageSize::PageSizeId id = QPageSize::id(mm, QPageSize::Millimeter, QPageSize::FuzzyMatch);
            const int index = m_paper->findData(int(id));
            // The blocker keeps this index change from reaching paperChosen. Otherwise paperChosen
            // would rewrite the boxes with the named paper's size and replace the values the user
            // just typed.
            const QSignalBlocker block(m_paper);
            m_paper->setCurrentIndex(index >= 0 ? index : m_paper->count() - 1);
        });
    }
}

QDoubleSpinBox* PageSettingsDialog::lengthBox(double mm) {
    auto* box = new QDoubleSpinBox(this);
    box->setDecimals(2);
    box->setRange(0, 5000 / m_mmPerUnit);
    box->setSingleStep(m_mmPerUnit == 10.0 ? 0.1 : 0.05);
    box->setSuffix(QLatin1Char(' ') + unitSuffix());
    box->setValue(mm / m_mmPerUnit);
    return box;
}

// The constructor sets m_mmPerUnit to exactly 10.0 or 25.4, so the exact comparison separates the
// two units.
QString PageSettingsDialog::unitSuffix() const {
    return m_mmPerUnit == 10.0 ? QStringLiteral("cm") : QStringLiteral("in");
}

double PageSettingsDialog::millimetres(const QDoubleSpinBox* box, double initialMm) const {
    // The box shows two decimals; an untouched value keeps its exact size.
    const double shown = std::round(initialMm / m_mmPerUnit * 100) / 100;
    // The spin box holds its value at the two decimals set in lengthBox, so an untouched box
    // matches `shown` to within floating error.
    if (std::fabs(box->value() - shown) < 1e-9)
        return initialMm;
    return box->value() * m_mmPerUnit;
}

// Any edge value other than these four falls through to nullptr.
QDoubleSpinBox* PageSettingsDialog::marginBox(Qt::Edge edge) const {
    switch (edge) {
    case Qt::LeftEdge:
        return m_left;
    case Qt::TopEdge:
        return m_top;
    case Qt::RightEdge:
        return m_right;
    case Qt::BottomEdge:
        return m_bottom;
    }
    return nullptr;
}

// Custom leaves the boxes as they are. A named paper writes its size in shown units, for example
// A5 as 14.80 x 21.00 cm. These programmatic setValue calls do not emit editingFinished, so the
// matching lambda above does not run.
void PageSettingsDialog::paperChosen(int index) {
    const auto id = QPageSize::PageSizeId(m_paper->itemData(index).toInt());
    if (id == QPageSize::Custom)
        return;
    const QSizeF mm = QPageSize::size(id, QPageSize::Millimeter);
    m_width->setValue(mm.width() / m_mmPerUnit);
    m_height->setValue(mm.height() / m_mmPerUnit);
}

// It starts from a copy of the initial page, so any ReportPage field not edited here is returned
// unchanged.
ReportPage PageSettingsDialog::page() const {
    ReportPage page = m_initial;
    page.paperMm = QSizeF(millimetres(m_width, m_initial.paperMm.width()),
                          millimetres(m_height, m_initial.paperMm.height()));
    // The paper id comes from the selected item's data. The exact named size below replaces the
    // box values only when this id differs from the initial one. A page that keeps its paper keeps
    // the size from millimetres().
    page.paperSize = QPageSize::PageSizeId(m_paper->currentData().toInt());
    // A named paper has its exact size, not the two decimals the boxes show.
    if (page.paperSize != QPageSize::Custom && page.paperSize != m_initial.paperSize)
        page.paperMm = QPageSize::size(page.paperSize, QPageSize::Millimeter);
    // Only the orientation flag is set here. Width and height are stored as the boxes give them.
    page.orientation = m_landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
    // Each margin keeps its exact initial millimetres unless its box was changed, just as the
    // paper width and height do.
    page.marginsMm = QMarginsF(millimetres(m_left, m_initial.marginsMm.left()),
                               millimetres(m_top, m_initial.marginsMm.top()),
                               millimetres(m_right, m_initial.marginsMm.right()),
                               millimetres(m_bottom, m_initial.marginsMm.bottom()));
    return page;
}

bool PageSettingsDialog::applyToAllPages() const {
    return m_allPages->isChecked();
}
