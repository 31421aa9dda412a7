#pragma once

#include <cstdint>
#include <string>

namespace samplegen {

struct Options {
    std::uint64_t seed = 1;
    int messages = 400;     // rows in table sms
    int conversations = 40; // distinct thread_id values (besides the NULL ones)
};

// Writes a new phone-style SMS backup to `path` (an existing file is replaced).
// The same options always give the same file content. Throws std::runtime_error
// with SQLite's message when the file cannot be written.
void writeSampleBackup(const std::string& path, const Options& options = {});

} // namespace samplegen
