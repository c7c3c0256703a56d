// The main form: owns the player, starts it on creation and closes itself
// when the player stops.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "platform/framework/Forms.h"
#include "player/MMWPlay.h"

class TPlaySession;

// What the program's entry hands the form: the command line, parsed once,
// and the output chosen for it.
struct TFormStart {
    TCommandLine Line;
    std::int32_t Output = MapperId;
};

class TForm1 : public TForm {
    BRISKO_CLASS_INFO
public:
    // The bare form: plays the first argument alone.
    explicit TForm1(TComponent* AOwner);
    // With the program's command line: the bare form for the one-file form
    // (unless keys are wanted), else the command line's playback.
    TForm1(TComponent* AOwner, TFormStart Start);
    ~TForm1() override;

    TMMWavePlayer* MMWavePlayer1 = nullptr;

    void FormCreate(TObject* Sender);
    void MMWavePlayer1Stop(TObject* Sender);

    // Stops playback at once (no drain) and closes the form; for a
    // termination signal. Runs on the main thread; never raises.
    void Interrupt() noexcept;
    // Posts a close request that the main loop will handle.
    void PostClose();
    // True when the command line's playback (anything but the bare
    // one-file form) had a file or the device fail.
    bool SessionFailed() const;
    // An error raised on the playback's notification path: true when it was
    // taken care of (reported as the command line asks, or left unsaid).
    bool PlaybackError(const std::exception& E);

private:
    HWND FWindow = nullptr;
    std::optional<TFormStart> FStart;
    std::unique_ptr<TPlaySession> FSession;
};

extern TForm1* Form1;

// The form's stored description.
extern const char* const Form1Description;
