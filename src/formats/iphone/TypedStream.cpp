#include "formats/iphone/TypedStream.h"

#include "text/Utf8.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace typedstream {

namespace {

// The marks that stand where a value would: a number held in the next 2 or
// 4 bytes, a real number, something new, nothing, the end of an object.
// Bytes from kFirstReference up (as signed bytes, and the numbers after
// them) refer to something read before.
constexpr unsigned char kInt16 = 0x81;
constexpr unsigned char kInt32 = 0x82;
constexpr unsigned char kReal = 0x83;
constexpr unsigned char kNew = 0x84;
constexpr unsigned char kNil = 0x85;
constexpr unsigned char kEndOfObject = 0x86;
constexpr std::int64_t kFirstReference = -110;

// Deeper than any attributed string is archived; keeps damaged input from
// running the stack out.
constexpr int kMaxDepth = 100;

// Values read, at most, for each byte of an archive (and a few more for a
// small one). A value without bytes of its own (an empty structure) still
// takes a step, and a type string can nest arrays of them: without a bound a
// hundred bytes would ask for years of work.
constexpr std::uint64_t kStepsPerByte = 64;
constexpr std::uint64_t kStepsFree = 4096;
// Steps between looks at `stop`.
constexpr std::uint64_t kStepsBetweenStopLooks = 4096;

struct Damaged {
    const char* why;
};

struct Stopped {};

struct Entry {
    bool isClass = false;
    std::string_view name;   // a class's name
    std::int64_t super = -1; // a class's superclass
    std::int64_t cls = -1;   // an object's class
    bool complete = false;   // a class whose superclasses have all been read
};

class Reader {
public:
    Reader(std::string_view in, const std::atomic<bool>* stop)
        : m_in(in), m_stop(stop), m_maxSteps(kStepsFree + kStepsPerByte * in.size()) {}

    Text read() {
        Text result;
        try {
            readHeader();
            const std::optional<std::string_view> type = sharedString();
            if (!type || *type != "@")
                throw Damaged{"the archive does not begin with an object"};
            const std::int64_t root = object(0);
            if (root < 0)
                throw Damaged{"the archive holds nothing"};
            const std::int64_t rootClass = m_entries[static_cast<std::size_t>(root)].cls;
            if (!isA(rootClass, "NSAttributedString") && !isA(rootClass, "NSString"))
                throw Damaged{"the archive holds no text"};
            if (!m_text)
                throw Damaged{"the archive holds no text"};
            if (!isValidUtf8(*m_text))
                throw Damaged{"the text in the archive is not UTF-8"};
            result.ok = true;
            result.text.assign(m_text->data(), m_text->size());
        } catch (const Damaged& damaged) {
            result.error = damaged.why;
        } catch (const Stopped&) {
            result.stopped = true;
            result.error = "stopped";
        }
        return result;
    }

private:
    // One more value, or type without values, is read.
    void step() {
        if (m_steps == m_maxSteps)
            throw Damaged{"the archive asks for more work than its size allows"};
        if (m_steps++ % kStepsBetweenStopLooks == 0 && m_stop && m_stop->load(std::memory_order_relaxed))
            throw Stopped{};
    }

    unsigned char byte() {
        if (m_pos >= m_in.size())
            throw Damaged{"the archive is cut off"};
        return static_cast<unsigned char>(m_in[m_pos++]);
    }

    unsigned char peek() const {
        if (m_pos >= m_in.size())
            throw Damaged{"the archive is cut off"};
        return static_cast<unsigned char>(m_in[m_pos]);
    }

    std::string_view bytes(std::int64_t count) {
        if (count < 0)
            throw Damaged{"the archive gives a negative length"};
        if (static_cast<std::uint64_t>(count) > m_in.size() - m_pos)
            throw Damaged{"the archive ends before a length it gives"};
        const std::string_view out = m_in.substr(m_pos, static_cast<std::size_t>(count));
        m_pos += static_cast<std::size_t>(count);
        return out;
    }

    std::int64_t little(int size) {
        const std::string_view raw = bytes(size);
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
        if (size == 2)
            return static_cast<std::int16_t>(value);
        return static_cast<std::int32_t>(value);
    }

    // A whole number whose first byte has been read.
    std::int64_t integer(unsigned char first) {
        switch (first) {
        case kInt16:
            return little(2);
        case kInt32:
            return little(4);
        case kReal:
            throw Damaged{"the archive has a real number where a whole number belongs"};
        default:
            return static_cast<signed char>(first);
        }
    }

    std::int64_t integer() { return integer(byte()); }

    std::int64_t reference(unsigned char first, std::size_t tableSize) {
        const std::int64_t index = integer(first) - kFirstReference;
        if (index < 0 || static_cast<std::uint64_t>(index) >= tableSize)
            throw Damaged{"the archive refers to something it does not hold"};
        return index;
    }

    void readHeader() {
        unsigned char version = 0;
        std::string_view signature;
        try {
            version = byte();
            signature = bytes(integer());
        } catch (const Damaged&) {
            throw Damaged{"not a typed-stream archive"};
        }
        if (signature == "typedstream")
            throw Damaged{"a typed-stream archive written on a big-endian machine, which is not read"};
        if (signature != "streamtyped" || (version != 3 && version != 4))
            throw Damaged{"not a typed-stream archive"};
        integer(); // the writer's system version
    }

    // A type string, a class name or a C string: new, nil, or one read before.
    std::optional<std::string_view> sharedString() {
        const unsigned char first = byte();
        if (first == kNil)
            return std::nullopt;
        if (first == kNew) {
            const std::string_view text = bytes(integer());
            m_shared.push_back(text);
            return text;
        }
        return m_shared[static_cast<std::size_t>(reference(first, m_shared.size()))];
    }

    // A C string: new (a shared string, kept in a table of its own), nil, or
    // one read before.
    void cString() {
        const unsigned char first = byte();
        if (first == kNil)
            return;
        if (first != kNew) {
            reference(first, m_cStrings);
            return;
        }
        sharedString();
        ++m_cStrings;
    }

    bool isA(std::int64_t cls, std::string_view name) const {
        // Every class named is complete, so its chain has no loop and ends.
        for (; cls >= 0; cls = m_entries[static_cast<std::size_t>(cls)].super) {
            if (m_entries[static_cast<std::size_t>(cls)].name == name)
                return true;
        }
        return false;
    }

    // The start of an object or a class: nil (-1), one read before (its
    // index), or a new one (kStartsNew: the caller reads it).
    std::int64_t start(int depth) {
        if (depth > kMaxDepth)
            throw Damaged{"the archive nests too deeply"};
        const unsigned char first = byte();
        if (first == kNil)
            return -1;
        if (first == kNew)
            return kStartsNew;
        return reference(first, m_entries.size());
    }

    static constexpr std::int64_t kStartsNew = -2;

    // A class: its index in the table, or -1 for nil.
    std::int64_t classRef(int depth) {
        if (const std::int64_t index = start(depth); index != kStartsNew) {
            if (index < 0)
                return index;
            const Entry& entry = m_entries[static_cast<std::size_t>(index)];
            if (!entry.isClass)
                throw Damaged{"the archive names an object where a class belongs"};
            // Only a class still being read can be named before it is
            // complete: it would be its own superclass.
            if (!entry.complete)
                throw Damaged{"the archive has a class that is its own superclass"};
            return index;
        }
        const std::optional<std::string_view> name = sharedString();
        if (!name)
            throw Damaged{"the archive has a class without a name"};
        const auto index = static_cast<std::int64_t>(m_entries.size());
        m_entries.push_back({true, *name});
        integer(); // the class's version
        const std::int64_t super = classRef(depth + 1);
        m_entries[static_cast<std::size_t>(index)].super = super;
        m_entries[static_cast<std::size_t>(index)].complete = true;
        return index;
    }

    // An object: its index in the table, or -1 for nil.
    std::int64_t object(int depth) {
        if (const std::int64_t index = start(depth); index != kStartsNew) {
            if (index >= 0 && m_entries[static_cast<std::size_t>(index)].isClass)
                throw Damaged{"the archive names a class where an object belongs"};
            return index;
        }
        const auto index = static_cast<std::int64_t>(m_entries.size());
        m_entries.push_back({});
        const std::int64_t cls = classRef(depth + 1);
        if (cls < 0)
            throw Damaged{"the archive has an object without a class"};
        m_entries[static_cast<std::size_t>(index)].cls = cls;
        const bool isString = isA(cls, "NSString");
        while (!m_text) {
            if (peek() == kEndOfObject) {
                ++m_pos;
                break;
            }
            const std::optional<std::string_view> type = sharedString();
            if (!type || type->empty())
                throw Damaged{"the archive has a value without a type"};
            if (isString && *type == "+") {
                m_text = bytes(integer());
                break; // the text is all that is wanted: the rest is not read
            }
            std::size_t at = 0;
            while (at < type->size() && !m_text)
                values(*type, at, depth + 1);
        }
        return index;
    }

    // The value of the type at `types[at]`, moving `at` past it.
    void values(std::string_view types, std::size_t& at, int depth) {
        step();
        if (depth > kMaxDepth)
            throw Damaged{"the archive nests too deeply"};
        if (at >= types.size())
            throw Damaged{"the archive has a type that ends early"};
        const char type = types[at++];
        switch (type) {
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'q':
        case 'Q':
        case 'B':
            integer();
            return;
        case 'f':
        case 'd':
            if (const unsigned char first = byte(); first == kReal)
                bytes(type == 'f' ? 4 : 8);
            else
                integer(first);
            return;
        case '*':
        case '%':
        case ':':
            cString();
            return;
        case '+':
            bytes(integer());
            return;
        case '@':
            object(depth);
            return;
        case '#':
            classRef(depth);
            return;
        case '[':
            array(types, at, depth);
            return;
        case '{':
            structure(types, at, depth);
            return;
        default:
            throw Damaged{"the archive has a type that is not read"};
        }
    }

    // "[12c]": twelve bytes as they are; "[3i]": three numbers.
    void array(std::string_view types, std::size_t& at, int depth) {
        std::uint64_t count = 0;
        while (at < types.size() && types[at] >= '0' && types[at] <= '9') {
            count = count * 10 + static_cast<std::uint64_t>(types[at++] - '0');
            if (count > m_in.size())
                throw Damaged{"the archive ends before a length it gives"};
        }
        if (at >= types.size())
            throw Damaged{"the archive has a type that ends early"};
        if (types[at] == 'c' || types[at] == 'C') {
            ++at;
            bytes(static_cast<std::int64_t>(count));
        } else {
            const std::size_t element = at;
            // A value of most types takes at least a byte, so a count beyond
            // what is left ends with "cut off". One that took none has no
            // value of its own in it (empty structures): the others are the
            // same nothing, and are not read.
            for (std::uint64_t i = 0; i < count && !m_text; ++i) {
                at = element;
                const std::size_t from = m_pos;
                values(types, at, depth + 1);
                if (m_pos == from)
                    break;
            }
            if (count == 0)
                skipType(types, at, depth + 1);
        }
        if (at >= types.size() || types[at] != ']')
            throw Damaged{"the archive has a type that ends early"};
        ++at;
    }

    // "{name=ii}": the values of the members in turn.
    void structure(std::string_view types, std::size_t& at, int depth) {
        while (at < types.size() && types[at] != '=' && types[at] != '}')
            ++at;
        if (at < types.size() && types[at] == '=')
            ++at;
        while (at < types.size() && types[at] != '}' && !m_text)
            values(types, at, depth + 1);
        if (m_text)
            return;
        if (at >= types.size())
            throw Damaged{"the archive has a type that ends early"};
        ++at;
    }

    // Moves past one type without reading values (the element of an empty array).
    void skipType(std::string_view types, std::size_t& at, int depth) {
        step();
        if (depth > kMaxDepth)
            throw Damaged{"the archive nests too deeply"};
        if (at >= types.size())
            throw Damaged{"the archive has a type that ends early"};
        const char open = types[at++];
        const char close = open == '[' ? ']' : open == '{' ? '}' : '\0';
        if (!close)
            return;
        while (at < types.size() && types[at] != close)
            skipType(types, at, depth + 1);
        if (at >= types.size())
            throw Damaged{"the archive has a type that ends early"};
        ++at;
    }

    std::string_view m_in;
    const std::atomic<bool>* m_stop;
    std::uint64_t m_maxSteps;
    std::uint64_t m_steps = 0;
    std::size_t m_pos = 0;
    std::vector<std::string_view> m_shared;
    std::vector<Entry> m_entries;
    std::size_t m_cStrings = 0;
    std::optional<std::string_view> m_text;
};

} // namespace

Text readAttributedString(std::string_view archive, const std::atomic<bool>* stop) {
    return Reader(archive, stop).read();
}

} // namespace typedstream
