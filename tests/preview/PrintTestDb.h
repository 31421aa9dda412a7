#pragma once

#include "support/ReportTestDb.h"

#include "app/PrintCommand.h"
#include "ui/Dialogs.h"

// The message report over a small backup, with the Print command that
// shows it in the preview and scripted dialogs.
class PrintTestDb : public ReportTestDb {
public:
    explicit PrintTestDb(const std::vector<ReportMessage>& messages) : ReportTestDb(messages) {
        dialogs.setScripted(true);
    }

    Dialogs dialogs;
    PrintCommand print{report, dialogs};
};
