#include "navigation/NodeFilter.h"

#include "navigation/TreeNodeData.h"

// Conversation kinds (100 and up) filter by thread key. Folder kinds from 10 to 99 filter by Key
// read as an integer, and not at all when Key is not numeric.
MessageFilter filterFor(const TreeNodeData* node, const QString& keyword) {
    MessageFilter filter;
    filter.keyword = keyword;
    if (node && node->Kind >= NodeKind::FirstConversation) {
        filter.conversationKey = node->ThreadKey;
    } else if (node && node->Kind >= NodeKind::FirstFolder) {
        bool ok = false;
        const int type = node->Key.toInt(&ok);
        if (ok)
            filter.folderType = type;
    }
    return filter;
}
