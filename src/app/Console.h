#pragma once

// On Windows the program is built to start without a console window, as a
// program opened from the Start menu should. When it was started from a
// console, this attaches to that console so that --convert, --help and
// --version print there; output already sent to a file or pipe stays there.
// Elsewhere it does nothing.
void attachParentConsole();
