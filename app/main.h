// The main form: owns the player, starts it on creation and closes itself
// when the player stops.
#pragma once

#include <memory>

#include "platform/framework/Forms.h"
#include "player/MMWPlay.h"

class TPlaySession;

class TForm1 : public TForm {
    BRISKO_CLASS_INFO
public:
    explicit TForm1(TComponent* AOwner);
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
    std::unique_ptr<TPlaySession> FSession;
};

extern TForm1* Form1;

// The form's stored description.
extern const char* const Form1Description;

// Exit codes of the program.
constexpr int ExitPlayed = 0;
constexpr int ExitFailed = 1;
constexpr int ExitNoFile = 2;
