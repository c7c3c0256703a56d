// Termination signals (SIGINT, SIGTERM, SIGHUP) turned into a call on an
// ordinary thread, with no signal of its own: another process can send
// nothing that ends the watch.
//
// BlockTerminationSignals must run on the initial thread before any other
// thread starts, so that every thread inherits the blocked mask and no
// handler ever runs. A TSignalWatch reads the signals from a signalfd on a
// thread of its own and calls OnSignal there once, with the first signal;
// OnSignal may lock, allocate or post a message to the main loop. From then
// on the process has GraceMs to end by itself: when it has not (a device that
// hangs, a wait that does not end) or when a second termination signal comes,
// the watch ends it by the first signal at once. A process that exits while a
// signal is pending (std::exit, Halt) ends by that signal too, so the parent
// always sees how it ended. SIGHUP ignored when the program started (nohup)
// stays ignored.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

void BlockTerminationSignals();
// Ends the process by Signal with its default disposition.
[[noreturn]] void ReraiseSignal(int Signal);

class TSignalWatch {
public:
    static constexpr int DefaultGraceMs = 750;

    explicit TSignalWatch(std::function<void(int Signal)> OnSignal, int GraceMs = DefaultGraceMs);
    // Ends the watch thread; a signal already received stays pending for exit.
    ~TSignalWatch();
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    // The first termination signal received, or 0.
    static int Received();

private:
    void Watch();

    std::function<void(int)> FOnSignal;
    int FGraceMs;
    int FSignalFd = -1;
    int FWakeFd = -1;
    std::thread FThread;
};
