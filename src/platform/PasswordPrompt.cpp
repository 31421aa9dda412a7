#include "platform/PasswordPrompt.h"

#include <cstdio>

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>

bool standardInputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool readPasswordFromTerminal(const QString& prompt, QByteArray& password) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode))
        return false;
    SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // Read as UTF-16, so that any letter comes through whatever the console's code page.
    std::array<wchar_t, 1024> line{};
    int used = 0;
    for (;;) {
        wchar_t c = 0;
        DWORD read = 0;
        if (!ReadConsoleW(in, &c, 1, &read, nullptr) || read == 0 || c == L'\n')
            break;
        if (c != L'\r' && used < int(line.size()))
            line[std::size_t(used++)] = c;
    }
    SetConsoleMode(in, mode);
    std::fputc('\n', stderr);
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), used, nullptr, 0, nullptr, nullptr);
    password.resize(size);
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.data(), used, password.data(), size, nullptr, nullptr);
    SecureZeroMemory(line.data(), sizeof(line));
    return true;
}

#else

#include <cerrno>
#include <csignal>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings before the echo went off, for a signal handler to
// put back: a program stopped at the prompt must not leave the shell blind.
termios g_before;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void restoreAndStop(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_before);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

} // namespace

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool readPasswordFromTerminal(const QString& prompt, QByteArray& password) {
    if (!standardInputIsTerminal() || tcgetattr(STDIN_FILENO, &g_before) != 0)
        return false;
    struct sigaction restore {};
    restore.sa_handler = restoreAndStop;
    sigemptyset(&restore.sa_mask);
    struct sigaction before[std::size(kStopSignals)];
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &restore, &before[i]);
    termios hidden = g_before;
    // The line is still edited as usual; only the newline that ends it is shown.
    hidden.c_lflag = (hidden.c_lflag & ~tcflag_t(ECHO)) | ECHONL | ICANON;
    // What was typed before the prompt is dropped, so the prompt comes only
    // once the echo is off: nothing typed after it is ever shown or lost.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    // Room for the longest line kept, reserved at once: growing would leave
    // copies behind in freed memory.
    constexpr qsizetype kMost = 4096;
    password.clear();
    password.reserve(kMost);
    for (;;) {
        char c = 0;
        const ssize_t read = ::read(STDIN_FILENO, &c, 1);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0 || c == '\n')
            break;
        if (password.size() < kMost)
            password.append(c);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &g_before);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &before[i], nullptr);
    return true;
}

#endif
