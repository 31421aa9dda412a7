#pragma once

#include <QTreeView>

#include "store/TreeNodeData.h"

class ScratchQuery;

// `MainTree`: folders and conversations with their message counts.
class NavigationTree : public QTreeView {
    Q_OBJECT
public:
    explicit NavigationTree(QWidget* parent = nullptr);

    // `BuildNavigationTree`: the fixed skeleton, built once when the window is first shown.
    void BuildNavigationTree();
    // Rebuilds the conversations and the folder counts from `tempQuery`'s connection.
    void reload(ScratchQuery& tempQuery);
    // The record of the focused node; none when no node has the focus.
    const TreeNodeData* focusedNodeData() const;

signals:
    // `MainTreeChange`: the selection changed to this node's record.
    void selectionChangedTo(const TreeNodeData* node);
};
