// Termination signals (SIGINT, SIGTERM, SIGHUP) read on a thread of its own
// instead of by a handler.
//
// BlockTerminationSignals must run on the initial thread before any other
// thread starts, so that every thread inherits the blocked mask and no
// handler ever runs. SIGHUP ignored when the program started (nohup) is left
// out and stays ignored.
#pragma once

#include <functional>
#include <thread>

void BlockTerminationSignals();
// Ends the process by Signal with its default disposition.
[[noreturn]] void ReraiseSignal(int Signal);

// A thread that waits for the blocked termination signals (a signalfd) and
// runs OnSignal there for each, with the signal; OnSignal returns how long
// the thread may then wait (ms, negative: without end) before it runs
// OnSignal(0). No signal of another kind reaches or ends the thread. The
// constructor raises std::system_error when the descriptors or the thread
// cannot be had.
class TSignalThread {
public:
    using THandler = std::function<int(int Signal)>;

    explicit TSignalThread(THandler OnSignal);
    // Ends the thread; a signal not yet read stays pending.
    ~TSignalThread();
    TSignalThread(const TSignalThread&) = delete;
    TSignalThread& operator=(const TSignalThread&) = delete;

private:
    void Run();

    THandler FOnSignal;
    int FSignalFd = -1;
    int FWakeFd = -1;
    std::thread FThread;
};
