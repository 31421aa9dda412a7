#pragma once

#include <array>

// `FolderNames`: the folder captions in `MessageType` order; element t - 1
// names the folder of type t.
inline constexpr std::array<const char*, 6> FolderNames = {"Inbox",  "Sentbox", "Drafts",
                                                           "Outbox", "Failed",  "Queued"};
