#pragma once

#include "report/ReportDataSource.h"
#include "store/MessageRow.h"

#include <vector>

class MessageQuery;

// `frxDBSet`, known in the report as `frxDBDataset1`: the report's view of
// `MainQuery` with its fields address, body, date_text and type. Rows are
// read ahead in batches; the result set's own current row follows the
// building whenever the builder publishes its position, so the detail pane
// keeps up without repainting for every one of a million rows.
class MessageReportDataSource : public ReportDataSource {
public:
    enum Field { Address, Body, DateText, Type };

    explicit MessageReportDataSource(MessageQuery& query);

    QString name() const override;
    int fieldIndex(const QString& field) const override;
    void first() override;
    void next() override;
    bool eof() const override;
    QString displayText(int field) const override;
    void publishPosition() override;

    // Rows passed over since first() because another program deleted them
    // after the result set was opened; they make no block.
    int leftOut() const { return m_leftOut; }

private:
    void readBatch();
    void skipGoneRows();

    MessageQuery& m_query;
    int m_row = 0;
    int m_batchStart = 0;
    int m_leftOut = 0;
    std::vector<MessageRow> m_batch;
};
