#include "app/main.h"

#include <cstdio>

#include "app/CommandLine.h"
#include "app/ExitCode.h"
#include "app/FailureText.h"
#include "app/PlayControl.h"
#include "app/PlaySession.h"
#include "app/StreamInput.h"
#include "platform/framework/MessageIds.h"
#include "platform/framework/Reader.h"
#include "platform/framework/SysUtils.h"
#include "wave/MMWave.h"

TForm1* Form1 = nullptr;

const char* const Form1Description = R"(object Form1: TForm1
  Left = -1000
  Top = -1000
  BorderIcons = []
  BorderStyle = bsNone
  Caption = 'Brisko'
  ClientHeight = 24
  ClientWidth = 104
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  WindowState = wsMinimized
  OnCreate = FormCreate
  object MMWavePlayer1: TMMWavePlayer
    OnStop = MMWavePlayer1Stop
    BufferSize = 4096
    NumBuffers = 50
    DeviceID = MapperId
    TimeFormat = tfByte
    CallBackMode = cmWindow
    Looping = False
    LoopCount = 0
  end
end
)";

const TClassInfo& TForm1::StaticClass() {
    static const TClassInfo info = [] {
        TClassInfo c{"TForm1", &TForm::StaticClass(), {}, {}};
        c.Create = [](TComponent* Owner) -> TComponent* { return new TForm1(Owner); };
        return c;
    }();
    return info;
}

TForm1::TForm1(TComponent* AOwner, TFormStart Start) : TForm1(AOwner) { FStart = std::move(Start); }

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    DefineField("MMWavePlayer1", MMWavePlayer1);
    DefineMethod("FormCreate", [this](TObject* Sender) { FormCreate(Sender); });
    DefineMethod("MMWavePlayer1Stop", [this](TObject* Sender) { MMWavePlayer1Stop(Sender); });
    FWindow = AllocateHWnd([this](TMessage& Msg) {
        if (Msg.Msg == WM_CLOSE_REQUEST) Close();
    });
}

TForm1::~TForm1() {
    FSession.reset();
    DeallocateHWnd(FWindow);
}

void TForm1::FormCreate(TObject*) {
    if (FStart && (!FStart->Line.Plain || TPlayControl::KeysWanted(FStart->Line))) {
        // Options, several files or keys on a terminal: the command line's playback.
        if (FStart->Line.Action != TCommandAction::Play) Halt(ExitCode(TRunEnd::NoFile));
        FSession = std::make_unique<TPlaySession>(*MMWavePlayer1, std::move(FStart->Line), FStart->Output,
                                                  [this] { PostClose(); });
        FStart.reset();
        FSession->Start();
        return;
    }
    FStart.reset();
    if (ParamStr(1).empty()) Halt(ExitCode(TRunEnd::NoFile));
    try {
        MMWavePlayer1->SetFileName(ParamStr(1));
        if (MMWavePlayer1->GetWave()->IsStream()) {
            MMWavePlayer1->SetNumBuffers(StreamNumBuffers);
            MMWavePlayer1->SetBufferSize(StreamBufferSize);
        }
        MMWavePlayer1->Play();
    } catch (...) {
        Halt(ExitCode(TRunEnd::Failed));
    }
    // A file without sample data starts nothing, and a very short one may
    // have finished while Play waited for the device: either way no stop
    // will reach the loop, so ask it to end.
    if (MMWavePlayer1->GetState() & dsClosed) PostClose();
}

void TForm1::MMWavePlayer1Stop(TObject*) {
    if (FSession)
        FSession->PlayerStopped();
    else
        Close();
}

bool TForm1::SessionFailed() const { return FSession && FSession->Failed(); }

bool TForm1::PlaybackError(const std::exception& E) {
    if (FSession) return FSession->PlaybackError(E);
    // The bare form tells only of an output lost while playing, in one line.
    if (IsOutputLost(E)) {
        TFailurePlace place;
        place.Output = "the default output";
        place.Format = MMWavePlayer1 ? MMWavePlayer1->GetWave()->PWaveFormat() : nullptr;
        place.Playing = true;
        const std::string line = "brisko: " + ParamStr(1) + ": " + PlayFailure(E, place) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    return true;
}

void TForm1::PostClose() { PostMessage(FWindow, WM_CLOSE_REQUEST, 0, 0); }

void TForm1::Interrupt() noexcept {
    if (FSession) FSession->Cancel();
    // The stop returns every queued buffer at once and closes the device.
    try {
        if (MMWavePlayer1) MMWavePlayer1->Stop();
    } catch (...) {
        // The device is closed whatever failed; the loop still ends.
    }
    PostClose();
}
