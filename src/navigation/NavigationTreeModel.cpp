/*
 * Keeps the tree as Node objects owned through unique_ptr vectors under an invisible root, each
 * knowing its parent and row, so every QModelIndex carries a Node pointer and parent() needs no
 * search. Structure changes only through addChild, deleteChildren and adoptChildren, which wrap
 * their edits in the begin/end calls views rely on. nodeChanged and allChanged announce caption
 * changes, and data() builds the text anew from the record and the show-names setting.
 */
#include "navigation/NavigationTreeModel.h"

#include "navigation/NavigationIcons.h"

NavigationTreeModel::NavigationTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

NavigationTreeModel::~NavigationTreeModel() = default;

NavigationTreeModel::Node* NavigationTreeModel::addChild(Node* parent) {
    Node* owner = parent ? parent : &m_root;
    // The new row is the current child count, so the node goes last and the rows already there
    // keep their numbers.
    const int row = int(owner->children.size());
    beginInsertRows(indexOf(owner), row, row);
    auto node = std::make_unique<Node>();
    node->parent = owner;
    node->row = row;
    Node* added = node.get();
    owner->children.push_back(std::move(node));
    endInsertRows();
    return added;
}

void NavigationTreeModel::deleteChildren(Node* parent) {
    Node* owner = parent ? parent : &m_root;
    if (owner->children.empty())
        return;
    beginRemoveRows(indexOf(owner), 0, int(owner->children.size()) - 1);
    // Moving the list out keeps the nodes alive until `gone` is destroyed at the end of the
    // function, after endRemoveRows, so they are still valid while views handle the removal.
    NodeList gone = std::move(owner->children);
    // A moved-from vector is valid but unspecified; clearing it makes it empty for certain.
    owner->children.clear();
    endRemoveRows();
}

void NavigationTreeModel::adoptChildren(Node* parent, NodeList children) {
    Node* owner = parent ? parent : &m_root;
    deleteChildren(owner);
    if (children.empty())
        return;
    // Parent and row are set before beginInsertRows, so indexes made for the new rows point at
    // nodes whose fields are already right.
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->parent = owner;
        children[i]->row = int(i);
    }
    beginInsertRows(indexOf(owner), 0, int(children.size()) - 1);
    owner->children = std::move(children);
    endInsertRows();
}

NavigationTreeModel::Node* NavigationTreeModel::nodeAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex NavigationTreeModel::indexOf(const Node* node) const {
    // The root and null both map to the invalid index, which Qt uses for the top level.
    if (!node || node == &m_root)
        return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

void NavigationTreeModel::nodeChanged(const Node* node) {
    const QModelIndex at = indexOf(node);
    if (at.isValid())
        emit dataChanged(at, at, {Qt::DisplayRole});
}

void NavigationTreeModel::changedRange(const NodeList& nodes) {
    if (nodes.empty())
        return;
    // Siblings hold consecutive rows, so one signal from the first to the last covers the whole
    // list, and the recursion then covers each level below it.
    emit dataChanged(indexOf(nodes.front().get()), indexOf(nodes.back().get()),
                     {Qt::DisplayRole, Qt::ToolTipRole});
    for (const auto& node : nodes)
        changedRange(node->children);
}

void NavigationTreeModel::allChanged() {
    changedRange(m_root.children);
}

QString NavigationTreeModel::MainTreeGetText(const TreeNodeData* node) {
    if (!node)
        return {};
    // Caption "Inbox" with Count 12 gives "Inbox(12)"; a count of 0 or less leaves the caption
    // alone.
    if (node->Count <= 0)
        return node->Caption;
    return node->Caption + QLatin1Char('(') + QString::number(node->Count) + QLatin1Char(')');
}

void NavigationTreeModel::setShowNames(bool show) {
    if (show == m_showNames)
        return;
    m_showNames = show;
    allChanged();
}

QString NavigationTreeModel::shownText(const TreeNodeData* node) const {
    if (!node || !m_showNames || node->Name.isEmpty())
        return MainTreeGetText(node);
    // The copy swaps the caption for the name, so the count suffix is still added: Name "Ann" with
    // Count 3 gives "Ann(3)".
    TreeNodeData named = *node;
    named.Caption = node->Name;
    return MainTreeGetText(&named);
}

const NavigationTreeModel::NodeList& NavigationTreeModel::childrenOf(const QModelIndex& parent) const {
    // The invalid index stands for the root, whose children are the top-level rows.
    const Node* owner = parent.isValid() ? nodeAt(parent) : &m_root;
    return owner->children;
}

QModelIndex NavigationTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 exists, at every level.
    if (column != 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const NodeList& children = childrenOf(parent);
    if (row < 0 || row >= int(children.size()))
        return {};
    return createIndex(row, 0, children[size_t(row)].get());
}

QModelIndex NavigationTreeModel::parent(const QModelIndex& child) const {
    const Node* node = nodeAt(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int NavigationTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(childrenOf(parent).size());
}

int NavigationTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool NavigationTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant NavigationTreeModel::data(const QModelIndex& index, int role) const {
    const Node* node = nodeAt(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return shownText(&node->data);
    case Qt::ToolTipRole:
        // The number the name stands for.
        return m_showNames && !node->data.Name.isEmpty() ? QVariant(node->data.Caption) : QVariant();
    case Qt::DecorationRole:
        return NavigationIcons::icon(node->data.ImageIndex);
    default:
        return {};
    }
}

Qt::ItemFlags NavigationTreeModel::flags(const QModelIndex& index) const {
    const Node* node = nodeAt(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the two roots ever carry children.
    if (node->parent != &m_root)
        f |= Qt::ItemNeverHasChildren;
    return f;
}
