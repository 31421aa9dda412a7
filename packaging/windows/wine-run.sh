#!/bin/sh
# Runs a Windows program under Wine for ctest (CMAKE_CROSSCOMPILING_EMULATOR)
# and passes its exit status on. scripts/windows.sh sets up WINEPREFIX,
# WINEPATH (where the DLLs are) and a running wineserver. A program that hangs
# is stopped, so a test fails rather than blocking the run.
exec timeout -k 30 "${QUILLET_WINE_TIMEOUT:-900}" wine "$@"
