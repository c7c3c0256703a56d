// Plays one wave file through a chain of Brisko components:
//
//   TMMWaveFile (reads the file) -> TMMPCMConverter (turns it into PCM the
//   device takes) -> TMMWaveOut (streams it to the output device)
//
// The wave-out reports buffer completions and its stop as messages to a
// hidden window on the main thread, so the program runs the application's
// message loop until the wave-out has stopped and closed.
//
//   play_file FILE [DEVICE]     DEVICE: a name as brisko --list-devices shows it
#include <cstdio>
#include <exception>

#include "chain/MMObj.h"
#include "convert/MMACM.h"
#include "convert/MMACMCvt.h"
#include "platform/framework/Forms.h"
#include "platform/wavedev/WaveOut.h"
#include "wave/MMWave.h"
#include "waveout/MMWavOut.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: play_file FILE [DEVICE]\n");
        return 2;
    }
    // Start-up work of the modules: the device names, the codec manager.
    MMObjInitialize();
    MMACMInitialize();
    Application->Initialize();
    bool failed = false;
    // Errors while playing (the device lost) come here, on the main thread.
    Application->OnException = [&failed](TObject*, const std::exception& E) {
        failed = true;
        std::fprintf(stderr, "play_file: %s\n", E.what());
    };

    UINT device = WAVE_MAPPER;
    if (argc == 3 && WaveOutSelectDevice(argv[2], device) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "play_file: no device named %s\n", argv[2]);
        return 1;
    }
    {
        // The owner frees the components; links between them are not owning.
        TComponent owner(nullptr);
        auto* source = new TMMWaveFile(&owner);
        auto* converter = new TMMPCMConverter(&owner);
        auto* out = new TMMWaveOut(&owner);
        try {
            converter->SetInput(source);
            out->SetInput(converter);
            out->SetDeviceID(device == WAVE_MAPPER ? MapperId : static_cast<TMMDeviceId>(device));
            out->OnStop = [out](TObject*) { out->Close(); };            // end of data: close the device
            out->OnClose = [](TObject*) { Application->Terminate(); };  // closed: end the loop
            source->GetWave()->SetFileName(argv[1]);                    // parses the file; its format travels down
            out->Start();                                               // opens the device and starts playing
        } catch (const std::exception& E) {
            std::fprintf(stderr, "play_file: %s\n", E.what());
            return 1;
        }
        while (!Application->Terminated()) Application->HandleMessage();
    }
    DoneApplication();
    MMACMFinalize();
    return failed ? 1 : 0;
}
