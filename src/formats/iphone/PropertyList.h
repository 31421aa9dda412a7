#pragma once

#include <QByteArray>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A binary property list ("bplist00") read only where it is asked: each
// object is found through the offset table when it is looked at, and every
// offset and count is checked against the bytes, so any bytes are safe to
// hand in. Objects are named by their number; kNone names no object, and
// every reader gives nothing for it.
class BinaryPlist {
public:
    using Object = std::uint64_t;
    static constexpr Object kNone = UINT64_MAX;

    explicit BinaryPlist(const QByteArray& bytes);

    // The top object; kNone when the bytes are no binary property list.
    Object top() const { return m_top; }
    // The values under `key` in the dictionary `dict`, in their order.
    std::vector<Object> values(Object dict, std::string_view key) const;
    // The first of them, or kNone.
    Object value(Object dict, std::string_view key) const;
    Object element(Object array, std::uint64_t index) const;

    // A boolean, or a whole number (true unless 0).
    std::optional<bool> truth(Object object) const;
    std::optional<std::int64_t> integer(Object object) const;
    std::optional<QByteArray> data(Object object) const;

    // A keyed archive (NSKeyedArchiver) names its objects by UID in the
    // array $objects: the object a UID names, and the archive's root.
    // An object that is no UID is itself.
    Object archived(Object object) const;
    Object archiveRoot() const { return archived(value(value(m_top, "$top"), "root")); }

private:
    int byteAt(std::uint64_t at) const;
    std::uint64_t number(std::uint64_t at, int size) const;
    std::uint64_t offsetOf(Object object) const;
    bool length(int marker, std::uint64_t& at, std::uint64_t& count) const;
    // Where a dictionary's or array's references start and how many entries.
    bool container(Object object, int type, std::uint64_t& at, std::uint64_t& count) const;
    bool isString(Object object, std::string_view text) const;

    const QByteArray& m_bytes;
    int m_offsetSize = 0;
    int m_refSize = 0;
    std::uint64_t m_objects = 0;
    std::uint64_t m_offsets = 0;
    Object m_top = kNone;
};

// What a property list (binary or XML, in any encoding XML is written in) says
// under `key` of its top-level dictionary. Only that dictionary is looked at:
// one inside it may have a key of the same name that says something else.
// A boolean: true or false (a number is true unless 0); when the key is there
// twice, true when either says so. Nothing when there is no such key or the
// bytes cannot be read.
std::optional<bool> plistBoolean(const QByteArray& plist, std::string_view key);
// Bytes (<data>, base64 in XML): the first value under `key`.
std::optional<QByteArray> plistData(const QByteArray& plist, std::string_view key);
