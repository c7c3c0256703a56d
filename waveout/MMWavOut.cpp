#include "waveout/MMWavOut.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "chain/MMUtils.h"
#include "platform/framework/Forms.h"
#include "platform/kernel/ThreadPriority.h"
#include "platform/kernel/Ticks.h"
#include "platform/wavedev/WaveOut.h"
#include "wave/MMPCMSup.h"
#include "waveout/MMDebug.h"
#include "waveout/MMWavOutSupport.h"

using namespace waveout_detail;

int WaveOutThreadPriority = THREAD_PRIORITY_ABOVE_NORMAL;

namespace {

// The longest waits for the device: its open and close notifications, and the
// buffers a stop's reset returns; the buffers a Reset's reset returns.
constexpr DWORD OpenCloseMs = 5000;
constexpr DWORD ResetMs = 1000;
constexpr DWORD StepMs = 10;
constexpr std::int64_t HourGlassBytes = 100000;

// The buffer size a session opens with: the stored size, except at a byte
// rate above 16-bit stereo at 48 kHz where the ring would hold less than a
// quarter of a second (8 channels of 32 bits at 192 kHz: 50 x 4096 bytes are
// 33 ms, 1,500 buffers a second). Then the smallest multiple of the block
// size with which the ring holds a second, up to 1 MiB a buffer.
std::int32_t OpenBufferSize(std::int32_t Stored, std::int32_t NumBuffers, const WAVEFORMATEX& Format) {
    constexpr std::int64_t OrdinaryRate = 48000 * 4;
    constexpr std::int64_t MaxScaledSize = 1 << 20;
    const std::int64_t align = Format.nBlockAlign;
    const std::int64_t rate = static_cast<std::int64_t>(Format.nSamplesPerSec) * align;
    if (align <= 0 || NumBuffers <= 0 || rate <= OrdinaryRate ||
        4 * static_cast<std::int64_t>(Stored) * NumBuffers >= rate)
        return Stored;
    // Both divisions round up. For 192 kHz with 32-byte blocks the rate is 6,144,000 bytes a
    // second; 50 buffers then need 122,880 bytes each, which is already 3,840 whole blocks. The 1
    // MiB limit applies before the rounding to blocks, so an odd block size can end slightly above
    // it.
    const std::int64_t wanted = std::min((rate + NumBuffers - 1) / NumBuffers, MaxScaledSize);
    const std::int64_t size = (wanted + align - 1) / align * align;
    return size > Stored ? static_cast<std::int32_t>(size) : Stored;
}

// Describes a buffer event by name and type only; unlike the other property helpers it is given no
// accessor.
TPropInfo BufferEventProp(std::string Name, std::string TypeName) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkEvent;
    p.TypeName = std::move(TypeName);
    return p;
}

// True where the device calls WaveOutCallback directly; elsewhere its notifications arrive as
// messages to the component's window. Open stores the answer for the session, and WaitUntil pumps
// messages only on the window path.
bool DirectCallbackPath() { return IsWin95 || IsWin98 || IsWinNT4; }

}  // namespace

// ---- class info -------------------------------------------------------------------

const TClassInfo& TMMWaveOut::StaticClass() {
    // Built on the first call and kept for the life of the program; the parent's class info is
    // fetched while this one is being built, so it exists first.
    static const TClassInfo info{
        "TMMWaveOut",
        &TMMCustomSoundComponent::StaticClass(),
        {
            ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput),
            ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput),
            IntegerProp("BufferSize", &TMMDSPComponent::GetBufferSize, &TMMDSPComponent::SetBufferSize),
            BufferEventProp("OnBufferReady", "TMMBufferEvent"),
            BufferEventProp("OnBufferLoad", "TMMBufferLoadEvent"),
            IntegerProp("DeviceID", &TMMWaveOut::GetDeviceID, &TMMWaveOut::SetDeviceID, TMMDeviceIdTypeName),
            StringProp("ProductName", &TMMWaveOut::GetProductName, &TMMWaveOut::SetProductName),
            IntegerProp("NumBuffers", &TMMWaveOut::GetNumBuffers, &TMMWaveOut::SetNumBuffers),
            EnumProp("TimeFormat", "TMMTimeFormats", {"tfMillisecond", "tfByte", "tfSample"},
                     &TMMWaveOut::GetTimeFormat, &TMMWaveOut::SetTimeFormat),
            EnumProp("CallBackMode", "TMMCBMode", {"cmWindow", "cmCallback", "cmThread"}, &TMMWaveOut::GetCallBackMode,
                     &TMMWaveOut::SetCallBackMode),
            BooleanProp("Looping", &TMMWaveOut::GetLooping, &TMMWaveOut::SetLooping),
            IntegerProp("LoopCount", &TMMWaveOut::GetLoopCount, &TMMWaveOut::SetLoopCount),
            BooleanProp("ShowHourGlass", &TMMWaveOut::GetShowHourGlass, &TMMWaveOut::SetShowHourGlass),
            EventProp("OnError", &TMMWaveOut::OnError),
            EventProp("OnOpen", &TMMWaveOut::OnOpen),
            EventProp("OnStart", &TMMWaveOut::OnStart),
            EventProp("OnPause", &TMMWaveOut::OnPause),
            EventProp("OnRestart", &TMMWaveOut::OnRestart),
            EventProp("OnStop", &TMMWaveOut::OnStop),
            EventProp("OnClose", &TMMWaveOut::OnClose),
            EventProp("OnLooping", &TMMWaveOut::OnLooping),
            BufferEventProp("OnBufferFilled", "TMMBufferEvent"),
        },
        [](TComponent* Owner) -> TComponent* { return new TMMWaveOut(Owner); },
    };
    return info;
}

const TClassInfo& TMMWaveOutThread::StaticClass() {
    static const TClassInfo info{"TMMWaveOutThread", &TMMDSPThread::StaticClass(), {}, {}};
    return info;
}

// ---- small helpers ----------------------------------------------------------------

void TMMWaveOut::TBlockDeleter::operator()(TMMWaveHdrEx* P) const { FreeAndClear(P); }

void TMMWaveOut::TWindow::Reset() {
    // The handle is cleared before the window goes, so a second Reset finds nothing to free.
    if (FHandle) DeallocateHWnd(std::exchange(FHandle, nullptr));
}

std::string TMMWaveOut::DeviceMessage(const char* Prefix, MMRESULT Code) {
    return Prefixed(Prefix, GetErrorText(Code));
}

bool TMMWaveOut::WaitsHandleMessages() const { return !FDirectCallback && Application; }

template <class Pred>
bool TMMWaveOut::WaitUntil(Pred Done, DWORD TimeoutMs) {
    const std::int32_t Steps = static_cast<std::int32_t>(TimeoutMs / StepMs);
    const bool pump = WaitsHandleMessages();
    const DWORD start = GetTickCount();
    for (std::int32_t step = 0; step < Steps;) {
        if (Done()) return true;
        if (pump) {
            Application->ProcessMessages();
            if (Done()) return true;
        }
        if (pump && !Application->HasState(csDestroying)) {
            // New input ends the wait, so that Done is looked at as soon as
            // the message it waits for has been handled.
            MsgWaitForInput(StepMs);
            step = static_cast<std::int32_t>((GetTickCount() - start) / StepMs);
        } else {
            WaitTime(StepMs, pump);
            ++step;
        }
    }
    return Done();
}

// ---- construction -------------------------------------------------------------------

TMMWaveOut::TMMWaveOut(TComponent* AOwner) : TMMCustomSoundComponent(AOwner) {
    // The count must be read before SetDeviceID, which checks its range against it. It is not read
    // again here, so the range stays that of construction time.
    FDeviceCount = static_cast<std::int32_t>(waveOutGetNumDevs());
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut() {
    // Marks the component as being destroyed first, so that Closed and FinishStop skip OnClose and
    // OnStop. The window goes last because closing may still wait for messages sent to it.
    Destroying();
    if (FWaveOutHandle.load()) Close();
    FWindow.Reset();
}

// ---- properties -----------------------------------------------------------------------

void TMMWaveOut::SetDeviceID(TMMDeviceId Value) {
    // Error throws, so an open device keeps its number and name.
    if (Opened()) Error(LoadMessage(msgWaveOutPropertyWhileOpen));
    FProductName = LoadMessage(msgWaveOutNoDevice);
    if (FDeviceCount > 0 && Value >= MapperId && Value < FDeviceCount) {
        if (waveOutGetDevCapsA(static_cast<UINT>(Value), &FDeviceCaps, sizeof(WAVEOUTCAPSA)) == MMSYSERR_NOERROR) {
            // Guarantees a terminator before the fixed-size name is read as a string.
            FDeviceCaps.szPname[MAXPNAMELEN - 1] = '\0';
            FProductName = FDeviceCaps.szPname;
        }
    }
    // With no device at all the mapper is no device either.
    FDeviceID = (FDeviceCount <= 0 || Value < MapperId || Value >= FDeviceCount) ? badDeviceId : Value;
}

// The name always comes from the device selected by SetDeviceID; a value assigned here is ignored.
void TMMWaveOut::SetProductName(const std::string&) {}

void TMMWaveOut::SetNumBuffers(std::int32_t Value) {
    // Fewer than two buffers are ignored without an error, while too many are cut to
    // MaxWaveOutBuffers. Setting the current value is accepted even when the device is open.
    if (Value == FNumBuffers || Value < 2) return;
    if (Opened()) Error(LoadMessage(msgWaveOutPropertyWhileOpen));
    FNumBuffers = Min(Value, MaxWaveOutBuffers);
}

void TMMWaveOut::SetBufferSize(std::int32_t Value) {
    if (Value == GetBufferSize()) return;
    if (Opened()) Error(LoadMessage(msgWaveOutPropertyWhileOpen));
    // Small values are raised to the minimum, so the size read back can differ from the one set.
    TMMCustomSoundComponent::SetBufferSize(Max(Value, MinWaveOutBufferSize));
}

void TMMWaveOut::SetCallBackMode(TMMCBMode Value) {
    if (Opened()) Error(LoadMessage(msgWaveOutPropertyWhileOpen));
    if (Value == FCallBackMode) return;
    // Callback mode is accepted only on Windows 95; elsewhere the user sees a message if there is
    // an application, and the old mode stays.
    if (Value == cmCallback && !IsWin95) {
        if (Application)
            Application->MessageBox(std::string("\"CallBacks\" are called at interrupt time !") + LineEnd +
                                        "This is currently only supported under Windows 95",
                                    "TMMWaveOut", MB_OK);
        return;
    }
    FCallBackMode = Value;
}

void TMMWaveOut::SetLooping(bool Value) {
    if (Value == FLooping) return;
    FLooping = Value;
    // Switching looping in either direction starts the count of remaining loops afresh.
    FLoopsLeft = FLoopCount;
}

void TMMWaveOut::SetLoopCount(std::uint16_t Value) {
    if (Value == FLoopCount) return;
    FLoopCount = Value;
    FLoopsLeft = Value;
}

// ---- queries ------------------------------------------------------------------------------

bool TMMWaveOut::CanPlayFormat(std::int32_t Device, const WAVEFORMATEX* Format) {
    if (Device >= FDeviceCount || Device < MapperId || !Format) return false;
    const UINT id = static_cast<UINT>(Device);
    // A query only asks whether the format would be accepted; no device is opened and no handle
    // has to be closed.
    if (waveOutOpen(nullptr, id, Format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) return false;
    WAVEOUTCAPSA caps{};
    if (waveOutGetDevCapsA(id, &caps, sizeof(caps)) != MMSYSERR_NOERROR) return false;
    if (Format->wFormatTag != WAVE_FORMAT_PCM) return true;

    // Standard-format bits: four per rate range (mono/stereo 8-bit, mono/stereo 16-bit).
    int row;
    const DWORD rate = Format->nSamplesPerSec;
    if (rate >= 8000 && rate <= 11025)
        row = 0;
    else if (rate >= 11026 && rate <= 22050)
        row = 1;
    else if (rate >= 22051 && rate <= 48000)
        row = 2;
    else
        return true;
    if ((Format->nChannels != 1 && Format->nChannels != 2) ||
        (Format->wBitsPerSample != 8 && Format->wBitsPerSample != 16))
        return true;
    // Stereo 16-bit at 44,100 Hz has row 2 and column 3, hence bit 11, which is WAVE_FORMAT_4S16.
    // Rates, widths or channel counts outside the table have already returned true on the strength
    // of the query alone.
    const int column = (Format->nChannels - 1) + (Format->wBitsPerSample == 16 ? 2 : 0);
    return (caps.dwFormats & (DWORD{1} << (row * 4 + column))) != 0;
}

bool TMMWaveOut::FindPlayableFormat(const WAVEFORMATEX& Format, WAVEFORMATEX& Found,
                                    const std::function<bool(const WAVEFORMATEX&)>& Usable) {
    if (FDeviceCount == 0 || FDeviceID == badDeviceId || Format.nChannels == 0 || Format.nSamplesPerSec == 0)
        return false;
    // Sample formats by precision: bits, float.
    static constexpr std::pair<std::int32_t, bool> Samples[] = {
        {32, true}, {32, false}, {24, false}, {16, false}, {8, false}};
    static constexpr DWORD Rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

    std::vector<std::int32_t> channels{Format.nChannels};
    auto addChannels = [&channels](std::int32_t N) {
        if (N >= 1 && N <= 8 && std::find(channels.begin(), channels.end(), N) == channels.end()) channels.push_back(N);
    };
    WAVEOUTCAPSA caps{};
    if (waveOutGetDevCapsA(static_cast<UINT>(FDeviceID), &caps, sizeof(caps)) == MMSYSERR_NOERROR)
        addChannels(caps.wChannels);
    addChannels(2);
    addChannels(1);

    const DWORD own = Format.nSamplesPerSec;
    std::vector<DWORD> rates{own};
    for (DWORD r : Rates)
        if (r != own) rates.push_back(r);
    const auto distance = [own](DWORD R) { return R > own ? R - own : own - R; };
    std::stable_sort(rates.begin() + 1, rates.end(),
                     [&](DWORD A, DWORD B) { return distance(A) != distance(B) ? distance(A) < distance(B) : A > B; });

    auto tries = [&](DWORD Rate, std::int32_t Channels) {
        for (const auto& [bits, isFloat] : Samples) {
            WAVEFORMATEX f{};
            SetPcmFormat(f, bits, Channels, static_cast<std::int32_t>(Rate));
            if (isFloat) f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
            if (CanPlayFormat(FDeviceID, &f) && Usable(f)) {
                Found = f;
                return true;
            }
        }
        return false;
    };
    for (DWORD rate : rates)
        for (std::int32_t n : channels)
            if (tries(rate, n)) return true;
    return false;
}

std::string TMMWaveOut::GetErrorText(MMRESULT Code) {
    // The call is given 255 characters, which leaves the last byte for the terminator.
    char text[256] = {};
    if (waveOutGetErrorTextA(Code, text, 255) == MMSYSERR_NOERROR) {
        text[255] = '\0';
        return text;
    }
    return LoadMessage(msgWaveOutUnknownError);
}

// ---- errors ---------------------------------------------------------------------------------

void TMMWaveOut::Error(const std::string& Msg) {
    // The handler runs before the throw. Error never returns normally, and callers rely on that:
    // the code after a failed check assumes the check held.
    if (OnError) OnError(this);
    throw EMMWaveOutError(Msg);
}

// ---- chain ------------------------------------------------------------------------------------

void TMMWaveOut::SetWaveFormat(WAVEFORMATEX* Format) {
    // The device was opened for the old format, so it is closed before the chain takes the new
    // one.
    Close();
    TMMCustomSoundComponent::SetWaveFormat(Format);
}

// Chain notifications run the same methods a caller would use directly. Those methods pass the
// event on through the qualified base versions, because an unqualified call would come back here
// and recurse.
void TMMWaveOut::NotifyOpen() { Open(); }
void TMMWaveOut::NotifyClose() { Close(); }
void TMMWaveOut::NotifyStart() { Start(); }
void TMMWaveOut::NotifyPause() { Pause(); }
void TMMWaveOut::NotifyRestart() { Restart(); }
void TMMWaveOut::NotifyStop() { Stop(); }

void TMMWaveOut::BufferReady(PWaveHdr) {}

// ---- the lock -----------------------------------------------------------------------------------

void TMMWaveOut::InitLock() { FLockValid = true; }

bool TMMWaveOut::EnterLock() {
    // Before InitLock and after DoneLock nobody gets in; false tells the caller that it holds
    // nothing and must not leave.
    if (!FLockValid.load()) return false;
    FLock.Enter();
    return true;
}

void TMMWaveOut::LeaveLock() {
    if (FLockValid.load()) FLock.Leave();
}

void TMMWaveOut::DoneLock() { FLockValid = false; }

// ---- open and close ---------------------------------------------------------------------------

void TMMWaveOut::Open() {
    if (FDeviceCount == 0) Error(LoadMessage(msgWaveOutNoDevice));
    if (FDeviceID == badDeviceId) Error(LoadMessage(msgWaveOutInvalidDeviceId));
    if (!GetWaveFormat()) Error(Prefixed("WaveOutOpen:", LoadMessage(msgWaveOutInvalidFormat)));
    if (Opened()) Close();
    if (Opened() || Phase() == TWaveOutPhase::Closing) return;
    // A new session: whatever an earlier one that failed left.
    MovePhase(AnyPhase, TWaveOutPhase::Idle);
    FRing.Flushing = false;
    // The path of this session; the waits of a failed open follow it too.
    FDirectCallback = DirectCallbackPath();
    bool closedMeanwhile = false;
    try {
        if (!CanPlayFormat(FDeviceID, GetWaveFormat()))
            Error(Prefixed("WaveOutOpen:", LoadMessage(msgWaveOutFormatRefused)));
        if (!FWindow.Get()) FWindow.Create([this](TMessage& Message) { WndProc(Message); });
        FWaveOutHandle = nullptr;
        FRing.Pending = TWaveOutRequest::None;
        {
            // The chain opens with the session's size; the stored one stays.
            struct TKeepStored {
                TMMWaveOut* Out;
                std::int32_t Stored = Out->GetBufferSize();
                ~TKeepStored() { Out->TMMCustomSoundComponent::SetBufferSize(Stored); }
            } keep{this};
            TMMCustomSoundComponent::SetBufferSize(OpenBufferSize(keep.Stored, FNumBuffers, *GetWaveFormat()));
            TMMCustomSoundComponent::NotifyOpen();
        }
        InitLock();
        if (FCallBackMode == cmThread) StartNotifyThread();

        HWAVEOUT handle = nullptr;
        MMRESULT r;
        if (FDirectCallback)
            r = waveOutOpen(&handle, static_cast<UINT>(FDeviceID), GetWaveFormat(),
                            reinterpret_cast<DWORD_PTR>(&TMMWaveOut::WaveOutCallback),
                            reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        else
            r = waveOutOpen(&handle, static_cast<UINT>(FDeviceID), GetWaveFormat(),
                            reinterpret_cast<DWORD_PTR>(FWindow.Get()), 0, CALLBACK_WINDOW);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutOpen:", r));
        FWaveOutHandle = handle;

        // A handler run by the wait may close the device again: the wait ends then too.
        WaitUntil([this] { return Opened() || !FWaveOutHandle.load(); }, OpenCloseMs);
        if (!FWaveOutHandle.load()) {
            closedMeanwhile = true;
            Error(Prefixed("WaveOutOpen:", LoadMessage(msgWaveOutOpenFailed)));
        }
        if (!Opened()) Error(Prefixed("WaveOutOpen:", LoadMessage(msgWaveOutOpenFailed)));
        if (OnOpen) OnOpen(this);
    } catch (...) {
        if (OnError) OnError(this);
        if (!closedMeanwhile) {
            FState = dsOpen;
            Close();
        }
        FState = dsClosed;
        throw;
    }
}

void TMMWaveOut::Close() {
    if (!Opened()) return;
    const TWaveOutPhase before = Phase();
    // Under way already, unless this is the close a deferred stop ran for.
    if (before == TWaveOutPhase::Closing && FRing.Pending.load() != TWaveOutRequest::Close) return;
    if (DeferBehindStop(TWaveOutRequest::Close)) return;
    bool stopped = false;
    try {
        MovePhase(AnyPhase, TWaveOutPhase::Closing);
        // This close takes whatever was left to wait (a deferred close that
        // now runs, a stop that its own Stop makes again).
        FRing.Pending = TWaveOutRequest::None;
        if (FState.load() & (dsPlaying | dsPaused)) {
            stopped = true;
            Stop();
        }
        if (StopDeferred()) {
            Defer(TWaveOutRequest::Close);
            return;
        }
        bool closeSeen = true;
        if (HWAVEOUT handle = FWaveOutHandle.load()) {
            MMRESULT r = waveOutClose(handle);
            if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutClose:", r));
            WaitUntil([this] { return (FState.load() & dsClosed) != 0; }, OpenCloseMs);
            closeSeen = (FState.load() & dsClosed) != 0;
            FWrapCount = 0;
        } else {
            FState = dsClosed;
        }
        TMMCustomSoundComponent::NotifyClose();
        if (FCallBackMode == cmThread)
            StopNotifyThread();
        else
            DoneLock();
        Closed();
        if (!closeSeen) Error(Prefixed("WaveOutClose:", LoadMessage(msgWaveOutCloseFailed)));
    } catch (...) {
        // A refused close leaves the ring as it found it: idle when the
        // close stopped it, priming when it came from an event of Start's
        // priming, and as an event of the close left it (a Start from OnStop).
        const bool priming = !stopped && before == TWaveOutPhase::Priming;
        MovePhase(PhaseSet(TWaveOutPhase::Closing), priming ? TWaveOutPhase::Priming : TWaveOutPhase::Idle);
    }
}

void TMMWaveOut::Closed() {
    FWaveOutHandle = nullptr;
    MovePhase(AnyPhase, TWaveOutPhase::Idle);
    if (!HasState(csDestroying) && OnClose) OnClose(this);
}

// ---- phase ------------------------------------------------------------------------------------

bool TMMWaveOut::MovePhase(TWaveOutPhases From, TWaveOutPhase To) {
    TWaveOutPhase p = FPhase.load();
    do {
        if (!PhaseIn(p, From)) return false;
        assert(PhaseMoveAllowed(p, To) && "a wave-out phase move outside the table");
    } while (!FPhase.compare_exchange_weak(p, To));
    return true;
}

// ---- start, pause, restart --------------------------------------------------------------------

void TMMWaveOut::Start() {
    if (DeferBehindStop(TWaveOutRequest::Start)) return;
    // A Start from an event of the Start that primes the ring would prime
    // it again under that one.
    if (Phase() == TWaveOutPhase::Priming && !(FState.load() & dsPlaying))
        Error(Prefixed("WaveOutStart:", LoadMessage(msgWaveOutStartFailed)));
    try {
        if (!Opened()) Open();
        if (Opened() && !(FState.load() & dsPlaying)) {
            ++FRing.Epoch;
            ++FRing.Session;
            FPositionBase = 0;
            FLastPosition = 0;
            FWrapCount = 0;
            FLoopStart = 0;
            FLoopsLeft = FLoopCount;
            MovePhase(AnyPhase, TWaveOutPhase::Priming);
            FRing.HandlerDepth = 0;
            // A stop deferred by a handler of the play before (a close stays pending).
            TWaveOutRequest stop = TWaveOutRequest::Stop;
            FRing.Pending.compare_exchange_strong(stop, TWaveOutRequest::None);
            FRing.Flushing = false;
            FRing.Queued = 0;
            FRing.Posted = 0;
            FNextIndex = 0;
            {
                // The cursor comes back however the priming ends.
                struct TCursorKeeper {
                    TCursor Saved = Screen ? Screen->Cursor() : crDefault;
                    ~TCursorKeeper() {
                        if (Screen) Screen->SetCursor(Saved);
                    }
                } cursor;
                if (FShowHourGlass && Screen &&
                    static_cast<std::int64_t>(GetBufferSize()) * FNumBuffers > HourGlassBytes)
                    Screen->SetCursor(crHourGlass);

                MMRESULT r = waveOutPause(FWaveOutHandle.load());
                if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
                TMMCustomSoundComponent::NotifyStart();

                if (!FillRing(true)) return;
                Include(dsPlaying);
            }
            FinishStart();
        }
    } catch (...) {
        if (OnError) OnError(this);
        Include(dsPlaying);
        Close();
        FState = dsClosed;
        throw;
    }
}

void TMMWaveOut::FinishStart() {
    if (FBuffersInUse > 0) {
        // Pause on an open but idle device sets only the state. A Start after that fills the ring
        // and stays silent until Restart.
        if (!(FState.load() & dsPaused)) {
            MMRESULT r = waveOutRestart(FWaveOutHandle.load());
            if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutRestart:", r));
        }
        if (OnStart) OnStart(this);
    } else {
        // The source delivered nothing; the chain has already been started and must be stopped
        // before the error is raised.
        TMMCustomSoundComponent::NotifyStop();
        Error(Prefixed("WaveOutStart:", LoadMessage(msgWaveOutStartFailed)));
    }
}

void TMMWaveOut::Pause() {
    try {
        if (!Opened()) Open();
        if (Opened() && !(FState.load() & dsPaused)) {
            if (FState.load() & dsPlaying) {
                // The device calls are made outside the lock: the device
                // takes a call up between its callbacks, and a completion
                // handler running in one takes the lock to count the buffer
                // it queues.
                HWAVEOUT handle = FWaveOutHandle.load();
                MMRESULT r = waveOutPause(handle);
                if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
                const std::uint32_t played = FHasUpstreamDevice ? GetSamplePosition() : 0;
                {
                    TLockSection lock(*this);
                    Include(dsPaused);
                    if (FHasUpstreamDevice) {
                        FPositionBase += played;
                        FRing.Flushing = true;
                    }
                }
                if (FHasUpstreamDevice) {
                    r = waveOutReset(handle);
                    if (static_cast<std::int32_t>(r) > 0) Error(DeviceMessage("WaveOutReset:", r));
                    FNextIndex = 0;
                    if (FRing.Queued.load() <= 0) FRing.Flushing = false;
                    // The buffers the reset returned count the queue down to
                    // zero and so end the reset; on the window path their
                    // notifications are still on their way, and a count set to
                    // zero here would go below zero and leave Resetting set.
                }
            }
            Paused();
        }
    } catch (...) {
        if (OnError) OnError(this);
        Close();
        throw;
    }
}

void TMMWaveOut::Paused() {
    Include(dsPaused);
    TMMCustomSoundComponent::NotifyPause();
    if (OnPause) OnPause(this);
}

void TMMWaveOut::Restart() {
    const TMMDeviceStates s = FState.load();
    // Does nothing unless playback was both started and paused; a pause set before Start is not
    // lifted here.
    if (!(s & dsPlaying) || !(s & dsPaused)) return;
    try {
        FRing.Flushing = false;
        MMRESULT r = waveOutRestart(FWaveOutHandle.load());
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutRestart:", r));
        Restarted();
    } catch (...) {
        if (OnError) OnError(this);
        Close();
        throw;
    }
}

void TMMWaveOut::Restarted() {
    Exclude(dsPaused);
    TMMCustomSoundComponent::NotifyRestart();
    if (OnRestart) OnRestart(this);
}

// ---- stop and reset ---------------------------------------------------------------------------------

void TMMWaveOut::Stop() {
    if (!(FState.load() & (dsPlaying | dsPaused))) return;
    try {
        {
            TLockSection lock(*this);
            MovePhase(StopFrom, TWaveOutPhase::Stopping);
            FRing.Flushing = true;
        }
        FWrapCount = 0;
        MMRESULT r = waveOutReset(FWaveOutHandle.load());
        if (static_cast<std::int32_t>(r) > 0) Error(DeviceMessage("WaveOutReset:", r));
        // The device counter starts again from 0: a loop point before lies
        // ahead of it now.
        FLoopStart = 0;
        FinishStop();
    } catch (...) {
        if (OnError) OnError(this);
        Close();
        throw;
    }
}

void TMMWaveOut::FinishStop() {
    if (!(FState.load() & (dsPlaying | dsPaused))) return;
    if (FRing.HandlerDepth.load() > 0) {
        // A close asked for meanwhile stays: it includes the stop.
        TWaveOutRequest none = TWaveOutRequest::None;
        FRing.Pending.compare_exchange_strong(none, TWaveOutRequest::Stop);
        return;
    }
    Exclude(dsPlaying | dsPaused);
    {
        // A Start or Close made by a message the wait handles runs after OnStop.
        FRing.StopFinishing = WaitsHandleMessages();
        struct TClear {
            std::atomic<bool>& Flag;
            ~TClear() { Flag = false; }
        } clear{FRing.StopFinishing};
        WaitUntil([this] { return FRing.Queued.load() == 0; }, OpenCloseMs);
        // Completions the callback posted before the reset would otherwise reach
        // the next Start as buffers played.
        DrainCompletions();
        TMMCustomSoundComponent::NotifyStop();
        UnprepareBuffers();
        FreeBuffers();
        ++FRing.Epoch;
        FBuffersInUse = 0;
        FRing.Queued = 0;
        FNextIndex = 0;
        TWaveOutRequest stop = TWaveOutRequest::Stop;
        FRing.Pending.compare_exchange_strong(stop, TWaveOutRequest::None);
    }
    MovePhase(PhaseSet(TWaveOutPhase::Stopping), TWaveOutPhase::Idle);
    if (!HasState(csDestroying) && OnStop) OnStop(this);
    switch (FRing.Pending.load()) {
        case TWaveOutRequest::Close:
            // Close takes the request.
            Close();
            break;
        case TWaveOutRequest::Start:
            FRing.Pending = TWaveOutRequest::None;
            // Its caller has returned: a failure goes where a notification's goes.
            try {
                Start();
            } catch (...) {
                ReportToApplication(this);
            }
            break;
        default:
            break;
    }
}

void TMMWaveOut::Reset() {
    const TMMDeviceStates s = FState.load();
    // A pause with a device upstream leaves Resetting set until the buffers
    // it took back are counted: that is no reset in progress.
    if (!(s & (dsPlaying | dsPaused)) || FRing.ResetRunning) return;
    FRing.ResetRunning = true;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FRing.ResetRunning};
    try {
        FRing.Flushing = true;
        HWAVEOUT handle = FWaveOutHandle.load();
        MMRESULT r = waveOutPause(handle);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
        DrainCompletions();
        r = waveOutReset(handle);
        if (static_cast<std::int32_t>(r) > 0) Error(DeviceMessage("WaveOutReset:", r));
        // The device counter starts again from 0, and the position with it
        // (a handler may read it while the wait below handles messages).
        FPositionBase = 0;
        FLastPosition = 0;
        FWrapCount = 0;
        FLoopStart = 0;
        // Nothing left in the queue: no notification will end the reset.
        WaitUntil([this] { return !FRing.Flushing.load() || FRing.Queued.load() <= 0; }, ResetMs);
        if (FRing.Queued.load() <= 0) FRing.Flushing = false;
        r = waveOutRestart(handle);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutRestart:", r));
        r = waveOutPause(handle);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
        FNextIndex = 0;
        FRing.Queued = 0;
        ++FRing.Epoch;
        TMMCustomSoundComponent::NotifyReset();

        MovePhase(PhaseSet(TWaveOutPhase::Playing, TWaveOutPhase::Draining), TWaveOutPhase::Priming);
        if (!FillRing(false)) return;
        if (!(FState.load() & dsPaused)) {
            r = waveOutRestart(handle);
            if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutRestart:", r));
        }
        if (FBuffersInUse == 0) Stop();
    } catch (...) {
        if (OnError) OnError(this);
        Close();
        throw;
    }
}
