/*
 * Decided when built: false on Windows builds, true elsewhere.
 */
#include "platform/SystemFonts.h"

#include <QtGlobal>

bool systemDrawsPictureFonts() {
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}
