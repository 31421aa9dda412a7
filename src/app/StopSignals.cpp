/*
 * Installs one shared handler for the stop signals. The callback, its context and the last signal
 * seen live in atomics, as these are all the handler touches.
 */
#include "app/StopSignals.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace {

std::atomic<void (*)(void*)> g_stop{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<int> g_stoppedBy{0};

extern "C" void stopped(int signal) {
    g_stoppedBy.store(signal);
    if (void (*stop)(void*) = g_stop.load())
        stop(g_context.load());
}

constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

void (*g_previous[std::size(kStopSignals)])(int) = {};

} // namespace

StopSignals::StopSignals(void (*stop)(void*), void* context) {
    // The context is stored before the callback, so a signal never finds the new callback with the
    // old context.
    g_context.store(context);
    g_stop.store(stop);
    g_stoppedBy.store(0);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        g_previous[i] = std::signal(kStopSignals[i], &stopped);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        std::signal(kStopSignals[i], g_previous[i]);
    g_stop.store(nullptr);
    g_context.store(nullptr);
}

int StopSignals::exitStatus(int otherwise) {
    const int signal = g_stoppedBy.load();
    // For example, SIGINT (2) gives 130.
    return signal ? 128 + signal : otherwise;
}
