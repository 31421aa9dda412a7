/*
 * Routes each modal question either to the real Qt dialog or, in scripted mode, to the next answer
 * queued in the matching deque, where an empty queue gives the same result as a cancel. message()
 * records every box in m_shown and emits messageShown in both modes, while exec() records a dialog
 * only in scripted mode and emits nothing. confirmReplace() and showError() are built on
 * message(), so tests answer them through the same message-answer queue. saveFile() stores the
 * proposed name before choosing a branch.
 */
#include "ui/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

namespace {

// The next scripted answer; with none queued, an empty one (the user's Cancel).
template <class Answer> Answer takeNext(std::deque<Answer>& answers) {
    // An empty queue gives a value-initialised Answer: an empty QString for the open and folder
    // queues, and std::nullopt for the save queue.
    if (answers.empty())
        return {};
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

} // namespace

Dialogs::Dialogs(QObject* parent) : QObject(parent) {}

QString Dialogs::openFile(QWidget* parent, const QString& caption, const QString& filter) {
    if (m_scripted)
        return takeNext(m_openAnswers);
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QStringList Dialogs::openFiles(QWidget* parent, const QString& caption, const QString& filter) {
    if (m_scripted) {
        if (m_openManyAnswers.empty())
            return {};
        QStringList answer = m_openManyAnswers.front();
        m_openManyAnswers.pop_front();
        return answer;
    }
    return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
}

std::optional<Dialogs::SaveAnswer> Dialogs::saveFile(QWidget* parent, const QString& caption,
                                                     const QString& filter, int initialFilterIndex,
                                                     const QString& initialName) {
    // Stored before the scripted branch, so a test can read the proposed name even when the answer
    // comes from the queue.
    m_lastSaveProposal = initialName;
    if (m_scripted)
        return takeNext(m_saveAnswers);
    // Filter indexes are 1-based. For example, with "Text (*.txt);;CSV (*.csv)" and
    // initialFilterIndex 2, "CSV (*.csv)" is preselected; an index outside 1..size leaves the
    // dialog's default in place.
    const QStringList filters = filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    QFileDialog dialog(parent, caption, initialName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog asks nothing about overwriting; callers ask that themselves, for instance through
    // confirmReplace().
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (initialFilterIndex >= 1 && initialFilterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(initialFilterIndex - 1));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // The chosen filter is mapped back to a 1-based index; a filter text that is not in the list
    // falls back to 1.
    const int index = filters.indexOf(dialog.selectedNameFilter());
    return SaveAnswer{dialog.selectedFiles().constFirst(), index < 0 ? 1 : index + 1};
}

QMessageBox::StandardButton Dialogs::message(QWidget* parent, const QString& caption, const QString& text,
                                             Icon icon, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton,
                                             const QString& details, const QString& extraButton,
                                             QMessageBox::StandardButton extraAnswer,
                                             const QString& informative) {
    // The box is recorded and signalled before the scripted branch, so tests see every box whether
    // or not it was answered from the queue.
    const Shown shown{caption, text, icon, buttons, details, informative};
    m_shown.append(shown);
    emit messageShown(shown);
    if (m_scripted) {
        if (m_messageAnswers.empty()) {
            // Unanswered scripted boxes close the way Enter would close them.
            if (defaultButton != QMessageBox::NoButton)
                return defaultButton;
            // With no default button given, the answer is Ok when Ok is among the buttons,
            // otherwise Cancel; for example, Yes|No gives Cancel.
            return (buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Cancel;
        }
        auto answer = m_messageAnswers.front();
        m_messageAnswers.pop_front();
        return answer;
    }
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    switch (icon) {
    case Icon::None:
        break;
    case Icon::Information:
        boxIcon = QMessageBox::Information;
        break;
    case Icon::Warning:
        boxIcon = QMessageBox::Warning;
        break;
    case Icon::Critical:
        boxIcon = QMessageBox::Critical;
        break;
    case Icon::Question:
        boxIcon = QMessageBox::Question;
        break;
    }
    QMessageBox box(boxIcon, caption, text, buttons, parent);
    box.setInformativeText(informative);
    box.setDetailedText(details);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // The extra button gets ActionRole, and exec() then returns no standard button for it, so the
    // clicked button is compared instead.
    const QAbstractButton* extra =
        extraButton.isEmpty() ? nullptr : box.addButton(extraButton, QMessageBox::ActionRole);
    const int answer = box.exec();
    if (extra && box.clickedButton() == extra)
        return extraAnswer;
    return static_cast<QMessageBox::StandardButton>(answer);
}

QString Dialogs::folder(QWidget* parent, const QString& caption) {
    if (m_scripted)
        return takeNext(m_folderAnswers);
    return QFileDialog::getExistingDirectory(parent, caption);
}

bool Dialogs::confirmReplace(QWidget* parent, const QString& caption, const QString& fileName) {
    const QFileInfo file(fileName);
    // A symbolic link that points nowhere fails exists(), which follows the link, but passes
    // isSymLink(), so the user is still asked before it is replaced.
    if (!file.exists() && !file.isSymLink())
        return true;
    return message(parent, caption,
                   QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(file.fileName()),
                   Icon::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void Dialogs::showError(QWidget* parent, const QString& text) {
    message(parent, QApplication::applicationName(), text, Icon::Critical, QMessageBox::Ok);
}

int Dialogs::exec(QDialog& dialog) {
    if (m_scripted) {
        // A scripted dialog is recorded by its title alone; no messageShown signal is emitted for
        // it.
        m_shown.append(Shown{dialog.windowTitle(), QString(), Icon::None, QMessageBox::NoButton});
        if (m_dialogHandlers.empty())
            return QDialog::Rejected;
        auto handler = std::move(m_dialogHandlers.front());
        m_dialogHandlers.pop_front();
        return handler(dialog);
    }
    return dialog.exec();
}
