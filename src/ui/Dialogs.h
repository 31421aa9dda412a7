#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

// Every modal question the program asks goes through the one Dialogs object
// that the main window owns. In normal use it shows the real dialogs; a test
// switches it to scripted mode, queues the next answers before the click and
// reads afterwards what was shown, so no test ever blocks on a dialog.
class Dialogs : public QObject {
    Q_OBJECT
public:
    enum class Icon { None, Information, Warning, Critical, Question };

    struct Shown {
        QString caption;
        QString text;
        Icon icon = Icon::None;
        QMessageBox::StandardButtons buttons;
        QString details;
        QString informative;
    };

    struct SaveAnswer {
        QString fileName;
        int filterIndex = 1; // 1-based, as file-type indexes are counted in the dialogs
    };

    explicit Dialogs(QObject* parent = nullptr);

    // A file to open; empty when the user cancelled. `filter` uses Qt's
    // "Name (*.ext);;Other (*.x)" form; empty lists every file.
    QString openFile(QWidget* parent, const QString& caption, const QString& filter = {});

    // A file to save; nothing when the user cancelled. The dialog never warns
    // about overwriting: callers decide that.
    std::optional<SaveAnswer> saveFile(QWidget* parent, const QString& caption, const QString& filter,
                                       int initialFilterIndex = 1, const QString& initialName = {});

    // A folder that exists, to save files into; empty when the user cancelled.
    QString folder(QWidget* parent, const QString& caption);

    // Before a save replaces `fileName`: the usual question whether to
    // replace the file that is there, in a box captioned `caption`. True when
    // there is no such file or the answer is Yes; No is the default answer.
    bool confirmReplace(QWidget* parent, const QString& caption, const QString& fileName);

    // Files to open, several at once; empty when the user cancelled.
    QStringList openFiles(QWidget* parent, const QString& caption, const QString& filter = {});

    // A message box; returns the button that closed it. With `extraButton`,
    // a button of that label stands beside the standard ones, and clicking it
    // returns `extraAnswer` (a standard button not among `buttons`).
    // `informative` stands under `text`, in the box itself; `details` behind
    // Show Details.
    QMessageBox::StandardButton message(QWidget* parent, const QString& caption, const QString& text,
                                        Icon icon, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                        const QString& details = {}, const QString& extraButton = {},
                                        QMessageBox::StandardButton extraAnswer = QMessageBox::NoButton,
                                        const QString& informative = {});

    // The box an escaped error ends in: the application title as caption, an
    // error icon, the error's text and one OK button.
    void showError(QWidget* parent, const QString& text);

    // Runs any other modal dialog (editor, settings, print dialog) and returns
    // its result code. In scripted mode the next queued handler fills it in
    // and returns the code instead; with no handler queued it is rejected.
    int exec(QDialog& dialog);

    // --- test hooks -------------------------------------------------------
    void setScripted(bool scripted) { m_scripted = scripted; }
    bool isScripted() const { return m_scripted; }
    void setNextOpenFileName(const QString& fileName) { m_openAnswers.push_back(fileName); }
    void setNextOpenFileNames(const QStringList& fileNames) { m_openManyAnswers.push_back(fileNames); }
    void setNextSaveFile(const QString& fileName, int filterIndex) {
        m_saveAnswers.push_back(SaveAnswer{fileName, filterIndex});
    }
    void setNextSaveCancelled() { m_saveAnswers.push_back(std::nullopt); }
    // An empty folder is the user's Cancel.
    void setNextFolder(const QString& folder) { m_folderAnswers.push_back(folder); }
    void setNextAnswer(QMessageBox::StandardButton button) { m_messageAnswers.push_back(button); }
    void setNextDialogHandler(std::function<int(QDialog&)> handler) {
        m_dialogHandlers.push_back(std::move(handler));
    }
    const QList<Shown>& shown() const { return m_shown; }
    // The name the last save dialog proposed.
    const QString& lastSaveProposal() const { return m_lastSaveProposal; }
    void clearShown() { m_shown.clear(); }

signals:
    // Raised for every message box, real or scripted.
    void messageShown(const Dialogs::Shown& shown);

private:
    bool m_scripted = false;
    std::deque<QString> m_openAnswers;
    std::deque<QStringList> m_openManyAnswers;
    std::deque<std::optional<SaveAnswer>> m_saveAnswers;
    std::deque<QString> m_folderAnswers;
    std::deque<QMessageBox::StandardButton> m_messageAnswers;
    std::deque<std::function<int(QDialog&)>> m_dialogHandlers;
    QList<Shown> m_shown;
    QString m_lastSaveProposal;
};
