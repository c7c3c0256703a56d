// What a key on the terminal or a call on the session bus means for the
// command line's playback: each becomes a request, queued from the thread
// it arrives on and run on the main thread, in order, as one of the
// session's operations. A request that comes while another runs (its waits
// pump the message loop) is kept and run after it, never lost.
//
// Keys (only with a terminal): space or p pause / resume; left / right seek
// 5 s back / on, down / up 60 s; 9 or - and 0 or + volume down / up by 5;
// n / b next / previous file (previous starts the file again once more than
// 2 s of it have played); q ends the list.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/framework/Messages.h"

class TPlaySession;
class TTerminalKeys;
class TMprisService;
struct TCommandLine;

class TPlayControl {
public:
    enum class TCommand {
        TogglePause,
        Play,
        Pause,
        SeekBy,
        SeekTo,
        VolumeTo,
        VolumeBy,
        Next,
        Previous,
        Quit,
        Open,
        Report
    };
    struct TRequest {
        TCommand Command = TCommand::TogglePause;
        std::int64_t Value = 0;  // SeekBy/SeekTo: microseconds; VolumeTo/VolumeBy: percent
        std::string Text;        // Open: the file; Report: why the bus service ended
    };

    // Null when Line asks for nothing to control it: no terminal to read
    // keys from and no --mpris. Then no thread, descriptor or window exists.
    static std::unique_ptr<TPlayControl> Make(TPlaySession& Session, const TCommandLine& Line);
    // Whether keys could be read for Line (a bare one-file line then plays
    // through a session too).
    static bool KeysWanted(const TCommandLine& Line);
    // The request of a key; false for a key that means nothing.
    static bool KeyRequest(int Key, TRequest& Request);

    ~TPlayControl();
    TPlayControl(const TPlayControl&) = delete;
    TPlayControl& operator=(const TPlayControl&) = delete;

    // From any thread.
    void Post(TRequest Request);

private:
    TPlayControl(TPlaySession& Session, bool Verbose);
    void Drain();
    void Run(const TRequest& Request);
    void Seeked();

    TPlaySession& FSession;
    const bool FVerbose;
    HWND FWindow = nullptr;
    std::mutex FLock;
    std::deque<TRequest> FQueue;  // under FLock
    bool FRunning = false;        // main thread only
    bool FSeekPending = false;    // main thread only: Seeked is still to be signalled
    std::unique_ptr<TMprisService> FMpris;
    std::unique_ptr<TTerminalKeys> FKeys;
};
