#pragma once

#include <cstdint>
#include <string>

namespace samplegen {

struct PhoneMmsOptions {
    std::uint64_t seed = 1;
    int sms = 400;
    int mms = 40;
    int conversations = 40;
    // The largest part file; most are far smaller.
    int maxPartBytes = 64 * 1024;
};

// Writes the phone's own message database at `path` as writePhoneDatabase()
// does, with `mms` MMS in its tables pdu, part and addr as the phone keeps
// them: dates in seconds, a layout part, a picture in a file of folder
// `app_parts` beside the database (named by the phone's own path in
// `part._data`), mostly a text part, the sender (137) and recipients (151)
// with the phone's own number among those of a received one, one in five
// sent to a group, and delivery reports, which are no messages. Returns the
// bytes written to part files. The same options give the same files.
std::int64_t writePhoneDatabaseWithMms(const std::string& path, const PhoneMmsOptions& options = {});

} // namespace samplegen
