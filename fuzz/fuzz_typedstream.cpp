#include "formats/iphone/TypedStream.h"

#include <cstdlib>
#include <string_view>

// Any bytes at all must either give UTF-8 text or be refused with a reason.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const typedstream::Text read =
        typedstream::readAttributedString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read.ok == !read.error.empty())
        std::abort();
    return 0;
}
