// Program entry: plays the wave file named by the only argument, or the files
// and options of a longer command line, and exits with 0 (played), 1 (a file
// or the device failed) or 2 (no file given, or a usage error).
#include <cstdio>
#include <exception>
#include <new>

#include "app/CommandActions.h"
#include "app/FailureText.h"
#include "app/SignalWatch.h"
#include "app/main.h"
#include "chain/MMObj.h"
#include "convert/MMACM.h"
#include "platform/framework/Reader.h"
#include "platform/framework/SysUtils.h"
#include "platform/kernel/TerminalKeys.h"

namespace {
bool GPlaybackFailed = false;
// Set once the form's start-up has returned: a signal that comes earlier is
// handled then, never from inside the waits of the device's open.
bool GStarted = false;
constexpr UINT WM_SIGNAL = WM_APP + 2;
}  // namespace

static int Run(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the blocked signals.
    BlockTerminationSignals();
    // The watch runs from the start: a signal at any moment ends the program.
    HWND signalWindow = AllocateHWnd([](TMessage& Msg) {
        if (Msg.Msg == WM_SIGNAL && GStarted && Form1) Form1->Interrupt();
    });
    // The terminal's settings go back at once: the watch may end the process
    // before any destructor runs.
    TSignalWatch watch([signalWindow](int) {
        RestoreTerminalModes();
        PostMessage(signalWindow, WM_SIGNAL, 0, 0);
    });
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
        if (Form1 && Form1->PlaybackError(E)) return;
        std::fprintf(stderr, "brisko: %s\n", OneLineText(E.what()).c_str());
    };

    Application->CreateForm(Form1);
    GStarted = true;
    // A signal that came while the form was being created.
    if (TSignalWatch::Received() && Form1) Form1->Interrupt();
    Application->Run();
    const bool sessionFailed = Form1 && Form1->SessionFailed();

    DeallocateHWnd(signalWindow);
    DoneApplication();
    MMACMFinalize();
    if (int sig = TSignalWatch::Received()) ReraiseSignal(sig);
    return GPlaybackFailed || sessionFailed ? ExitFailed : ExitPlayed;
}

int main(int argc, char** argv) {
    // What the program cannot start without (descriptors, memory, threads)
    // ends it with one line, not an abort.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("brisko: out of memory\n", stderr);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "brisko: %s\n", OneLineText(E.what()).c_str());
    }
    return ExitFailed;
}
