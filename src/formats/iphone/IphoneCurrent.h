#pragma once

#include <cstddef>
#include <functional>

class SourceDatabase;

namespace iphone {

class AttachmentFiles;
class Writer;

// iOS 8 and later: message, handle, chat and the tables that join them. The
// source is read on a thread of its own while `writer` writes on the calling
// one; `earlyMessages` are read while the reactions are being sorted.
void readCurrent(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
                 std::size_t earlyMessages, const std::function<void(double)>& progress);

} // namespace iphone
