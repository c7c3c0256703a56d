// What a termination signal (SIGINT, SIGTERM, SIGHUP) does to the program.
//
// A TSignalWatch calls OnSignal once, with the first signal, on the signal
// thread (platform/kernel/Signals.h), which has no signal of its own: another
// process can send nothing that ends the watch. OnSignal may lock, allocate or
// post a message to the main loop. From then on the process has GraceMs to
// end by itself: when it has not (a device that hangs, a wait that does not
// end) or when a second termination signal comes, the watch ends it by the
// first signal at once. A process that exits while a signal is pending
// (std::exit, Halt) ends by that signal too, so the parent always sees how it
// ended.
#pragma once

#include <functional>

#include "platform/kernel/Signals.h"

class TSignalWatch {
public:
    static constexpr int DefaultGraceMs = 500;

    // Raises std::system_error when the signal thread cannot be had.
    explicit TSignalWatch(std::function<void(int Signal)> OnSignal, int GraceMs = DefaultGraceMs);
    // Ends the watch; a signal already received stays pending for exit.
    ~TSignalWatch() = default;
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    // The first termination signal received, or 0.
    static int Received();

private:
    // The signal thread's handler: Signal, or 0 when the grace time passed.
    int Handle(int Signal);

    [[maybe_unused]] bool FHooked;  // the exit hook is in place
    std::function<void(int)> FOnSignal;
    int FGraceMs;
    TSignalThread FThread;
};
