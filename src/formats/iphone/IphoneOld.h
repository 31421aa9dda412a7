#pragma once

#include <functional>

class SourceDatabase;

namespace iphone {

class AttachmentFiles;
class Writer;

// iOS 5 to 7: one table message for SMS, MMS (with msg_pieces) and iMessage
// (the madrid_* columns), groups in msg_group and group_member. Read and
// written on the calling thread, one message at a time.
void readOld(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
             const std::function<void(double)>& progress);

} // namespace iphone
