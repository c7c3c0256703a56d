#include "app/SignalWatch.h"

#include <atomic>
#include <cstdlib>

namespace {

// The first termination signal of the process: the exit hook reads it.
std::atomic<int> GReceived{0};

void ExitBySignal() {
    if (int sig = GReceived.load()) ReraiseSignal(sig);
}

// Once, before the first watch starts its thread.
bool HookExit() {
    static const bool hooked = std::atexit(ExitBySignal) == 0;
    return hooked;
}

}  // namespace

int TSignalWatch::Received() { return GReceived.load(); }

TSignalWatch::TSignalWatch(std::function<void(int)> OnSignal, int GraceMs)
    : FHooked(HookExit()),
      FOnSignal(std::move(OnSignal)),
      FGraceMs(GraceMs),
      FThread([this](int Signal) { return Handle(Signal); }) {}

int TSignalWatch::Handle(int Signal) {
    // The grace time is over.
    if (Signal == 0) ReraiseSignal(GReceived.load());
    int none = 0;
    if (!GReceived.compare_exchange_strong(none, Signal)) ReraiseSignal(none);
    try {
        if (FOnSignal) FOnSignal(Signal);
    } catch (...) {
        // The grace deadline still ends the process.
    }
    return FGraceMs;
}
