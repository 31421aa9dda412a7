#pragma once

// While one lives, Ctrl+C, a request to end (SIGTERM, as `kill` and the
// system's shutdown send) and the terminal going (SIGHUP) call
// `stop(context)`, so that work with no window can be cancelled and leave
// nothing behind. `stop` runs inside the signal handler: it may do no more
// than set an atomic flag.
class StopSignals {
public:
    StopSignals(void (*stop)(void*), void* context);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The exit status after a stop signal, as the shell tells which signal
    // ended a program: 128 and its number; `otherwise` when none came.
    static int exitStatus(int otherwise);
};
