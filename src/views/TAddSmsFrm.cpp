#include "views/TAddSmsFrm.h"

#include "text/TextRules.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/ReadOnlyText.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kClientWidth = 353;
constexpr int kClientHeight = 312;

QLabel* rightAlignedLabel(const QString& text, const QRect& geometry, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

bool isEnter(const QKeyEvent& key) {
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

// The modifiers held, the keypad's mark aside.
Qt::KeyboardModifiers held(const QKeyEvent& key) {
    return key.modifiers() & ~Qt::KeypadModifier;
}

QLineEdit* readOnlyField(const QRect& geometry, QWidget* parent) {
    auto* field = new ReadOnlyLineEdit(parent);
    field->setGeometry(geometry);
    QPalette silver = field->palette();
    silver.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    field->setPalette(silver);
    return field;
}

// The text edit keeps lines as paragraphs; read back, every line break is
// one "\n".
QString withUnixLineBreaks(QString text) {
    text = TextRules::unifyLineBreaks(std::move(text));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

TAddSmsFrm::TAddSmsFrm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Editor"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    setFixedSize(kClientWidth, kClientHeight);
    QFont font = Fonts::tahoma8();
    setFont(font);

    // Wider to the left than its text needs in the design's font, so that no
    // font draws it cut off; right-aligned, its text ends where it did.
    m_frameLab1 = rightAlignedLabel(QStringLiteral("Number:"), QRect(10, 14, 55, 13), this);
    m_addressTxt = readOnlyField(QRect(79, 11, 185, 21), this);
    m_frameLab2 = rightAlignedLabel(QStringLiteral("Date:"), QRect(38, 49, 27, 13), this);
    m_dateTxt = readOnlyField(QRect(79, 46, 185, 21), this);
    m_frameLab3 = rightAlignedLabel(QStringLiteral("Content:"), QRect(22, 92, 43, 13), this);
    m_smsMemo = new QPlainTextEdit(this);
    m_smsMemo->setGeometry(79, 89, 226, 144);
    // Each label names the field beside it for a screen reader.
    m_frameLab1->setBuddy(m_addressTxt);
    m_frameLab2->setBuddy(m_dateTxt);
    m_frameLab3->setBuddy(m_smsMemo);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(141, 255, 75, 25);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setGeometry(230, 255, 75, 25);
    m_ok->setAutoDefault(false);
    m_cancel->setAutoDefault(false);

    // Shift+Enter would put a Unicode line separator into the text; it breaks
    // the line as Enter does.
    m_smsMemo->installEventFilter(this);

    FocusRing::attach(this);

    // The text is what the editor is for: it has the keyboard when the
    // editor opens, not the read-only number above it.
    m_smsMemo->setFocus();

    connect(m_ok, &QPushButton::clicked, this, &TAddSmsFrm::OKClick);
    connect(m_cancel, &QPushButton::clicked, this, &TAddSmsFrm::CancelClick);
}

void TAddSmsFrm::showMessage(const QString& address, const QString& dateText, const QString& body) {
    m_addressTxt->setText(address);
    m_dateTxt->setText(dateText);
    m_originalBody = body;
    m_smsMemo->setPlainText(body);
}

QString TAddSmsFrm::bodyText() const {
    // The raw text, not toPlainText(): that one turns no-break spaces into
    // plain ones, which would change a message the user did not touch.
    const QString edited = withUnixLineBreaks(m_smsMemo->document()->toRawText());
    if (edited == withUnixLineBreaks(m_originalBody))
        return m_originalBody;
    if (m_originalBody.contains(QLatin1String("\r\n"))) {
        QString windowsBreaks = edited;
        return windowsBreaks.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
    return edited;
}

bool TAddSmsFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_smsMemo && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isEnter(*key) && key->modifiers() == Qt::ShiftModifier) {
            m_smsMemo->textCursor().insertBlock();
            return true;
        }
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && (key->modifiers() & Qt::ControlModifier)) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            focusNextPrevChild(!back);
            return true;
        }
        if (isEnter(*key) && (key->modifiers() & Qt::ControlModifier)) {
            OKClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAddSmsFrm::keyPressEvent(QKeyEvent* event) {
    if (isEnter(*event)) {
        if (event->modifiers() & Qt::ControlModifier) {
            OKClick();
            return;
        }
        // The buttons are no default buttons (Enter in a box presses none);
        // Enter on a focused one presses it, as Space does.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && held(*event) == Qt::NoModifier) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void TAddSmsFrm::OKClick() {
    done(QDialog::Accepted);
}

void TAddSmsFrm::CancelClick() {
    done(QDialog::Rejected);
}
