// Program entry: plays the wave file named by the first argument and exits
// with 0 (played), 1 (the file or the device failed) or 2 (no file given).
#include <atomic>

#include "app/CommandActions.h"
#include "app/main.h"
#include "chain/MMObj.h"
#include "convert/MMACM.h"
#include "platform/framework/Reader.h"
#include "platform/framework/SysUtils.h"
#include "platform/kernel/SignalWatch.h"

namespace {
std::atomic<int> GSignal{0};
bool GPlaybackFailed = false;
constexpr UINT WM_SIGNAL = WM_APP + 2;
}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the blocked signals.
    BlockTerminationSignals();
    SetCommandLine(argc, argv);
    // Everything but the bare one-file form: options, several files.
    if (int code = RunCommandLine(std::vector<std::string>(argv + 1, argv + argc)); code >= 0) return code;

    // Start-up work of the modules.
    MMObjInitialize();
    MMACMInitialize();
    RegisterClass(TMMWavePlayer::StaticClass());
    RegisterClass(TForm1::StaticClass());
    RegisterResource("TForm1", Form1Description);

    Application->Initialize();
    Application->SetTitle("Brisko");
    // An error that ends playback early reaches this handler (from the
    // wave-out's notification path): the program still ends through the
    // normal path, but reports the failure.
    Application->OnException = [](TObject*, const std::exception& E) {
        GPlaybackFailed = true;
        Application->ShowException(E);
    };

    HWND signalWindow = AllocateHWnd([](TMessage& Msg) {
        if (Msg.Msg == WM_SIGNAL && Form1) Form1->Interrupt();
    });
    TSignalWatch watch([signalWindow](int Signal) {
        int none = 0;
        if (GSignal.compare_exchange_strong(none, Signal)) PostMessage(signalWindow, WM_SIGNAL, 0, 0);
    });

    Application->CreateForm(Form1);
    // A signal that came while the form was being created.
    if (GSignal.load() && Form1) Form1->Interrupt();
    Application->Run();
    const bool sessionFailed = Form1 && Form1->SessionFailed();

    DeallocateHWnd(signalWindow);
    DoneApplication();
    MMACMFinalize();
    if (int sig = GSignal.load()) ReraiseSignal(sig);
    return GPlaybackFailed || sessionFailed ? ExitFailed : ExitPlayed;
}
