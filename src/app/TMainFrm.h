#pragma once

#include <QMainWindow>

#include "app/RecentFiles.h"
#include "store/Database.h"
#include "store/MessageQuery.h"
#include "store/ScratchQuery.h"
#include "ui/Dialogs.h"
#include "weblinks/WebLinks.h"

#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class MessageGrid;
class MessageReport;
class PrintCommand;
class ConversationWindows;
class NavigationTree;
struct TreeNodeData;

// What a test or another start-up can set on the main window; the defaults
// are the product's own.
struct MainFrmOptions {
    bool startWebLookup = true;
    weblinks::WebLinksSettings webLinks;
    // The INI file that keeps the recent files; empty for Quillet's own
    // settings of the user.
    QString settingsFile;
};

// The one window the user works in. It owns every control and the message
// store, and routes each command to the code that carries it out.
class TMainFrm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainFrm(MainFrmOptions options = {}, QWidget* parent = nullptr);
    ~TMainFrm() override;

    // --- commands ------------------------------------------------------
    void MenuImportClick();
    // File > Merge backups...: joins backups the user picks into a new one,
    // which opens; `sources` are files dropped on the window.
    void MergeBackupsClick(const QStringList& sources = {});
    void ExprotBtnClick();
    void MenuExitClick();
    void Howtouse1Click();
    void FAQ1Click();
    void About1Click();
    void QueryBtnClick();
    void PrintBtnClick();
    void DelBtnClick();
    void MainDbGridCellClick();
    void MainDbGridDblClick();

    // Opens `path` as File > Import does once a file is chosen; the command
    // line's FILE comes here.
    // Opens what the user handed over (File > Import, File > Recent, the
    // command line, a drop): a Quillet backup as it is, a file of another
    // kind Quillet reads after making a Quillet backup from it.
    void OpenFile(const QString& path);
    // `details` goes into the failure box's details; without it, the error's own text.
    bool OpenDatabase(const QString& path, const QString& details = {});
    void ReloadData();
    // The tree counts for a message that is gone from the file.
    void DecreaseCounts(const MessageRow& deleted);
    void ShowCurrentMessage();
    void EditCurrentMessage();
    // "Show conversation" (Ctrl+T): the conversation of the tree's node when
    // the tree has the keyboard and a conversation is focused there, else
    // that of the grid's current message, in its own window.
    void ShowConversation();
    // The conversation the tree shows as `address` (the command line's
    // --conversation); false, after saying so, when there is none.
    bool ShowConversationOf(const QString& address);
    ConversationWindows* conversations() const { return m_conversations; }

    // --- parts, for the commands' collaborators and for tests -----------
    Dialogs& dialogs() { return m_dialogs; }
    Database& DbConnecttion() { return m_db; }
    MessageQuery& MainQuery() { return m_mainQuery; }
    ScratchQuery& TempQuery() { return m_tempQuery; }
    NavigationTree* MainTree() const { return m_mainTree; }
    MessageGrid* MainDbGrid() const { return m_mainDbGrid; }
    QLineEdit* KeywordEdit() const { return m_keywordEdit; }
    QPushButton* QueryBtn() const { return m_queryBtn; }
    QPlainTextEdit* smsMemo() const { return m_smsMemo; }
    QPushButton* PrintBtn() const { return m_printBtn; }
    QPushButton* ExprotBtn() const { return m_exprotBtn; }
    QPushButton* DelBtn() const { return m_delBtn; }
    QAction* importAction() const { return m_importAction; }
    QAction* mergeAction() const { return m_mergeAction; }
    QAction* exportAction() const { return m_exportAction; }
    QAction* exitAction() const { return m_exitAction; }
    QAction* showConversationAction() const { return m_showConversationAction; }
    QAction* showNamesAction() const { return m_showNamesAction; }
    QMenu* recentMenu() const { return m_recentMenu; }

    // Runs a command; an error that escapes it is shown in the error box
    // with its text, and the program carries on.
    void guarded(const std::function<void()>& command);

    QString LinkOrSite(const QString& link) const { return weblinks::LinkOrSite(link); }

    // The detail pane's three lines for a message.
    static QString detailText(const MessageRow& row);
    // What a screen reader is told after a search: "12 messages found".
    static QString foundText(int count);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void MainTreeChange(const TreeNodeData* node);
    void buildMenu();
    void buildControls();
    void OpenBackup(const QString& path, const QString& details);
    void RecentFileClick(const QString& path);
    void fillRecentMenu();
    void announceFound();
    // After a failed open: the tree's bare folders, an empty pane, the bare title.
    void showNothingOpen();
    // View > Show names: the tree and the list read the names the backup
    // knows (read once here), or the numbers alone.
    // With `renameTree` false, the tree's conversations are named by the
    // ReloadData that follows.
    void applyShowNames(bool renameTree = true);
    void showConversationOfNode(const TreeNodeData* node);
    void showConversationOfRow(int row);
    void treeContextMenu(const QPoint& pos);
    void gridContextMenu(const QPoint& pos);

    MainFrmOptions m_options;
    Dialogs m_dialogs;
    Database m_db;
    MessageQuery m_mainQuery;
    ScratchQuery m_tempQuery;
    std::unique_ptr<MessageReport> m_report;
    std::unique_ptr<PrintCommand> m_print;
    bool m_shown = false;

    NavigationTree* m_mainTree = nullptr;
    QWidget* m_mainPan = nullptr;
    QGroupBox* m_groupBox1 = nullptr;
    QLabel* m_label1 = nullptr;
    QLineEdit* m_keywordEdit = nullptr;
    QPushButton* m_queryBtn = nullptr;
    QWidget* m_panel1 = nullptr;
    QPlainTextEdit* m_smsMemo = nullptr;
    MessageGrid* m_mainDbGrid = nullptr;
    QPushButton* m_printBtn = nullptr;
    QPushButton* m_exprotBtn = nullptr;
    QPushButton* m_delBtn = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_mergeAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_exitAction = nullptr;
    QAction* m_showConversationAction = nullptr;
    QAction* m_showNamesAction = nullptr;
    QMenu* m_recentMenu = nullptr;
    RecentFiles m_recentFiles;
    QAction* m_howToUseAction = nullptr;
    QAction* m_faqAction = nullptr;
    QAction* m_aboutAction = nullptr;
    ConversationWindows* m_conversations = nullptr;
};
