#pragma once

#include <QStringList>

// On Windows the program is built to start without a console window, as a
// program opened from the Start menu should. When it was started from a
// console, this attaches to that console so that --convert, --help and
// --version print there; output already sent to a file or pipe stays there.
// Elsewhere it does nothing.
void attachParentConsole();

// The program's arguments exactly as given: a file name that is not UTF-8
// must still lead to its file (see decodeLocalPath()). On Windows they are
// read from the UTF-16 command line, as argv holds the ANSI code page, which
// cannot hold every name.
QStringList commandLineArguments(int argc, char** argv);

// Whether standard error goes to a terminal, where a progress line that
// rewrites itself can be shown.
bool standardErrorIsTerminal();

// Has Qt paint pages and pictures without a display, for a run that needs
// fonts and painting but opens no window; Windows paints so as it is.
void paintWithoutDisplay();
