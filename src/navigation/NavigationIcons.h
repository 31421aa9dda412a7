#pragma once

#include <QIcon>

// `ImageList1`: the six pictures of the navigation tree, drawn from vector
// art at whatever size and pixel density they are painted, so they stay
// crisp on high-density screens.
namespace NavigationIcons {

enum Index {
    FoldersRoot = 0,
    ContactsRoot = 1,
    Folder = 2,
    FolderFocused = 3,
    Conversation = 4,
    ConversationFocused = 5,
    Count = 6
};

constexpr int kSize = 32;

// The picture for an image index; a null icon for any other index.
QIcon icon(int index);

} // namespace NavigationIcons
