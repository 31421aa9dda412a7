#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A document the tokenizer cannot go on with. `offset` is the byte at which it
// stopped; positionInFile() turns it into a line and a column.
class XmlError : public std::runtime_error {
public:
    enum class Kind {
        Malformed, // not well-formed where it stopped
        Truncated, // the file ends inside the document
        Entities,  // the document declares entities, which are never read
        Io,        // the file could not be read
        Encoding,  // the file is in an encoding that is not read (or is not text)
        Cancelled, // the cancel flag was set
    };
    XmlError(Kind kind, std::int64_t offset, const std::string& message)
        : std::runtime_error(message), m_kind(kind), m_offset(offset) {}

    Kind kind() const { return m_kind; }
    std::int64_t offset() const { return m_offset; }

private:
    Kind m_kind;
    std::int64_t m_offset;
};
