#include "output/MessageExport.h"

#include "store/MessageQuery.h"
#include "store/MessageType.h"
#include "ui/Dialogs.h"

#include <QDir>
#include <QSaveFile>
#include <QStringEncoder>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {

constexpr int kCsvKind = 1;

// Large enough that a million-message export costs a few hundred writes,
// small enough not to matter next to the result set itself.
constexpr qsizetype kChunkSize = 1 << 20;

[[noreturn]] void failWrite(const QString& fileName, const QString& reason) {
    throw std::runtime_error(QStringLiteral("Cannot write the export file \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(fileName), reason)
                                 .toUtf8()
                                 .toStdString());
}

// The name with its extension replaced by the one of the chosen kind, or the
// extension added when it has none. A leading dot names a hidden file and
// does not start an extension.
QString exportFileName(const QString& fileName, int kind) {
    const QLatin1String extension = kind == kCsvKind ? QLatin1String(".csv") : QLatin1String(".txt");
    const qsizetype nameStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > nameStart)
        return fileName.left(dot) + extension;
    return fileName + extension;
}

// A field other than the body is written as stored unless it would break the
// line apart: then it is quoted like the body, so every reader still finds
// three columns.
bool needsQuotes(QStringView text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c == u',' || c == u'"' || c == u'\r' || c == u'\n'; });
}

// Streams UTF-8 text into the file in large pieces, encoding straight into
// one reusable buffer so a row costs no allocation of its own.
class Utf8FileWriter {
public:
    Utf8FileWriter(QSaveFile& file, const QString& fileName)
        : m_file(file), m_fileName(fileName), m_data(new char[size_t(kChunkSize)]) {}

    void appendAscii(std::string_view text) {
        char* out = room(qsizetype(text.size()));
        std::copy(text.begin(), text.end(), out);
        m_size += qsizetype(text.size());
    }

    void append(QStringView text) {
        char* out = room(m_encoder.requiredSpace(text.size()));
        m_size = m_encoder.appendToBuffer(out, text) - m_data.get();
    }

    // `QuoteCsvField`, streamed.
    void appendQuoted(QStringView text) {
        appendAscii("\"");
        qsizetype from = 0;
        for (qsizetype quote = text.indexOf(u'"'); quote >= 0; quote = text.indexOf(u'"', from)) {
            append(text.mid(from, quote + 1 - from));
            appendAscii("\"");
            from = quote + 1;
        }
        append(text.mid(from));
        appendAscii("\"");
    }

    void appendCsvField(QStringView text) {
        if (needsQuotes(text))
            appendQuoted(text);
        else
            append(text);
    }

    void flush() {
        if (m_size > 0 && m_file.write(m_data.get(), m_size) != m_size)
            failWrite(m_fileName, m_file.errorString());
        m_size = 0;
    }

private:
    char* room(qsizetype needed) {
        if (m_size + needed > m_capacity) {
            flush();
            if (needed > m_capacity) {
                m_data.reset(new char[size_t(needed)]);
                m_capacity = needed;
            }
        }
        return m_data.get() + m_size;
    }

    QSaveFile& m_file;
    const QString& m_fileName;
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::unique_ptr<char[]> m_data;
    qsizetype m_capacity = kChunkSize;
    qsizetype m_size = 0;
};

void writeCsvLine(Utf8FileWriter& out, const MessageRow& row) {
    out.appendCsvField(row.address);
    out.appendAscii(",");
    out.appendCsvField(row.dateText);
    out.appendAscii(",");
    out.appendQuoted(row.body);
    out.appendAscii("\r\n");
}

void writeTextBlock(Utf8FileWriter& out, const MessageRow& row) {
    out.append(MessageType::partyLabel(row.type));
    out.append(row.address);
    out.appendAscii("\r\nDate:");
    out.append(row.dateText);
    out.appendAscii("\r\nContent:");
    out.append(row.body);
    out.appendAscii("\r\n\r\n");
}

// Writes next to the target and renames over it only once everything is on
// disk, so an export that fails leaves no half file and keeps the old one.
void writeExport(const MessageQuery& query, const QString& fileName, int kind) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        failWrite(fileName, file.errorString());
    Utf8FileWriter out(file, fileName);
    out.appendAscii("\xEF\xBB\xBF");
    const bool csv = kind == kCsvKind;
    query.scan(0, [&](int, const MessageRow& row) {
        if (csv)
            writeCsvLine(out, row);
        else
            writeTextBlock(out, row);
        return true;
    });
    out.flush();
    if (!file.commit())
        failWrite(fileName, file.errorString());
}

} // namespace

void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs) {
    if (!query.isOpen())
        return;
    const auto answer = dialogs.saveFile(parent, QStringLiteral("Save As"),
                                         QStringLiteral("CSV File (*.csv);;Text File (*.txt)"), 1);
    if (!answer)
        return;
    ExportMessages(query, answer->fileName, answer->filterIndex);
}

void ExportMessages(MessageQuery& query, const QString& fileName, int kind) {
    if (!query.isOpen())
        return;
    // The rows are read without moving the current row; the walk's end
    // state, the last row current, is set once at the end, failure or not.
    try {
        writeExport(query, exportFileName(fileName, kind), kind);
    } catch (...) {
        query.last();
        throw;
    }
    query.last();
}

QString QuoteCsvField(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
