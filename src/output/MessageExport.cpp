#include "output/MessageExport.h"

#include "store/MessageQuery.h"
#include "store/MessageType.h"
#include "text/TextRules.h"
#include "text/Utf8.h"

#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr int kCsvKind = 1;

// Large enough that a million-message export costs a few hundred writes,
// small enough to stay in the processor's cache between them.
constexpr qsizetype kChunkSize = 256 * 1024;

[[noreturn]] void failWrite(const QString& fileName, const QString& reason) {
    throw std::runtime_error(QStringLiteral("Cannot write the export file \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(fileName), reason)
                                 .toUtf8()
                                 .toStdString());
}

// A field other than the body is written as stored unless it would break the
// line apart: then it is quoted like the body, so every reader still finds
// three columns.
bool needsQuotes(std::string_view text) {
    return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

// The file says it is UTF-8, so a text the backup holds in some other form
// (bytes that are not UTF-8, a BLOB) goes out as the grid shows it: decoded,
// each invalid sequence becoming U+FFFD. Valid text, nearly all of it, is
// copied as it is.
class ValidUtf8Row {
public:
    const MessageQuery::RawMessage& operator()(const MessageQuery::RawMessage& row) {
        m_row = row;
        m_row.address = valid(row.address, m_spare[0]);
        m_row.dateText = valid(row.dateText, m_spare[1]);
        m_row.body = valid(row.body, m_spare[2]);
        return m_row;
    }

private:
    static std::string_view valid(std::string_view text, QByteArray& spare) {
        if (isValidUtf8(text))
            return text;
        spare = QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8();
        return std::string_view(spare.constData(), size_t(spare.size()));
    }

    MessageQuery::RawMessage m_row;
    QByteArray m_spare[3];
};

// The texts arrive as valid UTF-8 and go out unchanged; only quotes inside a
// quoted field are doubled.
char* put(char* out, std::string_view text) {
    return std::copy(text.begin(), text.end(), out);
}

// `QuoteCsvField`: the field in quotes, streamed into the write buffer.
char* QuoteCsvField(char* out, std::string_view text) {
    return TextRules::quoteCsv(out, text);
}

char* putCsvField(char* out, std::string_view text) {
    return needsQuotes(text) ? QuoteCsvField(out, text) : put(out, text);
}

// Collects the output in one reusable buffer and hands it to the file in
// large pieces, so a row costs neither an allocation nor a system call.
class ChunkedFileWriter {
public:
    ChunkedFileWriter(QSaveFile& file, const QString& fileName)
        : m_file(file), m_fileName(fileName), m_data(new char[size_t(kChunkSize)]) {}

    // Room for `maxBytes` more; end the piece with done().
    char* reserve(qsizetype maxBytes) {
        if (m_size + maxBytes > m_capacity) {
            flush();
            if (maxBytes > m_capacity) {
                m_data.reset(new char[size_t(maxBytes)]);
                m_capacity = maxBytes;
            }
        }
        return m_data.get() + m_size;
    }
    void done(const char* end) { m_size = end - m_data.get(); }

    void flush() {
        if (m_size > 0 && m_file.write(m_data.get(), m_size) != m_size)
            failWrite(m_fileName, m_file.errorString());
        m_size = 0;
    }

private:
    QSaveFile& m_file;
    const QString& m_fileName;
    std::unique_ptr<char[]> m_data;
    qsizetype m_capacity = kChunkSize;
    qsizetype m_size = 0;
};

using RawMessage = MessageQuery::RawMessage;

// Every byte may be a quote that is doubled.
qsizetype maxBytes(const RawMessage& row, qsizetype fixedPart) {
    return qsizetype(2 * (row.address.size() + row.dateText.size() + row.body.size())) + fixedPart;
}

void writeCsvLine(ChunkedFileWriter& writer, const RawMessage& row) {
    char* out = writer.reserve(maxBytes(row, 16));
    out = putCsvField(out, row.address);
    *out++ = ',';
    out = putCsvField(out, row.dateText);
    *out++ = ',';
    out = QuoteCsvField(out, row.body);
    writer.done(put(out, "\r\n"));
}

void writeTextBlock(ChunkedFileWriter& writer, const RawMessage& row) {
    char* out = writer.reserve(maxBytes(row, 32));
    static const std::string received = MessageType::partyLabel(MessageType::Received).toStdString();
    static const std::string sent = MessageType::partyLabel(MessageType::Sent).toStdString();
    static const std::string other = MessageType::partyLabel(0).toStdString();
    out = put(out, row.type == MessageType::Received ? received
                   : row.type == MessageType::Sent   ? sent
                                                     : other);
    out = put(out, row.address);
    out = put(out, "\r\nDate:");
    out = put(out, row.dateText);
    out = put(out, "\r\nContent:");
    out = put(out, row.body);
    writer.done(put(out, "\r\n\r\n"));
}

// Writes next to the target and renames over it only once everything is on
// disk, so an export that fails leaves no half file and keeps the old one.
// Returns how many rows were left out because they are no longer in the
// table.
int writeExport(const MessageQuery& query, const QString& fileName, int kind) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        failWrite(fileName, file.errorString());
    ChunkedFileWriter out(file, fileName);
    out.done(put(out.reserve(3), "\xEF\xBB\xBF"));
    const bool csv = kind == kCsvKind;
    ValidUtf8Row validUtf8;
    int leftOut = 0;
    query.scanRaw(0, [&](int, const RawMessage& raw) {
        // A message deleted by another program has nothing left to write;
        // an empty record in its place would pass for a real one.
        if (raw.gone) {
            ++leftOut;
            return true;
        }
        const RawMessage& row = validUtf8(raw);
        if (csv)
            writeCsvLine(out, row);
        else
            writeTextBlock(out, row);
        return true;
    });
    out.flush();
    if (!file.commit())
        failWrite(fileName, file.errorString());
    return leftOut;
}

} // namespace

int ExportMessages(MessageQuery& query, const QString& fileName, int kind) {
    if (!query.isOpen())
        return 0;
    // The rows are read without moving the current row; the walk's end
    // state, the last row current, is set once at the end, failure or not.
    int leftOut = 0;
    try {
        leftOut = writeExport(query, exportFileName(fileName, kind), kind);
    } catch (...) {
        query.last();
        throw;
    }
    query.last();
    return leftOut;
}

QString exportFileName(const QString& fileName, int kind) {
    return TextRules::withExtension(fileName,
                                    kind == kCsvKind ? QLatin1String(".csv") : QLatin1String(".txt"));
}
