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
    const int leftOut = ExportMessages(query, answer->fileName, answer->filterIndex);
    if (leftOut > 0)
        dialogs.message(parent, QStringLiteral("Save As"), leftOutNote(leftOut, QStringLiteral("export")),
                        Dialogs::Icon::Information);
}

QString leftOutNote(int count, const QString& what) {
    if (count == 1)
        return QStringLiteral("1 message was left out of the %1 because another program deleted it after "
                              "the backup was opened.")
            .arg(what);
    return QStringLiteral("%1 messages were left out of the %2 because another program deleted them after "
                          "the backup was opened.")
        .arg(count)
        .arg(what);
}
