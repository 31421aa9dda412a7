#pragma once

#include <QTreeView>

#include "navigation/NavigationTreeDelegate.h"
#include "navigation/NavigationTreeModel.h"
#include "navigation/TreeNodeData.h"

#include <memory>
#include <vector>

class ConversationNames;
class ScratchQuery;
struct MessageRow;

// `MainTree`: the folders and the conversations with their message counts.
//
// The focused node (the view's current index) and the selected node are
// kept apart: a click on a caption focuses and selects, a click to the right
// of a caption only selects, and the focused node is marked by its icon
// alone. The search and the count upkeep work with the focused node, the
// grid shows the selected one.
class NavigationTree : public QTreeView {
    Q_OBJECT
public:
    using Node = NavigationTreeModel::Node;

    static constexpr int kNodeHeight = NavigationTreeDelegate::kNodeHeight;

    // Where a point of the viewport falls in relation to a node.
    enum class HitPosition { Nowhere, Button, Indent, Icon, Caption, Right };
    struct HitInfo {
        QModelIndex index;
        HitPosition position = HitPosition::Nowhere;
    };

    explicit NavigationTree(QWidget* parent = nullptr);
    ~NavigationTree() override;

    NavigationTreeModel* treeModel() const { return m_model; }

    // `BuildNavigationTree`: the fixed skeleton, built once when the window
    // is first shown.
    void BuildNavigationTree();
    // `ReloadData`'s tree part: rebuilds the conversations and the folder
    // counts with two grouping queries on `tempQuery`. A query that fails is
    // swallowed and leaves the rest as the steps before it left it.
    void ReloadData(ScratchQuery& tempQuery);
    // `DecreaseCounts`: a message is gone; its folder and its conversation
    // each count one less, never below 0.
    void DecreaseCounts(const MessageRow& deleted);
    // `FormDestroy`'s part: releases `FolderNodes`.
    void releaseFolderNodes();
    // Back to the bare skeleton: no conversations, no counts (no backup open).
    void clearData();
    // View > Show names: the conversations read as the names in `names`
    // (looked up once for each conversation, here and at each ReloadData),
    // or as their numbers again when `names` is none. With `nameNow` false
    // the nodes shown keep theirs until the next ReloadData, which is about
    // to replace them.
    void setNames(std::shared_ptr<const ConversationNames> names, bool nameNow = true);

    // The focused node, also while the keyboard focus is elsewhere.
    QModelIndex focusedIndex() const;
    // The record of the focused node; none when no node has the focus.
    const TreeNodeData* focusedNodeData() const;
    // The record of the selected node; none when nothing is selected.
    const TreeNodeData* selectedNodeData() const;

    // The module state: the two roots and the six folder records.
    Node* FoldersRoot() const { return m_foldersRoot; }
    Node* ContactsRoot() const { return m_contactsRoot; }
    const std::vector<TreeNodeData*>* FolderNodes() const { return m_folderNodes.get(); }

    // `MainTreeGetImageIndex`: the record's focused picture on the focused
    // node, its normal one elsewhere.
    int MainTreeGetImageIndex(const QModelIndex& index) const;

    // Geometry for hit-testing and painting, in viewport coordinates.
    QRect captionRect(const QModelIndex& index) const;
    HitInfo hitTest(const QPoint& pos) const;
    // The tooltip of the node at `pos`: its whole caption when the caption
    // runs past the tree's edge, and the number a name stands for.
    QString toolTipAt(const QPoint& pos) const;

signals:
    // `MainTreeChange`: the selection changed to this node's record.
    void selectionChangedTo(const TreeNodeData* node);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    bool viewportEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // `MainTreeNodeClick`: a left click released over a node's row.
    void MainTreeNodeClick(const HitInfo& hit);
    void leftButtonDown(QMouseEvent* event, bool doubleClick);
    Node* addNode(Node* parent, const QString& caption, int kind, const QString& key, int image,
                  int selectedImage);
    void lower(Node* node);
    void dropConversations();
    void nameConversations();

    NavigationTreeModel* m_model;
    Node* m_foldersRoot = nullptr;
    Node* m_contactsRoot = nullptr;
    std::unique_ptr<std::vector<TreeNodeData*>> m_folderNodes;
    std::shared_ptr<const ConversationNames> m_names;
    QPersistentModelIndex m_focusedAway;
    bool m_quiet = false;
    bool m_leftPressed = false;
};
