/*
 * Reads single values out of property lists in the binary form, headed "bplist00", or in XML.
 * BinaryPlist reads the 32-byte trailer once; each lookup then goes from object number to the
 * offset table to a marker byte, and every byte is read through byteAt(), which gives -1 past the
 * end. A bad trailer sets the object count to 0, so every later query finds nothing.
 * plistBoolean() and plistData() pick the form by the header and look a key up in the top-level
 * dictionary.
 */
#include "formats/iphone/PropertyList.h"

#include <QXmlStreamReader>

namespace {

constexpr int kArray = 0xA0;
constexpr int kDictionary = 0xD0;

// Calls `take` with `xml` at the start of each value under `key` in the
// top-level dictionary; `take` reads the element to its end.
template <class Take> void forEachXmlValue(const QByteArray& plist, std::string_view key, Take take) {
    // The root may be <plist> wrapping the dictionary or the dictionary itself; any other root
    // gives no values.
    QXmlStreamReader xml(plist);
    if (!xml.readNextStartElement())
        return;
    if (xml.name() == u"plist" && !xml.readNextStartElement())
        return;
    if (xml.name() != u"dict")
        return;
    const QString wanted = QString::fromUtf8(key.data(), qsizetype(key.size()));
    bool ofKey = false; // the element before was <key> with `key`
    while (xml.readNextStartElement()) {
        if (xml.name() == u"key") {
            // readElementText() moves past </key>, so the next start element is that key's value.
            ofKey = xml.readElementText() == wanted;
            continue;
        }
        if (ofKey)
            take(xml);
        else
            xml.skipCurrentElement();
        ofKey = false;
    }
}

} // namespace

BinaryPlist::BinaryPlist(const QByteArray& bytes) : m_bytes(bytes) {
    const auto size = static_cast<std::uint64_t>(m_bytes.size());
    if (size < 40 || !m_bytes.startsWith("bplist00"))
        return;
    // The trailer is the last 32 bytes: offset width at byte 6, reference width at 7, then
    // eight-byte numbers for the object count, the top object and the offset table's start.
    const std::uint64_t trailer = size - 32;
    m_offsetSize = byteAt(trailer + 6);
    m_refSize = byteAt(trailer + 7);
    m_objects = number(trailer + 8, 8);
    const std::uint64_t top = number(trailer + 16, 8);
    m_offsets = number(trailer + 24, 8);
    // Widths must be 1 to 8, the top object must exist, and the whole offset table must fit before
    // the trailer. For example, with a 100-byte file the trailer starts at 68, so a table at 8
    // with width 2 may hold at most 30 offsets.
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || top >= m_objects ||
        m_offsets >= trailer || m_objects > (trailer - m_offsets) / std::uint64_t(m_offsetSize)) {
        m_objects = 0;
        return;
    }
    m_top = top;
}

int BinaryPlist::byteAt(std::uint64_t at) const {
    // Read as unsigned char so high bytes stay positive and -1 means only out of range.
    return at < static_cast<std::uint64_t>(m_bytes.size())
               ? static_cast<unsigned char>(m_bytes[qsizetype(at)])
               : -1;
}

// A big-endian number of `size` bytes; all ones when it runs past the end,
// which no check lets through.
std::uint64_t BinaryPlist::number(std::uint64_t at, int size) const {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        const int b = byteAt(at + std::uint64_t(i));
        if (b < 0)
            return UINT64_MAX;
        value = (value << 8) | std::uint64_t(b);
    }
    return value;
}

std::uint64_t BinaryPlist::offsetOf(Object object) const {
    // An object at or past the count gives UINT64_MAX, which byteAt() turns into -1 for every
    // caller.
    if (object >= m_objects)
        return UINT64_MAX;
    return number(m_offsets + object * std::uint64_t(m_offsetSize), m_offsetSize);
}

// The count in a marker's low half, or in the integer after it; `at` moves
// past both.
bool BinaryPlist::length(int marker, std::uint64_t& at, std::uint64_t& count) const {
    // A low half of 0x0F means the count follows as an integer object of 1, 2, 4 or 8 bytes. For
    // example, 0x5F then 0x11 reads a 2-byte count and moves `at` 3 more. Counts above the file's
    // size are refused.
    ++at;
    count = std::uint64_t(marker & 0x0F);
    if (count != 0x0F)
        return true;
    const int intMarker = byteAt(at);
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
        return false;
    const int size = 1 << (intMarker & 0x0F);
    count = number(at + 1, size);
    at += 1 + std::uint64_t(size);
    return count <= static_cast<std::uint64_t>(m_bytes.size());
}

bool BinaryPlist::container(Object object, int type, std::uint64_t& at, std::uint64_t& count) const {
    // In a dictionary the count keys come first and then as many values, each a reference of
    // m_refSize bytes.
    at = offsetOf(object);
    const int marker = byteAt(at);
    return marker >= 0 && (marker & 0xF0) == type && length(marker, at, count);
}

std::vector<BinaryPlist::Object> BinaryPlist::values(Object dict, std::string_view key) const {
    std::vector<Object> found;
    std::uint64_t at = 0;
    std::uint64_t count = 0;
    if (!container(dict, kDictionary, at, count))
        return found;
    const auto ref = std::uint64_t(m_refSize);
    // Key i is reference i and its value is reference count + i; every matching key is kept, so a
    // repeated key gives several values.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (isString(number(at + i * ref, m_refSize), key))
            found.push_back(number(at + (count + i) * ref, m_refSize));
    }
    return found;
}

BinaryPlist::Object BinaryPlist::value(Object dict, std::string_view key) const {
    const std::vector<Object> found = values(dict, key);
    // Only the first match is used, and a reference past the object count gives kNone.
    return found.empty() || found.front() >= m_objects ? kNone : found.front();
}

BinaryPlist::Object BinaryPlist::element(Object array, std::uint64_t index) const {
    std::uint64_t at = 0;
    std::uint64_t count = 0;
    if (!container(array, kArray, at, count) || index >= count)
        return kNone;
    const Object object = number(at + index * std::uint64_t(m_refSize), m_refSize);
    return object < m_objects ? object : kNone;
}

std::optional<bool> BinaryPlist::truth(Object object) const {
    const int marker = byteAt(offsetOf(object));
    // Markers 0x08 and 0x09 give false and true; an integer gives true when not 0.
    if (marker == 0x08 || marker == 0x09)
        return marker == 0x09;
    if (const std::optional<std::int64_t> whole = integer(object))
        return *whole != 0;
    return std::nullopt;
}

std::optional<std::int64_t> BinaryPlist::integer(Object object) const {
    const std::uint64_t at = offsetOf(object);
    const int marker = byteAt(at);
    // Integers of 16 bytes (low half 4) are refused.
    if (marker < 0 || (marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
        return std::nullopt;
    const int size = 1 << (marker & 0x0F);
    if (at + 1 + std::uint64_t(size) > static_cast<std::uint64_t>(m_bytes.size()))
        return std::nullopt;
    // Eight bytes are signed; fewer are not.
    return static_cast<std::int64_t>(number(at + 1, size));
}

std::optional<QByteArray> BinaryPlist::data(Object object) const {
    std::uint64_t at = offsetOf(object);
    const int marker = byteAt(at);
    std::uint64_t count = 0;
    if (marker < 0 || (marker & 0xF0) != 0x40 || !length(marker, at, count) ||
        at + count > static_cast<std::uint64_t>(m_bytes.size()))
        return std::nullopt;
    return m_bytes.mid(qsizetype(at), qsizetype(count));
}

BinaryPlist::Object BinaryPlist::archived(Object object) const {
    const std::uint64_t at = offsetOf(object);
    const int marker = byteAt(at);
    // A marker with high half 8 holds a reference of 1 to 16 bytes into the top dictionary's
    // "$objects" array, which is followed; any other object is returned as it is.
    if (marker < 0 || (marker & 0xF0) != 0x80)
        return object;
    const std::uint64_t uid = number(at + 1, (marker & 0x0F) + 1);
    return uid == UINT64_MAX ? kNone : element(value(m_top, "$objects"), uid);
}

bool BinaryPlist::isString(Object object, std::string_view text) const {
    std::uint64_t at = offsetOf(object);
    const int marker = byteAt(at);
    std::uint64_t count = 0;
    // Only strings whose marker's high half is 5 compare, byte for byte and by length.
    if (marker < 0 || (marker & 0xF0) != 0x50 || !length(marker, at, count) || count != text.size())
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (byteAt(at + i) != static_cast<unsigned char>(text[i]))
            return false;
    }
    return true;
}

std::optional<bool> plistBoolean(const QByteArray& plist, std::string_view key) {
    // Repeated keys are combined with OR; values that are neither a boolean nor an integer are
    // ignored, and with none the result is none.
    std::optional<bool> said;
    const auto add = [&said](std::optional<bool> value) {
        if (value)
            said = said.value_or(false) || *value;
    };
    if (plist.startsWith("bplist00")) {
        const BinaryPlist binary(plist);
        for (const BinaryPlist::Object value : binary.values(binary.top(), key))
            add(binary.truth(value));
        return said;
    }
    forEachXmlValue(plist, key, [&add](QXmlStreamReader& xml) {
        if (xml.name() == u"true" || xml.name() == u"false") {
            add(xml.name() == u"true");
            xml.skipCurrentElement();
        } else if (xml.name() == u"integer") {
            bool isNumber = false;
            const qlonglong number = xml.readElementText().trimmed().toLongLong(&isNumber);
            // An <integer> whose text is not a number is ignored.
            if (isNumber)
                add(number != 0);
        } else {
            xml.skipCurrentElement();
        }
    });
    return said;
}

std::optional<QByteArray> plistData(const QByteArray& plist, std::string_view key) {
    if (plist.startsWith("bplist00")) {
        const BinaryPlist binary(plist);
        // Binary form: the first value under the key, read as data; any other value gives none.
        return binary.data(binary.value(binary.top(), key));
    }
    std::optional<QByteArray> found;
    forEachXmlValue(plist, key, [&found](QXmlStreamReader& xml) {
        // Only the first <data> under the key is kept; later ones and values of any other type are
        // skipped.
        if (xml.name() != u"data" || found) {
            xml.skipCurrentElement();
            return;
        }
        // Base64 in XML is broken into lines and indented: only its own
        // characters count, and anything else makes it no value.
        QByteArray text;
        for (const char c : xml.readElementText().toLatin1()) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                text += c;
        }
        const auto decoded = QByteArray::fromBase64Encoding(
            text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            found = *decoded;
    });
    return found;
}
