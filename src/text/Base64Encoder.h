#pragma once

#include <cstddef>

// Encodes bytes handed over in pieces of any size as one base64 text (with
// '=' padding, no line breaks), straight into the caller's memory, in
// constant memory of its own: up to two bytes of a piece wait for the next
// one.
class Base64Encoder {
public:
    // The most text encode() writes for `size` bytes: whatever waits from
    // the piece before included.
    static constexpr std::size_t room(std::size_t size) { return (size + 2) / 3 * 4; }
    // The most bytes whose text fits in `room` characters.
    static constexpr std::size_t fitting(std::size_t room) { return room < 4 ? 0 : (room / 4 - 1) * 3; }

    // Writes the text of `size` bytes at `to`, which has room(size)
    // characters; returns the end of what it wrote.
    char* encode(const char* bytes, std::size_t size, char* to);
    // Ends the text: the bytes still waiting, with their padding (at most
    // four characters).
    char* finish(char* to);

private:
    unsigned char m_waiting[3] = {0, 0, 0};
    int m_count = 0;
};
