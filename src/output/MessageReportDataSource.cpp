#include "output/MessageReportDataSource.h"

#include "store/MessageQuery.h"
#include "store/MessageType.h"

namespace {
// Each batch starts a new sequential read; large batches keep those few.
// The first one is small so that the first page appears without waiting
// for rows it does not show.
constexpr int kFirstBatchRows = 32;
constexpr int kBatchRows = 1024;
// A batch also ends once it holds this many characters, so a run of long
// messages is read one at a time, each in a step of the builder of its own,
// rather than many of them while the preview waits.
constexpr qsizetype kBatchChars = qsizetype(1) << 20;
} // namespace

MessageReportDataSource::MessageReportDataSource(MessageQuery& query) : m_query(query) {}

QString MessageReportDataSource::name() const {
    return QStringLiteral("frxDBDataset1");
}

int MessageReportDataSource::fieldIndex(const QString& field) const {
    static const QString names[] = {QStringLiteral("address"), QStringLiteral("body"),
                                    QStringLiteral("date_text"), QStringLiteral("type")};
    for (int i = 0; i < 4; ++i) {
        if (names[i] == field)
            return i;
    }
    return -1;
}

void MessageReportDataSource::first() {
    m_query.first();
    m_row = 0;
    m_leftOut = 0;
    m_batch.clear();
    m_batchStart = 0;
    readBatch();
    skipGoneRows();
}

void MessageReportDataSource::next() {
    if (eof())
        return;
    ++m_row;
    skipGoneRows();
}

void MessageReportDataSource::skipGoneRows() {
    while (!eof()) {
        if (m_row - m_batchStart >= int(m_batch.size())) {
            readBatch();
            if (m_batch.empty())
                return;
        }
        if (!m_batch[size_t(m_row - m_batchStart)].gone)
            return;
        // Another program deleted this message: an empty block would pass
        // for a message without number, date or text.
        ++m_leftOut;
        ++m_row;
    }
}

bool MessageReportDataSource::eof() const {
    return !m_query.isOpen() || m_row >= m_query.rowCount();
}

void MessageReportDataSource::readBatch() {
    m_batch.clear();
    m_batchStart = m_row;
    const int rows = m_row == 0 ? kFirstBatchRows : kBatchRows;
    qsizetype chars = 0;
    m_query.scan(m_row, [&](int, const MessageRow& row) {
        m_batch.push_back(row);
        chars += row.address.size() + row.body.size() + row.dateText.size();
        return int(m_batch.size()) < rows && chars < kBatchChars;
    });
}

QString MessageReportDataSource::displayText(int field) const {
    const int inBatch = m_row - m_batchStart;
    if (inBatch < 0 || inBatch >= int(m_batch.size()))
        return QString();
    const MessageRow& row = m_batch[size_t(inBatch)];
    switch (field) {
    case Address:
        return row.address;
    case Body:
        return row.body;
    case DateText:
        return row.dateText;
    case Type:
        return MessageType::statusText(row.type);
    default:
        return QString();
    }
}

void MessageReportDataSource::publishPosition() {
    if (!m_query.isOpen() || m_query.isEmpty())
        return;
    m_query.moveTo(std::min(m_row, m_query.rowCount() - 1));
}
