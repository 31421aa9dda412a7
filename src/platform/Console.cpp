/*
 * Lets the program run from a console: Windows gets a parent's console and wide arguments,
 * elsewhere arguments are decoded from argv and Qt paints offscreen.
 */
#include "platform/Console.h"

#include "platform/LocalPath.h"

#include <QtGlobal>

#include <cstdio>
#include <unistd.h> // isatty(), which MinGW's C library has too

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

namespace {

// True when the stream already goes to a console, file or pipe.
bool goesSomewhere(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void attachParentConsole() {
    const bool out = goesSomewhere(STD_OUTPUT_HANDLE);
    const bool err = goesSomewhere(STD_ERROR_HANDLE);
    // Nothing to do when both streams go somewhere, or when the parent process has no console to
    // attach to.
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Only a stream that goes nowhere is pointed at the console, so redirected output stays
    // redirected.
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}

QStringList commandLineArguments(int argc, char** argv) {
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    QStringList arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // A failed split leaves `wide` null and the list empty.
    for (int i = 0; wide && i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    return arguments;
}

void paintWithoutDisplay() {}

#else

void attachParentConsole() {}

QStringList commandLineArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << decodeLocalPath(QByteArray(argv[i]));
    return arguments;
}

void paintWithoutDisplay() {
    // Read when the application object is made, so this must come before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

#endif

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
