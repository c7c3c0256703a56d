/*
 * Plays a wave file through a chain of three owned parts: the file feeds a format converter, the
 * converter feeds the wave-out, and the wave-out's output comes back to the player. Play fits the
 * converter to the device and starts the wave-out, whose events the player passes on as its own. A
 * requested stop and the wave-out's own stop both lead to Close, whose event may move the file
 * position before OnStop is raised. FPlayBase is the file position from which the played count
 * runs, and FStopPosition carries the position across the close.
 */
#include "player/MMWPlay.h"

namespace {
// Describes OnData by name and type alone; its handler takes a buffer header besides the sender,
// unlike the events listed with EventProp.
TPropInfo DataEventProp() {
    TPropInfo p;
    p.Name = "OnData";
    p.Kind = TPropKind::pkEvent;
    p.TypeName = "TMMBufferEvent";
    return p;
}
}  // namespace

const TClassInfo& TMMWavePlayer::StaticClass() {
    // The lambda runs on the first call only; later calls return the same object.
    static const TClassInfo info = [] {
        TClassInfo c{"TMMWavePlayer", &TMMDSPComponent::StaticClass(), {}, {}};
        c.Props = {
            EventProp("OnStart", &TMMWavePlayer::OnStart),
            EventProp("OnStop", &TMMWavePlayer::OnStop),
            EventProp("OnPause", &TMMWavePlayer::OnPause),
            EventProp("OnRestart", &TMMWavePlayer::OnRestart),
            EventProp("OnChange", &TMMWavePlayer::OnChange),
            DataEventProp(),
            ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput),
            IntegerProp("BufferSize", &TMMDSPComponent::GetBufferSize, &TMMDSPComponent::SetBufferSize),
            IntegerProp("NumBuffers", &TMMWavePlayer::GetNumBuffers, &TMMWavePlayer::SetNumBuffers),
            IntegerProp("DeviceID", &TMMWavePlayer::GetDeviceID, &TMMWavePlayer::SetDeviceID, TMMDeviceIdTypeName),
            StringProp("ProductName", &TMMWavePlayer::GetProductName, &TMMWavePlayer::SetProductName),
            EnumProp("TimeFormat", "TMMTimeFormats", {"tfMillisecond", "tfByte", "tfSample"},
                     &TMMWavePlayer::GetTimeFormat, &TMMWavePlayer::SetTimeFormat),
            EnumProp("CallBackMode", "TMMCBMode", {"cmWindow", "cmCallback", "cmThread"},
                     &TMMWavePlayer::GetCallBackMode, &TMMWavePlayer::SetCallBackMode),
            BooleanProp("Looping", &TMMWavePlayer::GetLooping, &TMMWavePlayer::SetLooping),
            IntegerProp("LoopCount", &TMMWavePlayer::GetLoopCount, &TMMWavePlayer::SetLoopCount),
            BooleanProp("ResetPosition", &TMMWavePlayer::GetResetPosition, &TMMWavePlayer::SetResetPosition),
        };
        c.Create = [](TComponent* Owner) -> TComponent* { return new TMMWavePlayer(Owner); };
        return c;
    }();
    return info;
}

TMMWavePlayer::TMMWavePlayer(TComponent* AOwner) : TMMDSPComponent(AOwner) {
    // Built from source to sink, since each SetInput needs the part before it.
    FWaveFile = std::make_unique<TMMWaveFile>(this);
    FWaveFile->OnChange = [this](TObject* Sender) { WaveChange(Sender); };

    FConverter = std::make_unique<TMMPCMConverter>(this);
    FConverter->SetInput(FWaveFile.get());

    FWaveOut = std::make_unique<TMMWaveOut>(this);
    FWaveOut->SetInput(FConverter.get());
    FWaveOut->OnOpen = [this](TObject* Sender) { WaveOutOpen(Sender); };
    FWaveOut->OnStop = [this](TObject* Sender) { WaveOutStop(Sender); };
    FWaveOut->OnClose = [this](TObject* Sender) { WaveOutClose(Sender); };
    FWaveOut->OnPause = [this](TObject* Sender) { WaveOutPause(Sender); };
    FWaveOut->OnRestart = [this](TObject* Sender) { WaveOutRestart(Sender); };
    FWaveOut->OnBufferReady = [this](TObject* Sender, PWaveHdr Hdr) { WaveOutBufferReady(Sender, Hdr); };

    // The player publishes no Input: it accepts this one connection only.
    SetAcceptsInput(true);
    FWaveOut->SetOutput(this);
    SetAcceptsInput(false);
}

TMMWavePlayer::~TMMWavePlayer() {
    try {
        // Has to run while all three parts exist, because the events it sets off come back through
        // the relays, which use them.
        Stop();
    } catch (...) {
        // The wave-out closes its device on every failure; nothing is left open.
    }
    FWaveFile.reset();
    FConverter.reset();
    FWaveOut.reset();
}

std::int32_t TMMWavePlayer::GetBufferSize() const {
    // There is no wave-out early in the constructor or after the destructor's reset; the base
    // class answers then.
    return FWaveOut ? FWaveOut->GetBufferSize() : TMMDSPComponent::GetBufferSize();
}

void TMMWavePlayer::SetBufferSize(std::int32_t Value) {
    if (FWaveOut) FWaveOut->SetBufferSize(Value);
}

void TMMWavePlayer::SetTimeFormat(TMMTimeFormats Value) {
    // Both get the same unit, because GetPosition adds the wave-out's count to a base taken from
    // the file.
    FWaveOut->SetTimeFormat(Value);
    GetWave()->SetTimeFormat(Value);
}

void TMMWavePlayer::SetFileName(const std::string& Value) { GetWave()->SetFileName(Value); }

std::int32_t TMMWavePlayer::GetPosition() {
    // With a base of 5000 and 1200 played since, the position is 6200. When not playing, the
    // file's own position counts.
    if (GetState() & dsPlaying) return FWaveOut->GetPlayPosition() + FPlayBase;
    return GetWave()->GetPosition();
}

void TMMWavePlayer::SetPosition(std::int32_t Value) {
    if (!(GetState() & dsOpen)) {
        GetWave()->SetPosition(Value);
        return;
    }
    // Keeps the pause and restart below from reaching OnPause and OnRestart, as they are only
    // steps of the seek. The guard clears the flag even when a step throws.
    FSeeking = true;
    struct ClearSeeking {
        bool& Flag;
        ~ClearSeeking() { Flag = false; }
    } clear{FSeeking};
    const bool wasPaused = (GetState() & dsPaused) != 0;
    // The file is moved while the output is paused and before the reset, so that data read
    // afterwards comes from the new place. A play that was already paused stays paused.
    FWaveOut->Pause();
    GetWave()->SetPosition(Value);
    // The wave may have moved elsewhere than asked (to a block start, or
    // limited to its data): count the played position from where it stands.
    FPlayBase = GetWave()->GetPosition();
    FWaveOut->Reset();
    if (!wasPaused) FWaveOut->Restart();
}

void TMMWavePlayer::Pause() {
    if (GetState() & dsPlaying) FWaveOut->Pause();
}

void TMMWavePlayer::Restart() {
    if (GetState() & dsPlaying) FWaveOut->Restart();
}

void TMMWavePlayer::Play() {
    if (GetState() & dsPlaying) return;
    if (GetWave()->IsEmpty()) return;
    // A play left at the end starts over: with a size of 8000, position 8000 goes back to 0 while
    // 7999 plays on.
    if (GetPosition() >= GetWave()->GetDataSize()) SetPosition(0);
    FPlayBase = GetPosition();
    // -1 means that no stop position has been taken yet; WaveOutStop relies on it.
    FStopPosition = -1;
    if (GetState() & dsClosed) MatchDevice();
    FWaveOut->Start();
}

void TMMWavePlayer::MatchDevice() {
    // Clears the last result first, so that the format read next is the chain's own and not one
    // fitted to an earlier device.
    FDeviceConversion.clear();
    FConverter->SetDeviceFormat(nullptr);
    const WAVEFORMATEX* given = FWaveOut->GetWaveFormat();
    const WAVEFORMATEX* source = FConverter->GetSrcFormat();
    if (!given || !source || FWaveOut->CanPlayFormat(FWaveOut->GetDeviceID(), given)) return;
    // The input's own format (a float file the chain would give as integers)
    // plays as it stands.
    if (FWaveOut->CanPlayFormat(FWaveOut->GetDeviceID(), source)) {
        FConverter->SetDeviceFormat(source);
        return;
    }
    const TMMConvertQuality quality = FConverter->GetQuality();
    WAVEFORMATEX found{};
    // Accepts only formats the converter can reach from the source at its present quality. If
    // there is none, the chain keeps no device conversion.
    if (!FWaveOut->FindPlayableFormat(*given, found,
                                      [&](const WAVEFORMATEX& F) { return CanConvertFormat(source, &F, quality); }))
        return;
    FConverter->SetDeviceFormat(&found);
    // Set in this case only: the text stays empty when the device takes the chain's or the
    // source's format.
    FDeviceConversion = FormatDescription(*source) + " \xE2\x86\x92 " + FormatDescription(found);
}

std::int32_t TMMWavePlayer::StopPosition() noexcept {
    try {
        return GetPosition();
    } catch (...) {
        // A dead device has no position: the play is taken back to its start.
        return FPlayBase;
    }
}

void TMMWavePlayer::Stop() {
    // Taken before the stop, because once playing has ended GetPosition answers from the file and
    // not from what was played.
    FStopPosition = StopPosition();
    try {
        FWaveOut->Stop();
    } catch (...) {
        // The device is closed on failure too, before the caller gets the exception.
        FWaveOut->Close();
        throw;
    }
    FWaveOut->Close();
}

// ---- relays -------------------------------------------------------------------

void TMMWavePlayer::WaveChange(TObject*) {
    // Playing ends before OnChange is raised, so a handler can start the changed wave afresh.
    Stop();
    if (OnChange) OnChange(this);
}

void TMMWavePlayer::WaveOutOpen(TObject*) {
    if (OnStart) OnStart(this);
}

void TMMWavePlayer::WaveOutStop(TObject*) {
    // A stop that did not come through Stop() has no position yet, so it is taken here, before the
    // close. One taken by Stop() is kept.
    if (FStopPosition == -1) FStopPosition = StopPosition();
    FWaveOut->Close();
}

void TMMWavePlayer::WaveOutClose(TObject*) {
    // Done before OnStop, so that its handler already finds the file at the stop position. With
    // FResetPosition set, the file is not moved here.
    if (!FResetPosition) SetPosition(FStopPosition);
    if (OnStop) OnStop(this);
}

void TMMWavePlayer::WaveOutPause(TObject*) {
    if (!FSeeking && OnPause) OnPause(this);
}

void TMMWavePlayer::WaveOutRestart(TObject*) {
    if (!FSeeking && OnRestart) OnRestart(this);
}

void TMMWavePlayer::WaveOutBufferReady(TObject*, PWaveHdr lpWaveHdr) {
    // Hands on the header itself, not a copy.
    if (OnData) OnData(this, lpWaveHdr);
}
