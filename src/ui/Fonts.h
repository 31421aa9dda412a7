#pragma once

#include <QFont>

namespace Fonts {

// Tahoma 8 pt, the face of the windows and their controls. On Linux the
// font comes from Wine's font folder, which fontconfig does not index, so
// it is registered with Qt on first use; where it is missing, the desktop's
// sans-serif font stands in. Emoji come from the colour emoji font where it
// is installed, before any other fallback; on Windows from the system's own.
QFont tahoma8();

// The colour emoji font.
inline constexpr const char* kEmojiFamily = "Noto Color Emoji";

} // namespace Fonts
