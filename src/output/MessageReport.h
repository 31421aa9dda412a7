#pragma once

class Dialogs;
class MessageQuery;
class QWidget;

// `MainFreport`: the printed message report. It belongs to the main window
// and lives as long as it.
class MessageReport {
public:
    MessageReport(MessageQuery& query, Dialogs& dialogs);
    ~MessageReport();

    // `PrintBtnClick`: shows the report in its preview (nothing when the
    // result set is closed).
    void PrintBtnClick(QWidget* parent);

private:
    MessageQuery& m_query;
    Dialogs& m_dialogs;
};
