// Plays one wave file through a wave file source -> wave-out chain on the
// PulseAudio back end (the system default device) and exits when the
// wave-out has stopped at the end of the data and closed.
//
//   waveout_play FILE [window|thread|callback]
//
// window:   completions reach the hidden window as messages (the default);
// thread:   the device callback hands them to the notification thread;
// callback: the completion handler runs inside the device callback.
//
// Exit codes: 0 played to the end once; 1 any failure (reported on stderr);
// 2 bad arguments.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "chain/MMObj.h"
#include "platform/framework/Forms.h"
#include "platform/framework/SysUtils.h"
#include "platform/wavedev/WaveOut.h"
#include "wave/MMWave.h"
#include "waveout/MMWavOut.h"

namespace {

int Fail(const std::string& Text) {
    std::fprintf(stderr, "waveout_play: %s\n", Text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: waveout_play FILE [window|thread|callback]\n");
        return 2;
    }
    const std::string mode = argc == 3 ? argv[2] : "window";
    if (mode != "window" && mode != "thread" && mode != "callback") {
        std::fprintf(stderr, "waveout_play: unknown mode %s\n", mode.c_str());
        return 2;
    }

    MMObjInitialize();
    // The direct-callback path is taken when one of these system flags is set.
    TMMCBMode callBackMode = cmWindow;
    if (mode == "thread") {
        IsWinNT4 = true;
        callBackMode = cmThread;
    } else if (mode == "callback") {
        IsWin95 = true;
        callBackMode = cmCallback;
    }
    Application->Initialize();
    Application->SetTitle("waveout_play");
    bool failed = false;
    Application->OnException = [&failed](TObject*, const std::exception& E) {
        failed = true;
        Application->ShowException(E);
    };
    if (WaveOutUseBackend(TWaveOutBackend::PulseAudio) != MMSYSERR_NOERROR) return Fail("no PulseAudio back end");

    int stops = 0;
    int closes = 0;
    int errors = 0;
    {
        TComponent owner(nullptr);
        auto* source = new TMMWaveFile(&owner);
        auto* out = new TMMWaveOut(&owner);
        try {
            if (out->GetDeviceCount() <= 0) return Fail("the PulseAudio server offers no device");
            out->SetDeviceID(MapperId);
            out->SetCallBackMode(callBackMode);
            if (out->GetCallBackMode() != callBackMode) return Fail("callback mode " + mode + " not taken");
            source->GetWave()->SetFileName(argv[1]);
            out->SetInput(source);
            out->OnError = [&errors](TObject*) { ++errors; };
            out->OnStop = [&stops, out](TObject*) {
                ++stops;
                out->Close();
            };
            out->OnClose = [&closes](TObject*) {
                ++closes;
                Application->Terminate();
            };
            out->Start();
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
        while (!Application->Terminated()) Application->HandleMessage();
    }
    if (failed) return 1;
    if (stops != 1 || closes != 1 || errors != 0)
        return Fail("stops " + std::to_string(stops) + ", closes " + std::to_string(closes) + ", errors " +
                    std::to_string(errors));
    return 0;
}
