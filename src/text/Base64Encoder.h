#pragma once

#include <cstddef>
#include <string>

// Encodes bytes handed over in pieces of any size as one base64 text (with
// '=' padding, no line breaks), appending to a string, in constant memory:
// up to two bytes of a piece wait for the next one.
class Base64Encoder {
public:
    void encode(const char* bytes, std::size_t size, std::string& out);
    // Ends the text: the bytes still waiting, with their padding.
    void finish(std::string& out);

private:
    unsigned char m_waiting[2] = {0, 0};
    int m_count = 0;
};
