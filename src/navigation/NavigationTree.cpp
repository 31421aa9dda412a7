#include "navigation/NavigationTree.h"

#include "store/ScratchQuery.h"

NavigationTree::NavigationTree(QWidget* parent) : QTreeView(parent) {}

void NavigationTree::BuildNavigationTree() {}

void NavigationTree::reload(ScratchQuery& tempQuery) {
    (void)tempQuery;
}

const TreeNodeData* NavigationTree::focusedNodeData() const {
    return nullptr;
}
