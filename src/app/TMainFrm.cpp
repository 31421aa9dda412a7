#include "app/TMainFrm.h"

#include "app/AttachmentCommand.h"
#include "app/ConvertCommand.h"
#include "app/ExportCommand.h"
#include "app/MergeCommand.h"
#include "app/PrintCommand.h"
#include "conversation/ConversationWindow.h"
#include "conversation/ConversationWindows.h"
#include "formats/SourceKind.h"
#include "navigation/NavigationTree.h"
#include "navigation/NodeFilter.h"
#include "output/MessageReport.h"
#include "store/ConversationNames.h"
#include "store/MessageFilter.h"
#include "store/MessageType.h"
#include "text/TextRules.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "views/LazyPlainText.h"
#include "views/MessageGrid.h"
#include "views/MessageGridModel.h"
#include "views/TAddSmsFrm.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int kClientWidth = 896;
constexpr int kClientHeight = 559;
const QString kShowNamesKey = QStringLiteral("View/showNames");

} // namespace

TMainFrm::TMainFrm(MainFrmOptions options, QWidget* parent)
    : QMainWindow(parent), m_options(std::move(options)), m_mainQuery(m_db), m_tempQuery(m_db),
      m_recentFiles(m_options.settingsFile) {
    setAcceptDrops(true);
    setFont(Fonts::tahoma8());
    buildMenu();
    buildControls();
    m_report = std::make_unique<MessageReport>(m_mainQuery);
    m_print = std::make_unique<PrintCommand>(*m_report, m_dialogs);
    m_conversations = new ConversationWindows(m_db, m_mainQuery, m_dialogs, this);
    FormCreate();
}

TMainFrm::~TMainFrm() {
    // They read through the connection FormDestroy() closes.
    m_conversations->closeAll();
    FormDestroy();
    // The controls read the result set until they go, so they go first.
    delete takeCentralWidget();
}

void TMainFrm::buildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    m_importAction =
        file->addAction(QStringLiteral("&Import"), this, [this] { guarded([this] { MenuImportClick(); }); });
    m_importAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_exportAction =
        file->addAction(QStringLiteral("&Export"), this, [this] { guarded([this] { ExprotBtnClick(); }); });
    m_exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // The backups opened last, under Import; nothing else in the menu moves.
    m_recentMenu = new QMenu(QStringLiteral("&Recent"), file);
    file->insertMenu(m_exportAction, m_recentMenu);
    fillRecentMenu();
    // Beside Import and Recent, the other way to bring backups in.
    m_mergeAction = new QAction(QStringLiteral("&Merge backups..."), file);
    connect(m_mergeAction, &QAction::triggered, this, [this] { guarded([this] { MergeBackupsClick(); }); });
    file->insertAction(m_exportAction, m_mergeAction);
    m_exitAction = file->addAction(QStringLiteral("&Exit"), this, [this] { MenuExitClick(); });
    // Beside the menus of old, where people look for the conversation window.
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    m_showConversationAction = view->addAction(QStringLiteral("Show &conversation"), this,
                                               [this] { guarded([this] { ShowConversation(); }); });
    m_showConversationAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // Off unless chosen: the design's tree and list show numbers.
    m_showNamesAction = view->addAction(QStringLiteral("Show &names"));
    m_showNamesAction->setCheckable(true);
    m_showNamesAction->setChecked(
        openQuilletSettings(m_options.settingsFile)->value(kShowNamesKey, false).toBool());
    connect(m_showNamesAction, &QAction::toggled, this, [this](bool on) {
        openQuilletSettings(m_options.settingsFile)->setValue(kShowNamesKey, on);
        guarded([this] { applyShowNames(); });
    });
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    m_howToUseAction = help->addAction(QStringLiteral("&How to use"), this, [this] { Howtouse1Click(); });
    m_faqAction = help->addAction(QStringLiteral("&FAQ"), this, [this] { FAQ1Click(); });
    m_aboutAction = help->addAction(QStringLiteral("&About"), this, [this] { About1Click(); });
}

void TMainFrm::buildControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    client->setAutoFillBackground(true);
    client->setBackgroundRole(QPalette::Button);
    setCentralWidget(client);

    m_mainTree = new NavigationTree(client);
    m_mainTree->setGeometry(0, 0, 252, 559);

    m_mainPan = new QWidget(client);
    m_mainPan->setGeometry(258, 0, 638, 559);

    m_groupBox1 = new QGroupBox(QStringLiteral("Search"), m_mainPan);
    m_groupBox1->setGeometry(1, 1, 636, 81);
    m_label1 = new QLabel(QStringLiteral("Keywords:"), m_groupBox1);
    m_label1->setGeometry(80, 32, 51, 13);
    m_keywordEdit = new QLineEdit(m_groupBox1);
    m_keywordEdit->setGeometry(144, 29, 290, 21);
    m_keywordEdit->installEventFilter(this);
    // The caption beside the box is its name for a screen reader.
    m_label1->setBuddy(m_keywordEdit);

    // The Query button belongs to the panel and is drawn over the group box.
    m_queryBtn = new QPushButton(QStringLiteral("Query"), m_mainPan);
    m_queryBtn->setGeometry(464, 27, 75, 25);
    m_queryBtn->raise();

    m_panel1 = new QWidget(m_mainPan);
    m_panel1->setGeometry(1, 82, 636, 127);
    m_panel1->setAutoFillBackground(true);
    QPalette white = m_panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_panel1->setPalette(white);
    auto* paneLayout = new QVBoxLayout(m_panel1);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    m_smsMemo = new QPlainTextEdit(m_panel1);
    m_smsMemo->setReadOnly(true);
    m_smsMemo->setFrameShape(QFrame::Box);
    m_smsMemo->setFrameShadow(QFrame::Plain);
    m_smsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette face = m_smsMemo->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    m_smsMemo->setPalette(face);
    paneLayout->addWidget(m_smsMemo);
    m_smsMemo->setAccessibleName(QStringLiteral("Current message"));

    m_mainDbGrid = new MessageGrid(m_mainQuery, m_mainPan);
    m_mainDbGrid->setGeometry(0, 214, 636, 309);
    m_mainDbGrid->gridModel()->setErrorReporter(
        [this](const QString& text) { m_dialogs.showError(this, text); });
    m_mainDbGrid->setDialogs(&m_dialogs);

    m_printBtn = new QPushButton(QStringLiteral("Print"), m_mainPan);
    m_printBtn->setGeometry(443, 528, 58, 25);
    m_printBtn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_exprotBtn = new QPushButton(QStringLiteral("Export"), m_mainPan);
    m_exprotBtn->setGeometry(507, 528, 58, 25);
    m_delBtn = new QPushButton(QStringLiteral("Delete"), m_mainPan);
    m_delBtn->setGeometry(571, 528, 58, 25);

    FocusRing::attach(this);

    connect(m_queryBtn, &QPushButton::clicked, this, [this] { guarded([this] { QueryBtnClick(); }); });
    connect(m_printBtn, &QPushButton::clicked, this, [this] { guarded([this] { PrintBtnClick(); }); });
    connect(m_exprotBtn, &QPushButton::clicked, this, [this] { guarded([this] { ExprotBtnClick(); }); });
    connect(m_delBtn, &QPushButton::clicked, this, [this] { guarded([this] { DelBtnClick(); }); });
    connect(m_mainDbGrid, &MessageGrid::cellClicked, this,
            [this] { guarded([this] { MainDbGridCellClick(); }); });
    connect(m_mainDbGrid, &MessageGrid::dblClicked, this,
            [this] { guarded([this] { MainDbGridDblClick(); }); });
    connect(&m_mainQuery, &MessageQuery::afterScroll, this,
            [this] { guarded([this] { ShowCurrentMessage(); }); });
    // An edit of the current message, in the editor or in the grid's date
    // cell, shows at once in the pane.
    connect(&m_mainQuery, &MessageQuery::rowChanged, this, [this](int row) {
        if (row == m_mainQuery.currentRow())
            guarded([this] { ShowCurrentMessage(); });
    });
    connect(m_mainTree, &NavigationTree::selectionChangedTo, this,
            [this](const TreeNodeData* node) { guarded([this, node] { MainTreeChange(node); }); });
    connect(m_mainDbGrid, &MessageGrid::recordDeleted, this,
            [this](const MessageRow& deleted) { DecreaseCounts(deleted); });

    // The conversation window: a context menu on the tree and the grid, and Ctrl+T.
    m_mainTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_mainTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded([this, pos] { treeContextMenu(pos); }); });
    // The grid's menu: "Show conversation", and "Save attachments…" on a message with attachments.
    m_mainDbGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_mainDbGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded([this, pos] { gridContextMenu(pos); }); });
    // Delete in the list does what the Delete button does.
    connect(m_mainDbGrid, &MessageGrid::deletePressed, this, [this] { guarded([this] { DelBtnClick(); }); });
}

void TMainFrm::ShowConversation() {
    if (!m_db.isConnected())
        return;
    const TreeNodeData* node = m_mainTree->focusedNodeData();
    if (m_mainTree->hasFocus() && node && node->Kind >= NodeKind::FirstConversation) {
        showConversationOfNode(node);
        return;
    }
    if (m_mainQuery.isOpen() && m_mainQuery.hasCurrentRow())
        showConversationOfRow(m_mainQuery.currentRow());
    else if (node && node->Kind >= NodeKind::FirstConversation)
        showConversationOfNode(node);
}

bool TMainFrm::ShowConversationOf(const QString& address) {
    return m_conversations->openAddress(address) != nullptr;
}

void TMainFrm::showConversationOfNode(const TreeNodeData* node) {
    m_conversations->open(node->ThreadKey);
}

void TMainFrm::showConversationOfRow(int row) {
    const MessageRow message = m_mainQuery.rowAt(row);
    if (message.gone)
        return;
    m_conversations->open(message.threadKey, message.rowid);
}

void TMainFrm::treeContextMenu(const QPoint& pos) {
    const QModelIndex index = m_mainTree->indexAt(pos);
    const NavigationTreeModel::Node* node = m_mainTree->treeModel()->nodeAt(index);
    if (!index.isValid() || !node || node->data.Kind < NodeKind::FirstConversation || !m_db.isConnected())
        return;
    const QVariant key = node->data.ThreadKey;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Show conversation"), this,
                   [this, key] { guarded([this, key] { m_conversations->open(key); }); });
    menu.exec(m_mainTree->viewport()->mapToGlobal(pos));
}

void TMainFrm::gridContextMenu(const QPoint& pos) {
    popupGridMenu(this, *m_mainDbGrid, m_mainQuery, m_db, m_dialogs, pos, [this](QMenu& menu, int row) {
        menu.addAction(QStringLiteral("Show conversation"), this,
                       [this, row] { guarded([this, row] { showConversationOfRow(row); }); });
    });
}

void TMainFrm::guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        m_dialogs.showError(this, QString::fromUtf8(e.what()));
    }
}

void TMainFrm::FormCreate() {
    setWindowTitle(QApplication::applicationName());
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

void TMainFrm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    FormShow();
}

void TMainFrm::FormShow() {
    m_mainTree->BuildNavigationTree();
    if (m_options.startWebLookup)
        weblinks::startWebLinkLookup(m_options.webLinks);
}

void TMainFrm::FormDestroy() {
    m_mainTree->releaseFolderNodes();
    m_db.disconnect();
}

bool TMainFrm::eventFilter(QObject* watched, QEvent* event) {
    // `KeywordEditKeyPress`: Enter runs the search exactly as the button
    // does and never reaches the box.
    if (watched == m_keywordEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_queryBtn->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainFrm::MenuImportClick() {
    const QString path = m_dialogs.openFile(this, QStringLiteral("Open"));
    if (path.isEmpty())
        return;
    OpenFile(path);
}

void TMainFrm::MergeBackupsClick(const QStringList& sources) {
    if (const std::optional<QString> merged = offerMerge(this, m_dialogs, sources))
        OpenBackup(*merged, QString());
}

void TMainFrm::OpenFile(const QString& path) {
    const SourceInfo source = identifySource(path);
    if (source.kind == SourceKind::AndroidDatabase || source.kind == SourceKind::XmlBackup ||
        source.kind == SourceKind::IphoneDatabase || source.kind == SourceKind::IphoneBackup) {
        if (const std::optional<QString> backup =
                offerConversion(this, m_dialogs, path, source.kind, source.encrypted))
            OpenBackup(*backup, QString());
        return;
    }
    OpenBackup(path, source.reason);
}

void TMainFrm::OpenBackup(const QString& path, const QString& details) {
    if (!OpenDatabase(path, details))
        return;
    m_recentFiles.add(path);
    fillRecentMenu();
    ReloadData();
    ApplyFilter(m_db, m_mainQuery, MessageFilter{});
    // Which file is open, beside the application's title.
    setWindowTitle(
        QStringLiteral("%1 - %2").arg(QFileInfo(path).fileName(), QApplication::applicationName()));
}

void TMainFrm::fillRecentMenu() {
    m_recentMenu->clear();
    const QStringList files = m_recentFiles.files();
    for (const QString& file : files) {
        m_recentMenu->addAction(QDir::toNativeSeparators(file), this,
                                [this, file] { guarded([this, file] { RecentFileClick(file); }); });
    }
    m_recentMenu->setEnabled(!files.isEmpty());
}

void TMainFrm::RecentFileClick(const QString& path) {
    if (!QFileInfo::exists(path)) {
        m_recentFiles.remove(path);
        fillRecentMenu();
        m_dialogs.message(
            this, QApplication::applicationName(),
            QStringLiteral("%1 is no longer there. It has been taken off the list of recent files.")
                .arg(QDir::toNativeSeparators(path)),
            Dialogs::Icon::Warning);
        return;
    }
    OpenFile(path);
}

namespace {

// The local files of a drop; empty when any of it is not one.
QStringList droppedFiles(const QMimeData* data) {
    QStringList files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}

} // namespace

void TMainFrm::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainFrm::dropEvent(QDropEvent* event) {
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // Opening may ask questions; the drag source gets its answer first. One
    // file opens; several are offered for joining into one.
    QTimer::singleShot(0, this, [this, files] {
        guarded([this, files] {
            if (files.size() == 1)
                OpenFile(files.first());
            else
                MergeBackupsClick(files);
        });
    });
}

bool TMainFrm::OpenDatabase(const QString& path, const QString& details) {
    try {
        m_conversations->closeAll();
        m_db.disconnect();
        m_db.connect(path);
        m_mainQuery.open();
        return true;
    } catch (const std::exception& e) {
        // Nothing of the file that failed stays connected, and nothing of the
        // one before it stays on show: the window says no backup is open.
        m_db.disconnect();
        showNothingOpen();
        const QString reason = details.isEmpty() ? QString::fromUtf8(e.what()) : details;
        m_dialogs.message(this, QApplication::applicationName(), QStringLiteral("Connecttion failed"),
                          Dialogs::Icon::None, QMessageBox::Ok, QMessageBox::NoButton, reason, QString(),
                          QMessageBox::NoButton, TextRules::firstSentence(reason));
        return false;
    }
}

void TMainFrm::showNothingOpen() {
    m_mainTree->clearData();
    m_smsMemo->clear();
    setWindowTitle(QApplication::applicationName());
}

void TMainFrm::ReloadData() {
    if (!m_db.isConnected())
        return;
    // The names first, so the conversations are named once, as they are made.
    applyShowNames(false);
    m_mainTree->ReloadData(m_tempQuery);
}

void TMainFrm::applyShowNames(bool renameTree) {
    std::shared_ptr<const ConversationNames> names;
    if (m_showNamesAction->isChecked() && m_db.isConnected())
        names = std::make_shared<const ConversationNames>(ConversationNames::read(m_db.handle()));
    m_mainTree->setNames(names, renameTree);
    m_mainDbGrid->gridModel()->setNames(names);
}

void TMainFrm::QueryBtnClick() {
    ApplyFilter(m_db, m_mainQuery, filterFor(m_mainTree->focusedNodeData(), m_keywordEdit->text()));
    if (m_db.isConnected())
        announceFound();
}

QString TMainFrm::foundText(int count) {
    if (count == 0)
        return QStringLiteral("No messages found");
    if (count == 1)
        return QStringLiteral("1 message found");
    return QStringLiteral("%1 messages found").arg(count);
}

void TMainFrm::announceFound() {
    // The window shows the result only in the grid. A screen reader hears
    // the number as the new description of the keyword box, the Query
    // button and the grid: whichever of them has the focus speaks it.
    const QString text = foundText(m_mainQuery.isOpen() ? m_mainQuery.rowCount() : 0);
    for (QWidget* widget : {static_cast<QWidget*>(m_keywordEdit), static_cast<QWidget*>(m_queryBtn),
                            static_cast<QWidget*>(m_mainDbGrid)}) {
        // Setting it tells the reader, also when the text is the same.
        widget->setAccessibleDescription(text);
    }
}

void TMainFrm::MainTreeChange(const TreeNodeData* node) {
    if (!node)
        return;
    ApplyFilter(m_db, m_mainQuery, filterFor(node, QString()));
}

void TMainFrm::ExprotBtnClick() {
    if (!m_mainQuery.isOpen())
        return;
    ::ExprotBtnClick(this, m_mainQuery, m_dialogs, &m_db);
}

void TMainFrm::PrintBtnClick() {
    if (!m_mainQuery.isOpen())
        return;
    m_print->PrintBtnClick(this);
}

void TMainFrm::DelBtnClick() {
    if (!m_mainQuery.isOpen())
        return;
    if (m_dialogs.message(this, QStringLiteral("Warning"),
                          QStringLiteral("Are you sure want to delete the selected rows?"),
                          Dialogs::Icon::Warning, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    if (!m_mainQuery.hasCurrentRow())
        return;
    // The counts follow only a row that is really gone: a failed delete
    // throws here and leaves them as they were.
    const MessageRow deleted = m_mainQuery.current();
    m_mainQuery.deleteCurrent();
    DecreaseCounts(deleted);
}

void TMainFrm::DecreaseCounts(const MessageRow& deleted) {
    if (!m_mainQuery.isOpen())
        return;
    m_mainTree->DecreaseCounts(deleted);
}

void TMainFrm::MenuExitClick() {
    close();
}

void TMainFrm::Howtouse1Click() {
    weblinks::openHelpLink(weblinks::HelpUrl(), m_options.webLinks);
}

void TMainFrm::FAQ1Click() {
    weblinks::openHelpLink(weblinks::FaqUrl(), m_options.webLinks);
}

void TMainFrm::About1Click() {
    weblinks::openHelpLink(weblinks::SiteUrl(), m_options.webLinks);
}

void TMainFrm::MainDbGridCellClick() {
    ShowCurrentMessage();
}

void TMainFrm::MainDbGridDblClick() {
    EditCurrentMessage();
}

void TMainFrm::EditCurrentMessage() {
    // With no current row there is no message to edit; writing the text
    // would only make a new row of nothing but a body.
    if (!m_mainQuery.isOpen() || !m_mainQuery.hasCurrentRow())
        return;
    const int row = m_mainQuery.currentRow();
    // An unreadable row must not reach the editor: its empty texts would be
    // written over the message on OK.
    const MessageRow message = m_mainQuery.readRow(row);
    TAddSmsFrm editor(this);
    editor.showMessage(message.address, message.dateText, message.body);
    if (m_dialogs.exec(editor) != QDialog::Accepted)
        return;
    m_mainQuery.setField(row, MessageQuery::Field::Body, editor.bodyText());
}

QString TMainFrm::detailText(const MessageRow& row) {
    // The labels stand right-aligned in the pane's fixed-width columns.
    const qsizetype pad = row.type == MessageType::Received ? 6 : row.type == MessageType::Sent ? 8 : 1;
    return QString(pad, QLatin1Char(' ')) + MessageType::partyLabel(row.type) + row.address +
           QLatin1Char('\n') + QStringLiteral("      Date:") + row.dateText + QLatin1Char('\n') +
           QStringLiteral(" Content:") + row.body;
}

void TMainFrm::ShowCurrentMessage() {
    // Bodies written on other systems end lines with CR LF or a lone CR; the
    // pane shows each as one line break. A body of megabytes comes a part at
    // a time, as the reader scrolls down.
    LazyPlainText::show(m_smsMemo, TextRules::unifyLineBreaks(detailText(m_mainQuery.current())));
}
