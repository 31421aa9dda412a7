#pragma once

#include <QAbstractItemModel>

#include "navigation/TreeNodeData.h"

#include <memory>
#include <vector>

// The nodes of the navigation tree. Every node owns one `TreeNodeData`
// record that stays at one address for the node's whole life; captions and
// icons are computed from it whenever a view asks, never stored as text.
class NavigationTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct Node {
        TreeNodeData data;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };
    using NodeList = std::vector<std::unique_ptr<Node>>;

    explicit NavigationTreeModel(QObject* parent = nullptr);
    ~NavigationTreeModel() override;

    // `AddChild`: a zero-filled node as the last child of `parent`, or as the
    // last top-level node when there is no parent.
    Node* addChild(Node* parent);
    // `DeleteChildren`: removes and destroys every child of `parent`.
    void deleteChildren(Node* parent);
    // Puts `children` under a childless `parent` in one step, which is what
    // keeps a rebuild of tens of thousands of conversations quick.
    void adoptChildren(Node* parent, NodeList children);

    Node* nodeAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    // `RepaintNode`: views draw the node again with a fresh caption.
    void nodeChanged(const Node* node);
    // `Repaint`: every node, for views to draw again.
    void allChanged();

    // `MainTreeGetText`: the caption followed by the count in parentheses
    // when it is above 0, e.g. "Inbox(12)".
    static QString MainTreeGetText(const TreeNodeData* node);
    // With names shown, a named conversation reads as its name with the
    // count ("Ann(3)") and has its number in its tooltip.
    void setShowNames(bool show);
    bool showNames() const { return m_showNames; }
    // The text a node shows: MainTreeGetText(), or the name in its place.
    QString shownText(const TreeNodeData* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const NodeList& childrenOf(const QModelIndex& parent) const;
    void changedRange(const NodeList& nodes);

    Node m_root; // invisible; its children are the top-level nodes
    bool m_showNames = false;
};
