#include "navigation/NavigationTree.h"

#include "navigation/FolderNames.h"
#include "navigation/NavigationIcons.h"
#include "navigation/NavigationTreeDelegate.h"
#include "store/ConversationNames.h"
#include "store/MessageCounts.h"
#include "store/MessageRow.h"

#include "ui/Fonts.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <exception>

namespace {

constexpr int kIndentation = 18;

// A message belongs to the conversation whose thread_id is its own, stored
// the same way: the integer 7 and the text '7' are two conversations, as are
// NULL and ''.
bool isConversationOf(const TreeNodeData& conversation, const MessageRow& message) {
    return conversation.ThreadKey.typeId() == message.threadKey.typeId() &&
           conversation.ThreadKey == message.threadKey;
}

} // namespace

NavigationTree::NavigationTree(QWidget* parent) : QTreeView(parent), m_model(new NavigationTreeModel(this)) {
    setModel(m_model);
    setItemDelegate(new NavigationTreeDelegate(
        this, [this](const QModelIndex& index) { return MainTreeGetImageIndex(index); }));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setIndentation(kIndentation);
    setIconSize(QSize(NavigationIcons::kSize, NavigationIcons::kSize));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setDragEnabled(false);
    setSortingEnabled(false);
    setAnimated(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Named for a screen reader by what a sighted user reads in it.
    setAccessibleName(QStringLiteral("Folders and Contacts"));

    // The tree's own font and colours, whatever the window uses.
    QFont font = Fonts::tahoma8();
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(0x4D, 0x4D, 0x4D));
    colours.setColor(QPalette::Window, QColor(0x4D, 0x4D, 0x4D));
    colours.setColor(QPalette::Text, Qt::white);
    setPalette(colours);
}

NavigationTree::~NavigationTree() = default;

NavigationTree::Node* NavigationTree::addNode(Node* parent, const QString& caption, int kind,
                                              const QString& key, int image, int selectedImage) {
    Node* node = m_model->addChild(parent);
    node->data.Caption = caption;
    node->data.Kind = kind;
    node->data.Key = key;
    node->data.ImageIndex = image;
    node->data.SelectedImageIndex = selectedImage;
    m_model->nodeChanged(node);
    return node;
}

void NavigationTree::BuildNavigationTree() {
    if (m_foldersRoot)
        return;
    // Both roots are marked expanded while still childless, so children
    // added later show at once.
    m_foldersRoot = addNode(nullptr, QStringLiteral("Folders"), NodeKind::FoldersRoot, QString(),
                            NavigationIcons::FoldersRoot, NavigationIcons::FoldersRoot);
    expand(m_model->indexOf(m_foldersRoot));
    m_folderNodes = std::make_unique<std::vector<TreeNodeData*>>();
    for (int i = 0; i < int(FolderNames.size()); ++i) {
        Node* folder =
            addNode(m_foldersRoot, QString::fromLatin1(FolderNames[size_t(i)]), NodeKind::FirstFolder + i,
                    QString::number(i + 1), NavigationIcons::Folder, NavigationIcons::FolderFocused);
        m_folderNodes->push_back(&folder->data);
    }
    m_contactsRoot = addNode(nullptr, QStringLiteral("Contacts"), NodeKind::ContactsRoot, QString(),
                             NavigationIcons::ContactsRoot, NavigationIcons::ContactsRoot);
    expand(m_model->indexOf(m_contactsRoot));
}

void NavigationTree::releaseFolderNodes() {
    m_folderNodes.reset();
}

void NavigationTree::dropConversations() {
    const QModelIndex contacts = m_model->indexOf(m_contactsRoot);
    const bool hadChildren = !m_contactsRoot->children.empty();
    // A conversation that goes leaves no focused node behind and takes
    // its selection along without a change notification; left alone, the
    // view would hand both to a neighbour.
    m_quiet = true;
    if (currentIndex().parent() == contacts && currentIndex().isValid())
        selectionModel()->clearCurrentIndex();
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (!selected.isEmpty() && selected.constFirst().parent() == contacts)
        selectionModel()->clearSelection();
    m_model->deleteChildren(m_contactsRoot);
    m_quiet = false;
    if (hadChildren)
        collapse(contacts);
}

void NavigationTree::clearData() {
    if (m_contactsRoot)
        dropConversations();
    if (m_foldersRoot) {
        for (const auto& folder : m_foldersRoot->children)
            folder->data.Count = 0;
    }
    m_model->allChanged();
    viewport()->update();
}

void NavigationTree::ReloadData(ScratchQuery& tempQuery) {
    if (m_contactsRoot) {
        dropConversations();

        // The folder counts are read alongside the conversations; they are
        // still taken, or kept as they were, in the order described below.
        const auto conversations = MessageCounts::conversations(tempQuery, m_folderNodes != nullptr);
        if (!conversations)
            return;
        NavigationTreeModel::NodeList nodes;
        nodes.reserve(conversations->size());
        int position = 0;
        for (const MessageCounts::Conversation& conversation : *conversations) {
            auto node = std::make_unique<Node>();
            node->data.Caption = conversation.address;
            node->data.Key = conversation.key;
            node->data.ThreadKey = conversation.threadKey;
            node->data.Kind = NodeKind::FirstConversation + position++;
            node->data.Count = conversation.count;
            node->data.ImageIndex = NavigationIcons::Conversation;
            node->data.SelectedImageIndex = NavigationIcons::ConversationFocused;
            nodes.push_back(std::move(node));
        }
        m_model->adoptChildren(m_contactsRoot, std::move(nodes));
        nameConversations();
    }

    if (m_folderNodes) {
        const auto folders = MessageCounts::folders(tempQuery);
        if (!folders)
            return;
        for (size_t i = 0; i < m_folderNodes->size() && i < folders->size(); ++i)
            (*m_folderNodes)[i]->Count = (*folders)[i];
    }
    m_model->allChanged();
    viewport()->update();
}

void NavigationTree::setNames(std::shared_ptr<const ConversationNames> names, bool nameNow) {
    m_names = std::move(names);
    m_model->setShowNames(m_names != nullptr);
    if (!nameNow)
        return;
    nameConversations();
    m_model->allChanged();
    viewport()->update();
}

void NavigationTree::nameConversations() {
    if (!m_contactsRoot)
        return;
    for (const auto& conversation : m_contactsRoot->children) {
        TreeNodeData& data = conversation->data;
        data.Name = m_names ? m_names->conversationName(data.ThreadKey, data.Caption) : QString();
    }
}

bool NavigationTree::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(indexAt(help->pos())));
    return true;
}

QString NavigationTree::toolTipAt(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    QStringList lines;
    // A caption that runs past the tree's edge is read whole here.
    if (index.isValid() && captionRect(index).right() > viewport()->width())
        lines << index.data().toString();
    const QString number = index.data(Qt::ToolTipRole).toString();
    if (!number.isEmpty())
        lines << number;
    return lines.join(QLatin1Char('\n'));
}

void NavigationTree::lower(Node* node) {
    node->data.Count = std::max(0, node->data.Count - 1);
    m_model->nodeChanged(node);
}

void NavigationTree::DecreaseCounts(const MessageRow& deleted) {
    // Only the message's own folder and conversation lose it, whichever
    // node has the focus: lowering the focused node as well would count a
    // message off a folder or conversation it never was in.
    if (m_foldersRoot) {
        for (const auto& folder : m_foldersRoot->children) {
            if (folder->data.Key.toInt() == deleted.folder) {
                lower(folder.get());
                break;
            }
        }
    }
    if (m_contactsRoot) {
        for (const auto& conversation : m_contactsRoot->children) {
            if (isConversationOf(conversation->data, deleted)) {
                lower(conversation.get());
                break;
            }
        }
    }
}

QModelIndex NavigationTree::focusedIndex() const {
    return currentIndex().isValid() ? currentIndex() : QModelIndex(m_focusedAway);
}

const TreeNodeData* NavigationTree::focusedNodeData() const {
    const Node* node = m_model->nodeAt(focusedIndex());
    return node ? &node->data : nullptr;
}

const TreeNodeData* NavigationTree::selectedNodeData() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    const Node* node = selected.isEmpty() ? nullptr : m_model->nodeAt(selected.constFirst());
    return node ? &node->data : nullptr;
}

int NavigationTree::MainTreeGetImageIndex(const QModelIndex& index) const {
    const Node* node = m_model->nodeAt(index);
    if (!node)
        return -1;
    return index == focusedIndex() ? node->data.SelectedImageIndex : node->data.ImageIndex;
}

QRect NavigationTree::captionRect(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    return NavigationTreeDelegate::layout(visualRect(index), fontMetrics(), index.data().toString()).caption;
}

NavigationTree::HitInfo NavigationTree::hitTest(const QPoint& pos) const {
    HitInfo hit;
    hit.index = indexAt(pos);
    if (!hit.index.isValid())
        return hit;
    const QRect item = visualRect(hit.index);
    if (pos.x() < item.left()) {
        const bool onButton = pos.x() >= item.left() - indentation() && m_model->hasChildren(hit.index);
        hit.position = onButton ? HitPosition::Button : HitPosition::Indent;
    } else {
        const QRect caption = captionRect(hit.index);
        if (pos.x() < caption.left())
            hit.position = HitPosition::Icon;
        else if (pos.x() <= caption.right())
            hit.position = HitPosition::Caption;
        else
            hit.position = HitPosition::Right;
    }
    return hit;
}

void NavigationTree::mousePressEvent(QMouseEvent* event) {
    leftButtonDown(event, false);
}

void NavigationTree::mouseDoubleClickEvent(QMouseEvent* event) {
    leftButtonDown(event, true);
}

void NavigationTree::leftButtonDown(QMouseEvent* event, bool doubleClick) {
    // The right button does nothing here.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const HitInfo hit = hitTest(event->position().toPoint());
    if (hit.position == HitPosition::Button) {
        if (doubleClick)
            QTreeView::mouseDoubleClickEvent(event);
        else
            QTreeView::mousePressEvent(event);
        return;
    }
    m_leftPressed = true;
    if (hit.position == HitPosition::Caption) {
        selectionModel()->setCurrentIndex(hit.index, QItemSelectionModel::ClearAndSelect);
        // A double click on a root's caption also opens or closes it.
        if (doubleClick && m_model->hasChildren(hit.index))
            setExpanded(hit.index, !isExpanded(hit.index));
    }
    event->accept();
}

void NavigationTree::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const HitInfo hit = hitTest(event->position().toPoint());
    if (hit.position == HitPosition::Button) {
        m_leftPressed = false;
        QTreeView::mouseReleaseEvent(event);
        return;
    }
    if (m_leftPressed)
        MainTreeNodeClick(hit);
    m_leftPressed = false;
    event->accept();
}

void NavigationTree::MainTreeNodeClick(const HitInfo& hit) {
    // Selects without moving the focus; re-selecting the selected node
    // changes nothing and so notifies nothing.
    if (hit.position == HitPosition::Right)
        selectionModel()->select(hit.index, QItemSelectionModel::ClearAndSelect);
}

void NavigationTree::mouseMoveEvent(QMouseEvent* event) {
    // No drag selection: only clicks choose a node.
    if (event->buttons() != Qt::NoButton) {
        event->accept();
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void NavigationTree::focusInEvent(QFocusEvent* event) {
    // The focused node kept aside comes back with the focus.
    if (!currentIndex().isValid() && m_focusedAway.isValid())
        selectionModel()->setCurrentIndex(m_focusedAway, QItemSelectionModel::NoUpdate);
    m_focusedAway = QPersistentModelIndex();
    // The view would focus the first node when the tree gains the keyboard
    // focus; here a node is focused only by a click or a key.
    const bool hadFocusedNode = currentIndex().isValid();
    QTreeView::focusInEvent(event);
    if (!hadFocusedNode && currentIndex().isValid())
        selectionModel()->clearCurrentIndex();
}

void NavigationTree::focusOutEvent(QFocusEvent* event) {
    // While the keyboard focus is elsewhere the focused node is kept aside,
    // so that no node tells a screen reader it has the focus. It stays the
    // focused node: it keeps its icon, and the search and the count upkeep
    // work with it. A node that goes meanwhile leaves none behind.
    if (currentIndex().isValid()) {
        m_focusedAway = currentIndex();
        selectionModel()->clearCurrentIndex();
    }
    QTreeView::focusOutEvent(event);
}

void NavigationTree::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    if (m_quiet)
        return;
    if (const TreeNodeData* node = selectedNodeData())
        emit selectionChangedTo(node);
}

void NavigationTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const QRect item = visualRect(index);
    drawBranches(
        painter,
        QRect(option.rect.left(), option.rect.top(), item.left() - option.rect.left(), option.rect.height()),
        index);
    QStyleOptionViewItem opt = option;
    opt.rect = item;
    opt.state.setFlag(QStyle::State_Selected, selectionModel()->isSelected(index));
    itemDelegateForIndex(index)->paint(painter, opt, index);
}

void NavigationTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    const int indent = indentation();
    const int midY = rect.top() + rect.height() / 2;
    const auto hasNextSibling = [this](const QModelIndex& at) {
        return at.row() + 1 < m_model->rowCount(at.parent());
    };

    painter->save();
    // Solid lines in the button-shadow colour.
    painter->setPen(QPen(palette().color(QPalette::Dark), 1, Qt::SolidLine));
    const int ownLeft = rect.right() + 1 - indent;
    const int ownX = ownLeft + indent / 2;
    const bool linkedAbove = index.row() > 0 || index.parent().isValid();
    painter->drawLine(ownX, linkedAbove ? rect.top() : midY, ownX,
                      hasNextSibling(index) ? rect.bottom() : midY);
    painter->drawLine(ownX, midY, ownLeft + indent - 1, midY);
    int slotLeft = ownLeft - indent;
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (hasNextSibling(ancestor))
            painter->drawLine(slotLeft + indent / 2, rect.top(), slotLeft + indent / 2, rect.bottom());
        slotLeft -= indent;
    }
    if (m_model->hasChildren(index)) {
        // A boxed plus or minus: the style's own arrows vanish on the dark
        // background.
        const QRect box(ownX - 4, midY - 4, 9, 9);
        painter->fillRect(box, Qt::white);
        painter->drawRect(box.adjusted(0, 0, -1, -1));
        painter->setPen(Qt::black);
        painter->drawLine(box.left() + 2, midY, box.right() - 2, midY);
        if (!isExpanded(index))
            painter->drawLine(ownX, box.top() + 2, ownX, box.bottom() - 2);
    }
    painter->restore();
}
