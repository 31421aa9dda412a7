#include "text/Address.h"

std::string normaliseAddress(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    for (const char c : address) {
        switch (c) {
        case ' ':
        case '\t':
        case '-':
        case '.':
        case '(':
        case ')':
        case '[':
        case ']':
            break;
        case '+':
            if (out.empty())
                out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}
