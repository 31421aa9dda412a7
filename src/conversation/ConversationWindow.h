#pragma once

#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <memory>

class ConversationFind;
class ConversationReader;
class ConversationView;
class Database;
class Dialogs;
class QLabel;
class QLineEdit;
class QTemporaryDir;
class QToolButton;
class QWidget;
class ThumbnailLoader;

// The messages of one conversation as the phone showed them, in a window of
// its own beside the main one. It reads the backup through the main window's
// connection (and thumbnails through connections of their own) and is told
// of every edit and delete made there.
class ConversationWindow : public QWidget {
    Q_OBJECT
public:
    // Throws DatabaseError when the conversation cannot be read.
    ConversationWindow(Database& database, const QVariant& threadKey, Dialogs& dialogs,
                       QWidget* parent = nullptr);
    ~ConversationWindow() override;

    const QVariant& threadKey() const;
    ConversationReader& reader() const { return *m_reader; }
    ConversationView* view() const { return m_view; }
    QLineEdit* findEdit() const { return m_findEdit; }
    QWidget* findBar() const { return m_findBar; }
    QLabel* findStatus() const { return m_findStatus; }

    // Puts message `id` in sight and makes it current; false when it is not here.
    bool showMessage(std::int64_t id);

    // The main window changed or deleted message `id`.
    void messageChanged(std::int64_t id);
    void messageRemoved(std::int64_t id);

    // Find: the next (or previous) message holding the find box's text.
    // The first time for a text, every message is looked through first, a
    // slice at a time; the move comes when that is done.
    void findNext(bool forward);
    // Stops a find under way; false when none was.
    bool stopFind();
    // "Go to date": the first message on or after the start of `day`.
    void goToDate(const QDate& day);

    // Where "Open" puts a copy of an attachment for the desktop to open.
    static void setOpenFolder(QTemporaryDir* folder);

signals:
    // A link or an attachment is about to be opened by the desktop.
    void opening(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFind();
    void findChanged();
    void moveToMatch(bool forward);
    void askDate();
    void openLink(const QUrl& url);
    void attachmentActivated(int index, std::int64_t partId, bool picture);
    void showPicture(std::int64_t partId);
    void openPart(std::int64_t partId);
    void savePart(std::int64_t partId);
    void showAll(int index);
    void updateTitle();

    Database& m_database;
    Dialogs& m_dialogs;
    std::unique_ptr<ConversationReader> m_reader;
    std::unique_ptr<ThumbnailLoader> m_thumbnails;
    std::unique_ptr<ConversationFind> m_find;
    bool m_findForward = true; // the way to move when the search is done
    ConversationView* m_view = nullptr;
    QWidget* m_findBar = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QLabel* m_findStatus = nullptr;
    QLabel* m_heading = nullptr;
};
