#pragma once

#include "formats/xml/XmlError.h"
#include "formats/xml/XmlTextDecoder.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;
class QString;

struct XmlAttribute {
    std::string name;
    std::string value; // UTF-8, references resolved; empty when skipped or streamed
    bool decoded = false;
    bool streamed = false; // handed to the value sink instead
};

// Takes an attribute's value in pieces as it is read, so a value of any size
// (an attachment's base64) passes through without being held whole. The
// pieces are UTF-8 with references resolved, as a kept value would be.
class XmlValueSink {
public:
    virtual ~XmlValueSink() = default;
    // `element` and `attribute` are those of the value that follows; the
    // attributes before it on the tag are already read.
    virtual void beginValue(std::string_view element, std::string_view attribute) = 0;
    virtual void appendValue(const char* data, std::size_t size) = 0;
    virtual void endValue() = 0;
};

// A streaming reader of the element structure of an XML document, just
// enough for message backups, which keep everything in attributes. The file
// is read through XmlTextDecoder, so everything it hands out is UTF-8.
//
// Written for what those backups contain rather than on top of a general XML
// parser: they write emoji as numeric references to the two UTF-16 surrogate
// halves ("&#55357;&#56832;"), which strict parsers reject; here a high half
// followed at once by a low half becomes the one character, and a half on its
// own becomes U+FFFD. It reads through a fixed buffer, so memory stays the
// same for any file size, and attribute values that the caller does not want
// are stepped over without being kept, or handed over in pieces (an
// attachment's base64 data) to a sink as they are read. The
// time it takes grows with the size of the file and nothing else.
//
// Text between elements, comments, processing instructions and CDATA are
// skipped. A DOCTYPE without entity declarations is skipped; one that
// declares entities is refused, and no external entity or DTD is ever read.
// Line breaks inside attribute values are kept as they are, written
// literally or as "&#10;"/"&#13;": in a message they are the writer's own.
class XmlTokenizer {
public:
    // Says whether the value of `attribute` on `element` is wanted.
    using AttributeFilter = bool (*)(std::string_view element, std::string_view attribute);

    enum class Token { StartElement, EndElement, EndOfFile };

    explicit XmlTokenizer(QIODevice& device, AttributeFilter filter = nullptr);

    // Values for which `streamed` says yes go to `sink` in pieces of at most
    // a buffer's size, not into attribute(); memory stays the same for any
    // size of value. It is asked before the attribute filter.
    void setStreamedValues(AttributeFilter streamed, XmlValueSink* sink) {
        m_streamed = streamed;
        m_sink = sink;
    }

    // The next element boundary. Throws XmlError.
    Token next();

    const std::string& name() const { return m_name; }
    // A start tag written as <name .../>: no end element follows.
    bool isEmptyElement() const { return m_emptyElement; }
    // The number of elements around the current start or end tag.
    std::size_t depth() const { return m_depth; }

    std::size_t attributeCount() const { return m_attributeCount; }
    const XmlAttribute& attribute(std::size_t index) const { return m_attributes[index]; }
    // The decoded value of `name` on the current start tag, or null.
    const std::string* value(std::string_view name) const;

    // Bytes of the document, as UTF-8, read so far: where an XmlError stopped.
    std::int64_t offset() const { return m_base + (m_pos - m_buffer.data()); }
    // Bytes of the file read so far, in its own encoding.
    std::int64_t fileBytesRead() const { return m_decoder.bytesRead(); }

    // While `*cancel` is true, reading stops with XmlError::Kind::Cancelled
    // within a few hundred kilobytes of the file, inside a value too.
    void setCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }

private:
    bool fill();
    int peek() {
        if (m_pos == m_end && !fill())
            return -1;
        return static_cast<unsigned char>(*m_pos);
    }
    int get() {
        const int c = peek();
        if (c >= 0)
            ++m_pos;
        return c;
    }
    [[noreturn]] void truncated() const;
    [[noreturn]] void malformed(const std::string& message) const;

    void skipWhitespace();
    void readName(std::string& out);
    void expect(char wanted, const char* what);
    void skipPast(std::string_view terminator);
    void skipMarkup();
    void skipDoctype();
    void readAttributes();
    void readValue(char quote, std::string& out, XmlValueSink* sink = nullptr);
    void skipValue(char quote);
    std::uint32_t readReference(bool& numeric);

    QIODevice& m_device;
    XmlTextDecoder m_decoder;
    AttributeFilter m_filter;
    AttributeFilter m_streamed = nullptr;
    XmlValueSink* m_sink = nullptr;
    std::string m_piece; // a streamed value's piece
    const std::atomic<bool>* m_cancel = nullptr;
    std::vector<char> m_buffer;
    const char* m_pos;
    const char* m_end;
    std::int64_t m_base = 0;
    bool m_atEnd = false;

    std::string m_name;
    bool m_emptyElement = false;
    bool m_seenRoot = false;
    std::size_t m_depth = 0;
    std::vector<std::string> m_open;
    std::vector<XmlAttribute> m_attributes;
    std::size_t m_attributeCount = 0;
};

// Line and column (both from 1, the column in characters) of byte `offset`
// of the document in the file at `path`, counted as XmlTokenizer::offset().
struct TextPosition {
    std::int64_t line = 1;
    std::int64_t column = 1;
};
TextPosition positionInFile(const QString& path, std::int64_t offset);
