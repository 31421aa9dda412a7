#include "app/ExportCommand.h"

#include "output/MessageExport.h"
#include "store/MessageQuery.h"
#include "ui/Dialogs.h"

void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs) {
    if (!query.isOpen())
        return;
    const auto answer = dialogs.saveFile(parent, QStringLiteral("Save As"),
                                         QStringLiteral("CSV File (*.csv);;Text File (*.txt)"), 1);
    if (!answer)
        return;
    // The file written is the chosen name with the kind's extension, and
    // that is the file whose replacing is asked about.
    if (!dialogs.confirmReplace(parent, QStringLiteral("Save As"),
                                exportFileName(answer->fileName, answer->filterIndex)))
        return;
    ExportMessages(query, answer->fileName, answer->filterIndex);
}
