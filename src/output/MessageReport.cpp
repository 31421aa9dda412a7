#include "output/MessageReport.h"

#include "store/MessageQuery.h"
#include "ui/Dialogs.h"

MessageReport::MessageReport(MessageQuery& query, Dialogs& dialogs) : m_query(query), m_dialogs(dialogs) {}

MessageReport::~MessageReport() = default;

void MessageReport::PrintBtnClick(QWidget* parent) {
    (void)parent;
}
