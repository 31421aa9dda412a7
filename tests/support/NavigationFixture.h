#pragma once

#include "app/TMainFrm.h"
#include "navigation/NavigationTree.h"
#include "support/QtPrinters.h"
#include "support/TestDb.h"
#include "views/MessageGrid.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The main window on a small backup, with helpers that find tree nodes by
// position and click them where a user would.
class NavigationFixture : public ::testing::Test {
public:
    // Eight messages: thread 1 from one number, thread 2 from two numbers
    // (its caption is the greater), a thread whose number is NULL, a message
    // without thread and with a NULL type, and one of type 9.
    static constexpr const char* kRows = "insert into sms(_id,thread_id,address,date_text,type,body) values"
                                         " (1,1,'+111','d1',1,'hello one'),"
                                         " (2,1,'+111','d2',2,'reply one'),"
                                         " (3,1,'+111','d3',1,'again one'),"
                                         " (4,2,'+222','d4',1,'two from 222'),"
                                         " (5,2,'+223','d5',2,'two to 223'),"
                                         " (6,3,NULL,'d6',3,'draft without number'),"
                                         " (7,NULL,'+444','d7',NULL,'no thread'),"
                                         " (8,4,'+555','d8',9,'odd type');";

    void SetUp() override;
    void TearDown() override;

    // Writes a backup made of the usual table plus `sql` and imports it.
    void importBackup(const QString& sql = QLatin1String(kRows));
    void reimport();

    NavigationTree* tree() const { return m_window->MainTree(); }
    QModelIndex foldersRoot() const;
    QModelIndex contactsRoot() const;
    QModelIndex folder(int type) const;
    QModelIndex conversation(int row) const;
    QModelIndex conversationByCaption(const QString& caption) const;

    // The captions of a root's children (or of the roots), as shown.
    QStringList captions(const QModelIndex& parent = {}) const;
    // Every caption of the tree: roots, folders and conversations.
    QStringList allCaptions() const;

    // Points of a node's row in viewport coordinates; the node must be shown.
    QRect shownRect(const QModelIndex& index) const;
    QPoint onCaption(const QModelIndex& index) const;
    QPoint rightOfCaption(const QModelIndex& index) const;
    QPoint onIcon(const QModelIndex& index) const;
    QPoint onIndentation(const QModelIndex& index) const;
    void click(const QPoint& pos);

    // The caption of the focused / selected node, or "<none>".
    QString focusedCaption() const;
    QString selectedCaption() const;

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<TMainFrm> m_window;
};
