#include "output/MessageExport.h"

#include "store/MessageQuery.h"
#include "ui/Dialogs.h"

void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs) {
    (void)parent;
    (void)query;
    (void)dialogs;
}

void ExportMessages(MessageQuery& query, const QString& fileName, int kind) {
    (void)query;
    (void)fileName;
    (void)kind;
}

QString QuoteCsvField(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
