#pragma once

#include "store/MessageRow.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QHash>

#include <functional>
#include <memory>

class ConversationNames;
class MessageQuery;

// The grid's view of `MainQuery`: four columns, texts read on request from
// the result set, only the Date column editable (written to the file at once).
class MessageGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Status, Number, Content, Date, ColumnCount };

    explicit MessageGridModel(MessageQuery& query, QObject* parent = nullptr);

    // Where a failed write of an in-place edit is reported.
    void setErrorReporter(std::function<void(const QString&)> reporter) {
        m_reportError = std::move(reporter);
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // View > Show names: the Number column reads "Name (number)" where
    // `names` knows the number's contact; just the number with none.
    void setNames(std::shared_ptr<const ConversationNames> names);

    // The row colour: received messages keep the grid's own background.
    static QColor otherTypeBackground();

private:
    void currentRowChanged();
    // The row's texts as its cells show them, each cut to one short line.
    const MessageRow& shownRow(int row) const;

    MessageQuery& m_query;
    // The grid asks for every cell of a row in turn, for more than one thing
    // of each, and again at every repaint: the row's message, megabytes long
    // maybe (more than the result set's cache keeps), is read once and kept
    // cut to what the cells show. Forgotten whenever the result set changes.
    mutable QCache<int, MessageRow> m_shownRows;
    int m_indicatorRow = -1;
    std::shared_ptr<const ConversationNames> m_names;
    // The Number column's text of each number met, looked up once: a
    // million rows hold far fewer numbers.
    mutable QHash<QString, QString> m_shownNumbers;
    std::function<void(const QString&)> m_reportError;
};
