#include "app/PlayControl.h"

#include <algorithm>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/MprisService.h"
#include "app/PlaySession.h"
#include "platform/framework/Forms.h"
#include "platform/kernel/Terminal.h"
#include "platform/kernel/TerminalKeys.h"

namespace {

constexpr UINT WM_CONTROL = WM_APP + 4;
constexpr std::int64_t UsPerSecond = 1000000;
// Previous goes back to the file before only within its first 2 s.
constexpr std::int64_t RestartAfterUs = 2 * UsPerSecond;

bool ReadsStandardInput(const TCommandLine& Line) {
    return std::find(Line.Files.begin(), Line.Files.end(), "-") != Line.Files.end();
}

}  // namespace

bool TPlayControl::KeysWanted(const TCommandLine& Line) {
    return ReadsStandardInput(Line) ? ControllingTerminalExists() : StandardInputIsTerminal();
}

bool TPlayControl::KeyRequest(int Key, TRequest& Request) {
    Request = TRequest{};
    switch (Key) {
        case ' ':
        case 'p':
            Request.Command = TCommand::TogglePause;
            return true;
        case KeyLeft:
            Request = {TCommand::SeekBy, -5 * UsPerSecond, {}};
            return true;
        case KeyRight:
            Request = {TCommand::SeekBy, 5 * UsPerSecond, {}};
            return true;
        case KeyDown:
            Request = {TCommand::SeekBy, -60 * UsPerSecond, {}};
            return true;
        case KeyUp:
            Request = {TCommand::SeekBy, 60 * UsPerSecond, {}};
            return true;
        case '9':
        case '-':
            Request = {TCommand::VolumeBy, -5, {}};
            return true;
        case '0':
        case '+':
            Request = {TCommand::VolumeBy, 5, {}};
            return true;
        case 'n':
            Request.Command = TCommand::Next;
            return true;
        case 'b':
            Request.Command = TCommand::Previous;
            return true;
        case 'q':
            Request.Command = TCommand::Quit;
            return true;
        default:
            return false;
    }
}

std::unique_ptr<TPlayControl> TPlayControl::Make(TPlaySession& Session, const TCommandLine& Line) {
    const bool keys = KeysWanted(Line);
    if (!keys && !Line.Mpris) return nullptr;
    std::unique_ptr<TPlayControl> c(new TPlayControl(Session, Line.Verbose));
    TPlayControl* self = c.get();
    if (Line.Mpris)
        c->FMpris = std::make_unique<TMprisService>(
            Session, [self](TRequest R) { self->Post(std::move(R)); },
            [self](const std::string& Reason) {
                self->Post({TCommand::Report, 0, Reason});
            });
    if (keys)
        c->FKeys = TTerminalKeys::Open(ReadsStandardInput(Line), [self](int Key) {
            TRequest r;
            if (KeyRequest(Key, r)) self->Post(std::move(r));
        });
    if (!c->FKeys && !c->FMpris) return nullptr;
    if (c->FMpris)
        Session.OnProgress = [self] {
            self->FMpris->Update();
            // A seek that reopened the device is told once the file plays there.
            TPlaySession::TNowPlaying now;
            if (self->FSeekPending && self->FSession.NowPlaying(now)) {
                self->FSeekPending = false;
                self->FMpris->Seeked();
            }
        };
    return c;
}

TPlayControl::TPlayControl(TPlaySession& Session, bool Verbose) : FSession(Session), FVerbose(Verbose) {
    FWindow = AllocateHWnd([this](TMessage& Msg) {
        if (Msg.Msg == WM_CONTROL) Drain();
    });
}

TPlayControl::~TPlayControl() {
    // The threads that post end first.
    FKeys.reset();
    FMpris.reset();
    FSession.OnProgress = nullptr;
    DeallocateHWnd(FWindow);
}

void TPlayControl::Post(TRequest Request) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FQueue.push_back(std::move(Request));
    }
    PostMessage(FWindow, WM_CONTROL, 0, 0);
}

void TPlayControl::Drain() {
    // A wait inside a running request pumps messages: what comes then waits
    // in the queue for this loop.
    if (FRunning) return;
    FRunning = true;
    for (;;) {
        TRequest r;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FQueue.empty()) break;
            r = std::move(FQueue.front());
            FQueue.pop_front();
        }
        try {
            Run(r);
        } catch (const std::exception& E) {
            // A device error: the wave-out has closed and the session goes on
            // as after any failed play.
            if (!FSession.PlaybackError(E)) Application->ShowException(E);
        }
        FSession.Refresh();
    }
    FRunning = false;
}

void TPlayControl::Seeked() {
    if (!FMpris) return;
    TPlaySession::TNowPlaying now;
    if (!FSession.NowPlaying(now)) {
        FSeekPending = true;
        return;
    }
    FMpris->Update();
    FMpris->Seeked();
}

void TPlayControl::Run(const TRequest& R) {
    TPlaySession::TNowPlaying now;
    const bool playing = FSession.NowPlaying(now);
    const auto frameAt = [&now](std::int64_t Us) { return Us * static_cast<std::int64_t>(now.Rate) / UsPerSecond; };
    switch (R.Command) {
        case TCommand::TogglePause:
            if (playing) FSession.SetPaused(!now.Paused);
            break;
        case TCommand::Play:
        case TCommand::Pause:
            if (playing) FSession.SetPaused(R.Command == TCommand::Pause);
            break;
        case TCommand::SeekBy:
        case TCommand::SeekTo:
            if (!playing) break;
            FSession.SeekTo(R.Command == TCommand::SeekBy ? now.Position + frameAt(R.Value) : frameAt(R.Value));
            Seeked();
            break;
        case TCommand::VolumeBy: {
            // Up stops at 100, or where --volume started above it.
            const std::int64_t now = FSession.GetVolume();
            FSession.SetVolume(
                static_cast<unsigned>(std::clamp<std::int64_t>(now + R.Value, 0, std::max<std::int64_t>(100, now))));
            break;
        }
        case TCommand::VolumeTo:
            FSession.SetVolume(static_cast<unsigned>(std::clamp<std::int64_t>(R.Value, 0, 1000)));
            break;
        case TCommand::Next:
            FSession.Skip(1);
            break;
        case TCommand::Previous:
            if (playing && now.Position * UsPerSecond > RestartAfterUs * now.Rate) {
                FSession.SeekTo(0);
                Seeked();
            } else
                FSession.Skip(-1);
            break;
        case TCommand::Quit:
            FSession.Finish();
            break;
        case TCommand::Report:
            if (FVerbose) std::fprintf(stderr, "brisko: media controls: %s\n", R.Text.c_str());
            break;
        case TCommand::Open: {
            std::string error;
            if (!FSession.PlayNext(R.Text, error) && FVerbose)
                std::fprintf(stderr, "brisko: %s: %s\n", R.Text.c_str(), error.c_str());
            break;
        }
    }
}
