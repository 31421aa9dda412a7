#include "report/PreparedReport.h"
#include "report/PreparedReportFile.h"

#include <QBuffer>

#include <cstdlib>

// Any bytes at all must either be refused with a reason or open to a report
// that saves back to exactly those bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    QString error;
    const auto report = PreparedReportFile::read(in, &error);
    if (!report) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    PreparedReportFile::write(*report, out);
    if (out.data() != bytes)
        std::abort();
    return 0;
}
