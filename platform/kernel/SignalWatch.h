// Turns SIGINT and SIGTERM into calls on an ordinary thread.
//
// BlockTerminationSignals must run on the initial thread before any other
// thread starts, so that every thread inherits the blocked mask and no signal
// handler ever runs. A TSignalWatch then waits for the signals on a thread of
// its own (sigwait) and calls OnSignal there with the signal number, where it
// may lock, allocate or post a message. ReraiseSignal ends the process by the
// signal with its default disposition, so the parent sees how it ended.
#pragma once

#include <functional>
#include <thread>

void BlockTerminationSignals();
[[noreturn]] void ReraiseSignal(int Signal);

class TSignalWatch {
public:
    explicit TSignalWatch(std::function<void(int Signal)> OnSignal);
    ~TSignalWatch();
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

private:
    std::function<void(int)> FOnSignal;
    std::thread FThread;
};
