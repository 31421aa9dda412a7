/*
 * Serves the message grid from a MessageQuery result set. The query's signals drive model resets,
 * row removals and row changes, and the current row shows as a marker in the vertical header.
 * Display texts come from shownRow, which reads a row once, cuts each text to one line and keeps
 * it in a cache. Names for the Number column are looked up once per number. Only the Date cell
 * takes edits, written through the query.
 */
#include "views/MessageGridModel.h"

#include "store/ConversationNames.h"
#include "store/MessageQuery.h"
#include "store/MessageType.h"
#include "text/TextRules.h"

#include <QColor>
#include <QFont>

#include <exception>

namespace {

// A grid cell shows one line; a body of tens of kilobytes is cut for the
// cell (the detail pane shows it whole).
constexpr int kCellTextLimit = 1000;
// Rows whose cut texts are kept: more than any screen shows, a few kilobytes each.
constexpr int kShownRows = 512;

// The text is cut at the boundary characterBoundary gives for kCellTextLimit before anything else,
// so a long body is never processed whole. Any '\n' left then becomes a space, so the cell shows
// one line.
QString cellText(const QString& text) {
    QString shown = TextRules::unifyLineBreaks(text.left(TextRules::characterBoundary(text, kCellTextLimit)),
                                               QLatin1Char(' '));
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return shown;
}

} // namespace

// The cache gets kShownRows as its total cost, and each insert uses the default cost of one, so it
// holds up to 512 rows.
MessageGridModel::MessageGridModel(MessageQuery& query, QObject* parent)
    : QAbstractTableModel(parent), m_query(query), m_shownRows(kShownRows) {
    // A reset spans two signals: aboutToReset begins it and either opened or closed ends it, so
    // they must come in that order. The cache is emptied first, because every row number may now
    // mean another message.
    connect(&m_query, &MessageQuery::aboutToReset, this, [this] {
        m_shownRows.clear();
        beginResetModel();
    });
    connect(&m_query, &MessageQuery::opened, this, [this] {
        m_indicatorRow = m_query.currentRow();
        endResetModel();
    });
    connect(&m_query, &MessageQuery::closed, this, [this] {
        m_indicatorRow = -1;
        endResetModel();
    });
    // Removing a row shifts the numbers of the rows after it, so the whole cache goes, not one
    // entry.
    connect(&m_query, &MessageQuery::rowAboutToBeRemoved, this, [this](int row) {
        m_shownRows.clear();
        beginRemoveRows({}, row, row);
    });
    connect(&m_query, &MessageQuery::rowRemoved, this, [this] { endRemoveRows(); });
    // An edited row changes only its own texts, so just that entry is dropped and its columns are
    // reported.
    connect(&m_query, &MessageQuery::rowChanged, this, [this](int row) {
        m_shownRows.remove(row);
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    });
    connect(&m_query, &MessageQuery::afterScroll, this, &MessageGridModel::currentRowChanged);
}

int MessageGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_query.isOpen() ? 0 : m_query.rowCount();
}

int MessageGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QColor MessageGridModel::otherTypeBackground() {
    return QColor(236, 233, 216);
}

QVariant MessageGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::BackgroundRole)
        return {};
    // An in-place editor gets the whole text, a cell a short line of it.
    const MessageRow whole = role == Qt::EditRole ? m_query.rowAt(index.row()) : MessageRow();
    // The default-constructed `whole` gives this reference a live object when the full text is not
    // needed. Only EditRole pays for reading the whole row.
    const MessageRow& row = role == Qt::EditRole ? whole : shownRow(index.row());
    // Received rows return no colour and keep the view's background; every other type gets
    // otherTypeBackground.
    if (role == Qt::BackgroundRole)
        return row.type == MessageType::Received ? QVariant() : QVariant(otherTypeBackground());
    switch (index.column()) {
    case Status:
        return MessageType::statusText(row.type);
    case Number:
        return row.address;
    case Content:
        return row.body;
    case Date:
        return row.dateText;
    default:
        return {};
    }
}

void MessageGridModel::setNames(std::shared_ptr<const ConversationNames> names) {
    m_names = std::move(names);
    // Both caches hold Number texts built with the old names, so both are cleared; only the Number
    // column is reported changed.
    m_shownNumbers.clear();
    m_shownRows.clear();
    if (rowCount() > 0)
        emit dataChanged(index(0, Number), index(rowCount() - 1, Number), {Qt::DisplayRole});
}

const MessageRow& MessageGridModel::shownRow(int row) const {
    if (const MessageRow* shown = m_shownRows.object(row))
        return *shown;
    const MessageRow message = m_query.rowAt(row);
    auto* shown = new MessageRow(message);
    shown->address = cellText(message.address);
    // Example: if personName gives "X" for number "123", the cell reads "X (123)", itself cut by
    // cellText. An empty name leaves just the number. The result is stored under the cut number,
    // so each number is looked up once until setNames clears the table.
    if (m_names) {
        auto known = m_shownNumbers.constFind(shown->address);
        if (known == m_shownNumbers.constEnd()) {
            const QString name = m_names->personName(message.address);
            known = m_shownNumbers.insert(
                shown->address,
                name.isEmpty() ? shown->address
                               : cellText(name + QStringLiteral(" (") + message.address + QLatin1Char(')')));
        }
        shown->address = *known;
    }
    shown->body = cellText(message.body);
    shown->dateText = cellText(message.dateText);
    m_shownRows.insert(row, shown);
    return *shown;
}

bool MessageGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != Date)
        return false;
    try {
        m_query.setField(index.row(), MessageQuery::Field::DateText, value.toString());
    } catch (const std::exception& e) {
        if (m_reportError)
            m_reportError(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

QVariant MessageGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        // The row indicator marks the current row.
        if (role == Qt::DisplayRole)
            return section == m_indicatorRow ? QStringLiteral("\u25B6") : QString();
        return {};
    }
    if (role == Qt::DisplayRole) {
        switch (section) {
        case Status:
            return QStringLiteral("Status");
        case Number:
            return QStringLiteral("Number");
        case Content:
            return QStringLiteral("Content");
        case Date:
            return QStringLiteral("Date");
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags MessageGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == Date)
        f |= Qt::ItemIsEditable;
    return f;
}

void MessageGridModel::currentRowChanged() {
    const int old = m_indicatorRow;
    m_indicatorRow = m_query.currentRow();
    if (old == m_indicatorRow)
        return;
    // After a removal or reset the old row may no longer exist, so its header is refreshed only
    // while it is still in range. A value of -1 means there is no current row and sends no signal.
    if (old >= 0 && old < rowCount())
        emit headerDataChanged(Qt::Vertical, old, old);
    if (m_indicatorRow >= 0)
        emit headerDataChanged(Qt::Vertical, m_indicatorRow, m_indicatorRow);
}
