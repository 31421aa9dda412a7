#!/bin/sh
# Runs a Windows program under Wine for ctest (CMAKE_CROSSCOMPILING_EMULATOR)
# and passes its exit status on. scripts/windows.sh sets up WINEPREFIX,
# WINEPATH (where the DLLs are), the display and a running wineserver. A
# program that hangs is stopped, so a test fails rather than blocking the run.
#
# Qt on Windows sends its messages to the debugger unless stderr is a console;
# under ctest it is a pipe, and a test that stops on a Qt error would say
# nothing, so they go to stderr by force.
export QT_FORCE_STDERR_LOGGING=1
exec timeout -k 30 "${QUILLET_WINE_TIMEOUT:-900}" wine "$@"
