#pragma once

#include <QByteArray>
#include <QString>

// Whether standard input is a terminal (a console on Windows), where a
// person can type a password when asked.
bool standardInputIsTerminal();

// Writes `prompt` to standard error and reads one line from the terminal on
// standard input into `password` (UTF-8, without its line end), with what is
// typed not shown. The terminal is set back as it was afterwards, also when
// the program is stopped (Ctrl+C) while it waits. False when standard input
// is no terminal. The caller wipes `password` after use; no other copy is
// left.
bool readPasswordFromTerminal(const QString& prompt, QByteArray& password);
