// The wave player: a fixed chain wave file source -> PCM converter ->
// wave-out, owned by the player, which sits below its own wave-out as a
// chain node and offers play, stop and position.
//
// OnStart means the device has opened; OnStop means the device has closed
// after playback (every stop, asked for or at the end of the data, closes the
// device first). OnData is raised once per played buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chain/MMDSPObj.h"
#include "convert/MMACMCvt.h"
#include "wave/MMWave.h"
#include "waveout/MMWavOut.h"

class TMMWavePlayer : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMWavePlayer(TComponent* AOwner);
    ~TMMWavePlayer() override;

    std::int32_t GetBufferSize() const override;
    void SetBufferSize(std::int32_t Value) override;

    // The wave object's SetFileName; its errors reach the caller unchanged.
    void SetFileName(const std::string& Value);
    // Starts playback from the current position; a no-op while playing or
    // for an empty wave. Errors of the wave-out's Start pass on.
    void Play();
    // The conversion the device asked for at the latest Play, as "48000 Hz
    // float stereo → 44100 Hz s16 stereo" (the input's format, then what
    // the device took); empty when the device took the chain's own format.
    const std::string& GetDeviceConversion() const { return FDeviceConversion; }
    // Stops playback and closes the device; the device is closed also when
    // the stop raises (the error passes on).
    void Stop();
    // While playing, the wave-out's Pause and Restart: the device holds its
    // place and plays on from it; OnPause and OnRestart follow. Nothing when
    // nothing plays (a closed device is not opened). Errors pass on.
    void Pause();
    void Restart();
    std::int32_t GetPosition();
    // Open: pause, seek, reset and (unless paused before) restart, with no
    // OnPause or OnRestart; a paused device stays paused at the new place.
    // Also after the last buffer was queued, while the rest plays out.
    void SetPosition(std::int32_t Value);
    TMMDeviceStates GetState() const { return FWaveOut->GetState(); }
    // Where the wave stood when playback last started or was repositioned
    // (TimeFormat units); the played count adds to it.
    std::int32_t GetPlayBase() const { return FPlayBase; }

    // Forwarded properties.
    TMMWave* GetWave() const { return FWaveFile->GetWave(); }
    void SetWave(TMMWave* Value) { FWaveFile->SetWave(Value); }
    std::int32_t GetNumBuffers() const { return FWaveOut->GetNumBuffers(); }
    void SetNumBuffers(std::int32_t Value) { FWaveOut->SetNumBuffers(Value); }
    TMMDeviceId GetDeviceID() const { return FWaveOut->GetDeviceID(); }
    void SetDeviceID(TMMDeviceId Value) { FWaveOut->SetDeviceID(Value); }
    std::string GetProductName() const { return FWaveOut->GetProductName(); }
    void SetProductName(const std::string& Value) { FWaveOut->SetProductName(Value); }
    TMMTimeFormats GetTimeFormat() const { return FWaveOut->GetTimeFormat(); }
    void SetTimeFormat(TMMTimeFormats Value);
    TMMCBMode GetCallBackMode() const { return FWaveOut->GetCallBackMode(); }
    void SetCallBackMode(TMMCBMode Value) { FWaveOut->SetCallBackMode(Value); }
    bool GetLooping() const { return FWaveOut->GetLooping(); }
    void SetLooping(bool Value) { FWaveOut->SetLooping(Value); }
    std::uint16_t GetLoopCount() const { return FWaveOut->GetLoopCount(); }
    void SetLoopCount(std::uint16_t Value) { FWaveOut->SetLoopCount(Value); }
    bool GetResetPosition() const { return FResetPosition; }
    void SetResetPosition(bool Value) { FResetPosition = Value; }

    TMMWaveFile* WaveFile() const { return FWaveFile.get(); }
    TMMPCMConverter* Converter() const { return FConverter.get(); }
    TMMWaveOut* WaveOut() const { return FWaveOut.get(); }

    TNotifyEvent OnStart;
    TNotifyEvent OnStop;
    TNotifyEvent OnPause;
    TNotifyEvent OnRestart;
    TNotifyEvent OnChange;
    TMMBufferEvent OnData;

private:
    // The position to keep at a stop; the play's start when the device has none.
    std::int32_t StopPosition() noexcept;
    // When the device refuses the format the chain gives it, makes the
    // converter convert to the nearest one the device takes.
    void MatchDevice();
    void WaveChange(TObject* Sender);
    void WaveOutOpen(TObject* Sender);
    void WaveOutStop(TObject* Sender);
    void WaveOutClose(TObject* Sender);
    void WaveOutPause(TObject* Sender);
    void WaveOutRestart(TObject* Sender);
    void WaveOutBufferReady(TObject* Sender, PWaveHdr lpWaveHdr);

    std::int32_t FPlayBase = 0;
    std::int32_t FStopPosition = -1;
    bool FSeeking = false;
    bool FResetPosition = true;
    std::string FDeviceConversion;
    // The player is also their framework owner; each part leaves the owner's
    // list when it is freed, so nothing is freed twice.
    std::unique_ptr<TMMWaveFile> FWaveFile;
    std::unique_ptr<TMMPCMConverter> FConverter;
    std::unique_ptr<TMMWaveOut> FWaveOut;
};
