/*
 * On Windows, points stdout or stderr, whichever has no usable handle, at the console of the
 * process that started the program; elsewhere does nothing.
 */
#include "app/Console.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>

namespace {

bool goesSomewhere(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void attachParentConsole() {
    const bool out = goesSomewhere(STD_OUTPUT_HANDLE);
    const bool err = goesSomewhere(STD_ERROR_HANDLE);
    // When both streams already go somewhere, or there is no parent console to attach to, the
    // streams are left as they are.
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}

#else

void attachParentConsole() {}

#endif
