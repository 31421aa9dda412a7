#include "formats/contacts/VCardReader.h"

#include "backup/ConversionError.h"
#include "formats/xml/XmlTextDecoder.h"
#include "platform/LocalPath.h"

#include <QStringDecoder>

namespace {

// Longer than any card's line, a photo's included: a line past it is damage
// (or not a vCard at all), and reading it whole would take all memory.
constexpr qsizetype kMaxLine = 32 << 20;
// What is kept of a longer line: its start, which says what it is.
constexpr qsizetype kLongLineStart = 4096;
// Read in pieces of this size while a line goes on.
constexpr qint64 kReadPiece = 64 << 10;

// The properties a card is read for, and those that bound it: any of them
// too long to read spoils the card.
const QList<QByteArray> kReadProperties = {"BEGIN", "END", "FN", "N", "TEL", "EMAIL"};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool equalsIgnoringCase(const QByteArray& a, const char* b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isBegin(const QByteArray& line) {
    return equalsIgnoringCase(line.trimmed(), "BEGIN:VCARD");
}

bool isEnd(const QByteArray& line) {
    return equalsIgnoringCase(line.trimmed(), "END:VCARD");
}

// The index of the first `c` outside a double-quoted parameter value; -1 when none.
qsizetype findUnquoted(const QByteArray& text, char c, qsizetype from = 0, qsizetype end = -1) {
    if (end < 0)
        end = text.size();
    bool quoted = false;
    for (qsizetype i = from; i < end; ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == c && !quoted)
            return i;
    }
    return -1;
}

// What comes before the value: "item1.TEL;TYPE=CELL".
QByteArray headOf(const QByteArray& line) {
    const qsizetype colon = findUnquoted(line, ':');
    return colon < 0 ? QByteArray() : line.left(colon);
}

bool headSays(const QByteArray& head, const char* word) {
    return head.toUpper().contains(word);
}

bool isQuotedPrintable(const QByteArray& head) {
    return headSays(head, "QUOTED-PRINTABLE");
}

bool isBase64(const QByteArray& head) {
    const QByteArray upper = head.toUpper();
    return upper.contains("BASE64") || upper.contains("ENCODING=B;") || upper.endsWith("ENCODING=B");
}

bool isBase64Text(const QByteArray& line) {
    if (line.trimmed().isEmpty())
        return false;
    for (const char c : line) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/' || c == '=' || isBlank(c);
        if (!ok)
            return false;
    }
    return true;
}

struct Property {
    QByteArray name; // upper case, without its group
    QByteArray encoding;
    QByteArray charset;
    QByteArray valueType;
    QByteArray mediaType;
    QList<QByteArray> types;
    QByteArray value;
};

QByteArray unquoted(QByteArray value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.mid(1, value.size() - 2);
    return value;
}

bool parseProperty(const QByteArray& line, Property& property) {
    const qsizetype colon = findUnquoted(line, ':');
    if (colon <= 0)
        return false;
    property.value = line.mid(colon + 1);
    qsizetype start = 0;
    bool first = true;
    while (start <= colon) {
        qsizetype end = findUnquoted(line, ';', start, colon);
        if (end < 0)
            end = colon;
        const QByteArray piece = line.mid(start, end - start).trimmed();
        start = end + 1;
        if (first) {
            first = false;
            property.name = piece.mid(piece.lastIndexOf('.') + 1).toUpper();
            continue;
        }
        const qsizetype equals = piece.indexOf('=');
        const QByteArray key = equals < 0 ? QByteArray() : piece.left(equals).trimmed().toUpper();
        const QByteArray value = unquoted(equals < 0 ? piece : piece.mid(equals + 1).trimmed());
        if (key == "ENCODING") {
            property.encoding = value.toUpper();
        } else if (key == "CHARSET") {
            property.charset = value;
        } else if (key == "VALUE") {
            property.valueType = value.toLower();
        } else if (key == "MEDIATYPE") {
            property.mediaType = value.toLower();
        } else if (key == "TYPE" || key.isEmpty()) {
            for (const QByteArray& type : value.split(',')) {
                const QByteArray upper = type.trimmed().toUpper();
                // 2.1 lets an encoding stand alone: "PHOTO;JPEG;BASE64:".
                if (key.isEmpty() && (upper == "QUOTED-PRINTABLE" || upper == "BASE64" || upper == "8BIT"))
                    property.encoding = upper;
                else if (!upper.isEmpty())
                    property.types << upper;
            }
        }
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Soft line breaks are already gone; "=XX" becomes its byte, anything else
// stays as it is.
QByteArray decodeQuotedPrintable(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Text in the card's character set. With none named, UTF-8 as 3.0 and 4.0
// require, and windows-1252 for an old card that is not UTF-8 (what phones
// of that time wrote without saying).
QString decodeCharset(const QByteArray& bytes, const QByteArray& charset) {
    const QByteArray name = charset.toLower();
    if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii")
        return QString::fromLatin1(bytes);
    if (!name.isEmpty() && name != "utf-8" && name != "utf8") {
        QStringDecoder named(name.constData());
        if (named.isValid()) {
            const QString text = named(bytes);
            if (!named.hasError())
                return text;
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder windows("windows-1252");
    if (windows.isValid())
        return windows(bytes);
    // A Qt built without ICU (ours for Windows) knows no code page but
    // Latin-1, so the table of the XML reader serves.
    QString decoded;
    decoded.reserve(bytes.size());
    for (const char c : bytes) {
        const char16_t ch = windows1252Character(static_cast<unsigned char>(c));
        decoded += QChar(ch || !c ? ch : char16_t(0xFFFD));
    }
    return decoded;
}

QString textOf(const Property& property) {
    const QByteArray bytes =
        property.encoding == "QUOTED-PRINTABLE" ? decodeQuotedPrintable(property.value) : property.value;
    return decodeCharset(bytes, property.charset);
}

// The escapes of a text value: "\\", "\;", "\," and "\n" (or "\N").
QString unescape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += next == QLatin1Char('n') || next == QLatin1Char('N') ? QChar(QLatin1Char('\n')) : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields of a structured value, split at the ";" that are not escaped.
QStringList components(const QString& text) {
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            current += text[i];
            current += text[++i];
        } else if (text[i] == QLatin1Char(';')) {
            parts << unescape(current);
            current.clear();
        } else {
            current += text[i];
        }
    }
    parts << unescape(current);
    return parts;
}

// "Family;Given;Additional;Prefix;Suffix" as a name is said: "Dr Ann B Smith Jr".
QString nameFromN(const QString& value) {
    const QStringList parts = components(value);
    QStringList words;
    for (const int field : {3, 1, 2, 0, 4}) {
        const QString word = parts.value(field).simplified();
        if (!word.isEmpty())
            words << word;
    }
    return words.join(QLatin1Char(' '));
}

QString pictureType(const QByteArray& bytes, const QList<QByteArray>& types, const QByteArray& mediaType) {
    if (const QString sniffed = pictureTypeOf(bytes); !sniffed.isEmpty())
        return sniffed;
    if (!mediaType.isEmpty())
        return QString::fromLatin1(mediaType);
    for (const QByteArray& type : types) {
        if (type.startsWith("IMAGE/"))
            return QString::fromLatin1(type.toLower());
        if (type == "JPEG" || type == "JPG")
            return QStringLiteral("image/jpeg");
        if (type == "PNG" || type == "GIF" || type == "BMP" || type == "WEBP")
            return QStringLiteral("image/") + QString::fromLatin1(type.toLower());
    }
    return {};
}

// A picture given in the card; nothing for one given by a link.
void readPhoto(const Property& property, Contact& card) {
    if (!card.photo.isEmpty())
        return;
    QByteArray bytes;
    QByteArray mediaType = property.mediaType;
    const QByteArray value = property.value.trimmed();
    if (value.left(5).toLower() == "data:") {
        const qsizetype comma = value.indexOf(',');
        if (comma < 0)
            return;
        const QByteArray meta = value.mid(5, comma - 5);
        const bool base64 = meta.toLower().endsWith(";base64");
        mediaType = meta.split(';').constFirst().toLower();
        const QByteArray payload = value.mid(comma + 1);
        if (base64) {
            const auto decoded =
                QByteArray::fromBase64Encoding(QByteArray(payload).replace(' ', "").replace('\t', ""),
                                               QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return;
            bytes = *decoded;
        } else {
            bytes = QByteArray::fromPercentEncoding(payload);
        }
    } else if (property.encoding == "B" || property.encoding == "BASE64") {
        QByteArray compact = value;
        compact.replace(' ', "").replace('\t', "");
        const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return;
        bytes = *decoded;
    } else {
        return;
    }
    if (bytes.isEmpty())
        return;
    card.photo = bytes;
    card.photoType = pictureType(bytes, property.types, mediaType);
}

} // namespace

VCardReader::VCardReader(const QString& path) {
    QString error;
    if (!openRegularFile(m_file, path, QIODevice::ReadOnly, &error))
        throw ConversionError(error.toStdString());
    if (!looksLikeVCard(m_file.peek(4096)))
        throw ConversionError("it is not a vCard file");
}

bool VCardReader::looksLikeVCard(const QByteArray& head) {
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    return text.trimmed().left(11).toUpper() == "BEGIN:VCARD";
}

VCardReader::Line VCardReader::readLine(QByteArray& line, bool& softEnd) {
    if (m_hasPending) {
        m_hasPending = false;
        line = std::move(m_pending);
        m_pending.clear();
        softEnd = m_pendingSoftEnd;
        return m_pendingTooLong ? Line::TooLong : Line::Text;
    }
    line.clear();
    bool tooLong = false;
    bool any = false;
    // Into a buffer kept from line to line: a picture folded into thousands
    // of short lines would otherwise cost a piece's allocation for each.
    m_piece.resize(kReadPiece + 1);
    QByteArrayView piece;
    for (;;) {
        const qint64 n = m_file.readLine(m_piece.data(), kReadPiece + 1);
        if (n <= 0) {
            if (m_file.error() != QFileDevice::NoError)
                throw ConversionError(m_file.errorString().toStdString());
            break;
        }
        piece = QByteArrayView(m_piece.constData(), n);
        any = true;
        if (!tooLong) {
            line += piece;
            if (line.size() > kMaxLine) {
                tooLong = true;
                line.truncate(kLongLineStart);
            }
        }
        if (piece.endsWith('\n'))
            break;
    }
    if (!any)
        return Line::End;
    if (tooLong) {
        while (piece.endsWith('\n') || piece.endsWith('\r'))
            piece.chop(1);
        softEnd = piece.endsWith('=');
    } else {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        softEnd = line.endsWith('=');
    }
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    return tooLong ? Line::TooLong : Line::Text;
}

bool VCardReader::peekLine() {
    if (!m_hasPending) {
        const Line read = readLine(m_pending, m_pendingSoftEnd);
        if (read == Line::End)
            return false;
        m_hasPending = true;
        m_pendingTooLong = read == Line::TooLong;
    }
    return true;
}

VCardReader::Line VCardReader::readLogicalLine(QByteArray& line) {
    bool softEnd = false;
    Line read = readLine(line, softEnd);
    if (read == Line::End)
        return read;
    const QByteArray head = headOf(line);
    const bool quotedPrintable = isQuotedPrintable(head);
    const bool base64 = isBase64(head);
    while (peekLine()) {
        const QByteArray& next = m_pending;
        qsizetype skip = 0;
        if (!next.isEmpty() && isBlank(next[0])) {
            skip = 1; // a folded line: the one space or tab that begins it is not the value's
        } else if (quotedPrintable && softEnd && !isEnd(next)) {
            if (read == Line::Text)
                line.chop(1); // a soft line break
        } else if (!(base64 && isBase64Text(next))) {
            break; // (2.1's base64 goes on in lines of its own)
        }
        // A line too long to keep keeps its start, which says what it is.
        if (read == Line::Text && (m_pendingTooLong || line.size() + next.size() > kMaxLine)) {
            read = Line::TooLong;
            line.truncate(kLongLineStart);
        }
        if (read == Line::Text)
            line.append(next.constData() + skip, next.size() - skip);
        softEnd = m_pendingSoftEnd;
        m_hasPending = false;
        m_pending.clear();
    }
    return read;
}

bool VCardReader::skipToBegin(QByteArray& line) {
    for (;;) {
        const Line read = readLogicalLine(line);
        if (read == Line::End)
            return false;
        if (read == Line::Text && isBegin(line))
            return true;
    }
}

bool VCardReader::next(Contact& card) {
    QByteArray line;
    // Up to the card's beginning; anything before it is not a card.
    if (!skipToBegin(line))
        return false;
    for (;;) {
        card = Contact();
        QString structuredName;
        bool damaged = false;
        bool photoLeftOut = false;
        bool agentFollows = false;
        int depth = 1;
        bool restart = false;
        for (;;) {
            const Line read = readLogicalLine(line);
            if (read == Line::End) {
                ++m_skipped; // the file ends inside the card
                return false;
            }
            if (read == Line::TooLong) {
                // A picture or a note of that size is left out; a name or a
                // number of that size is damage, and so is a line that says
                // nothing of what it is.
                Property property;
                if (depth > 1 ||
                    (parseProperty(line, property) && !kReadProperties.contains(property.name))) {
                    photoLeftOut = photoLeftOut || (depth == 1 && property.name == "PHOTO");
                    continue;
                }
                damaged = true;
                continue;
            }
            if (isBegin(line)) {
                if (agentFollows || depth > 1) {
                    ++depth; // a 2.1 AGENT's own card, which is not this person's
                    agentFollows = false;
                    continue;
                }
                // The card before had no end.
                ++m_skipped;
                restart = true;
                break;
            }
            if (isEnd(line)) {
                if (--depth == 0)
                    break;
                continue;
            }
            if (depth > 1)
                continue;
            Property property;
            if (!parseProperty(line, property))
                continue;
            agentFollows = property.name == "AGENT" && property.value.trimmed().isEmpty();
            if (property.name == "FN") {
                if (card.name.isEmpty())
                    card.name = unescape(textOf(property)).simplified();
            } else if (property.name == "N") {
                if (structuredName.isEmpty())
                    structuredName = nameFromN(textOf(property));
            } else if (property.name == "TEL") {
                const QString number = unescape(textOf(property)).trimmed();
                if (!number.isEmpty())
                    card.phones << number;
            } else if (property.name == "EMAIL") {
                const QString address = unescape(textOf(property)).trimmed();
                if (!address.isEmpty())
                    card.emails << address;
            } else if (property.name == "PHOTO") {
                readPhoto(property, card);
            }
        }
        if (restart)
            continue;
        if (damaged) {
            ++m_skipped;
            // On to the next card.
            if (!skipToBegin(line))
                return false;
            continue;
        }
        if (card.name.isEmpty())
            card.name = structuredName;
        if (photoLeftOut && card.photo.isEmpty())
            ++m_photosLeftOut;
        return true;
    }
}
