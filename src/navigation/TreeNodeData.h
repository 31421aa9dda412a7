#pragma once

#include <QString>
#include <QVariant>

// What a navigation-tree node stands for. Folders are 10 + (type - 1),
// conversations 100 + their position under "Contacts".
namespace NodeKind {
constexpr int FoldersRoot = 1;
constexpr int ContactsRoot = 2;
constexpr int FirstFolder = 10;
constexpr int LastFolder = 99;
constexpr int FirstConversation = 100;
} // namespace NodeKind

// The record kept in every node of the navigation tree. The filter is made
// from `Kind` and the key; captions and icons are computed from it on
// request. A folder's `Key` is its message type; a conversation's is its
// thread_id as text (empty for NULL), and `ThreadKey` holds that thread_id
// exactly as the file stores it.
struct TreeNodeData {
    QString Caption;
    int Count = 0;
    int Kind = 0;
    QString Key;
    QVariant ThreadKey;
    // A conversation's name as the backup knows it (the contact's, the
    // group's or its members'), filled while View > Show names is on;
    // empty otherwise and where the backup names no one.
    QString Name;
    int ImageIndex = 0;
    int SelectedImageIndex = 0;
};
