/*
 * Builds the export settings dialog from a ReportExportSettings and reads the settings back. The
 * constructor makes the page range buttons and the options of the format: CSV gets a separator
 * field, text gets page-break and empty-line boxes. settings() starts from the initial copy and
 * overwrites only the fields that have a widget. updateOk() builds the settings again on each
 * change to the range or the page list, and enables OK only while the list can be read.
 */
#include "preview/ExportSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

ExportSettingsDialog::ExportSettingsDialog(const ReportExportSettings& settings, QWidget* parent)
    : QDialog(parent), m_initial(settings) {
    // The format decides which option widgets exist. The pointers of the others stay null, and
    // settings() tests them before use.
    const bool csv = settings.format == ReportExportSettings::Format::Csv;
    setWindowTitle(csv ? QStringLiteral("Export to CSV") : QStringLiteral("Export to Text"));

    auto* rangeBox = new QGroupBox(QStringLiteral("Page range"), this);
    m_all = new QRadioButton(QStringLiteral("All"), rangeBox);
    m_current = new QRadioButton(QStringLiteral("Current page"), rangeBox);
    m_pages = new QRadioButton(QStringLiteral("Pages:"), rangeBox);
    m_pagesEdit = new QLineEdit(settings.pages, rangeBox);
    m_pagesEdit->setPlaceholderText(QStringLiteral("1,3,5-12"));
    auto* pagesRow = new QHBoxLayout;
    pagesRow->addWidget(m_pages);
    pagesRow->addWidget(m_pagesEdit, 1);
    auto* rangeLayout = new QVBoxLayout(rangeBox);
    rangeLayout->addWidget(m_all);
    rangeLayout->addWidget(m_current);
    rangeLayout->addLayout(pagesRow);
    // The three buttons share rangeBox as parent, so they are exclusive: checking one here leaves
    // the others unchecked.
    switch (settings.range) {
    case ReportExportSettings::Range::All:
        m_all->setChecked(true);
        break;
    case ReportExportSettings::Range::CurrentPage:
        m_current->setChecked(true);
        break;
    case ReportExportSettings::Range::Pages:
        m_pages->setChecked(true);
        break;
    }

    auto* optionsBox = new QGroupBox(QStringLiteral("Options"), this);
    auto* options = new QFormLayout(optionsBox);
    auto addBox = [&](const QString& text, bool checked) {
        auto* box = new QCheckBox(text, optionsBox);
        box->setChecked(checked);
        options->addRow(box);
        return box;
    };
    if (csv) {
        m_separator = new QLineEdit(settings.separator, optionsBox);
        options->addRow(QStringLiteral("Separator"), m_separator);
    } else {
        m_pageBreaks = addBox(QStringLiteral("Page breaks"), settings.pageBreaks);
        m_emptyLines = addBox(QStringLiteral("Empty lines"), settings.emptyLines);
    }
    m_oem = addBox(QStringLiteral("OEM codepage"), settings.oemCodePage);
    m_openAfter = addBox(QStringLiteral("Open after export"), settings.openAfterExport);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rangeBox);
    layout->addWidget(optionsBox);
    layout->addWidget(m_buttons);

    connect(m_pages, &QRadioButton::toggled, this, &ExportSettingsDialog::updateOk);
    connect(m_pagesEdit, &QLineEdit::textChanged, this, &ExportSettingsDialog::updateOk);
    // Typing in the page list selects Pages, so an edited list is the one used. textEdited fires
    // only for the user's edits, not for the initial text.
    connect(m_pagesEdit, &QLineEdit::textEdited, this, [this] { m_pages->setChecked(true); });
    // Sets OK's state for the initial settings, before any signal has fired.
    updateOk();
}

ReportExportSettings ExportSettingsDialog::settings() const {
    ReportExportSettings s = m_initial;
    s.range = m_current->isChecked() ? ReportExportSettings::Range::CurrentPage
              : m_pages->isChecked() ? ReportExportSettings::Range::Pages
                                     : ReportExportSettings::Range::All;
    // The page list is kept even when another range is chosen.
    s.pages = m_pagesEdit->text();
    if (m_separator)
        s.separator = m_separator->text();
    if (m_pageBreaks)
        s.pageBreaks = m_pageBreaks->isChecked();
    if (m_emptyLines)
        s.emptyLines = m_emptyLines->isChecked();
    s.oemCodePage = m_oem->isChecked();
    s.openAfterExport = m_openAfter->isChecked();
    return s;
}

// OK waits for a page list that can be read.
void ExportSettingsDialog::updateOk() {
    // selectedPages() serves only as a check that the list can be read; which pages it returns
    // does not matter here.
    const bool valid = settings().selectedPages(0, 0).has_value();
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(valid);
}
