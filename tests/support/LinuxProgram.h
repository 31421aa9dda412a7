#pragma once

#include <gtest/gtest.h>

// A test that reads its result back with a Linux program (python3, pdftotext,
// pdfimages) stops there on Windows and says so: the Wine test run has none
// of them, and the Linux build runs the whole test.
#ifdef _WIN32
#define SKIP_WITHOUT_LINUX_PROGRAM(name)                                                                     \
    GTEST_SKIP() << "reads its result back with " name ", a Linux program the Windows test run does not "    \
                    "have"
#else
#define SKIP_WITHOUT_LINUX_PROGRAM(name) static_cast<void>(0)
#endif
