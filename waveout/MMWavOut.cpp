#include "waveout/MMWavOut.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "chain/MMUtils.h"
#include "platform/framework/Forms.h"
#include "platform/kernel/ThreadPriority.h"
#include "platform/kernel/Ticks.h"
#include "platform/wavedev/WaveOut.h"
#include "wave/MMPCMSup.h"
#include "waveout/MMDebug.h"

int WaveOutThreadPriority = THREAD_PRIORITY_ABOVE_NORMAL;

namespace {

// Device messages: the failing call, a line feed, a carriage return, the text.
constexpr const char* LineEnd = "\n\r";

constexpr std::int32_t OpenCloseSteps = 500;
constexpr std::int32_t ResetSteps = 100;
constexpr std::int32_t StepMs = 10;
constexpr std::int32_t DonePolls = 65000;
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
    const std::int64_t wanted = std::min((rate + NumBuffers - 1) / NumBuffers, MaxScaledSize);
    const std::int64_t size = (wanted + align - 1) / align * align;
    return size > Stored ? static_cast<std::int32_t>(size) : Stored;
}

std::string Prefixed(const char* Prefix, const std::string& Text) { return std::string(Prefix) + LineEnd + Text; }

TPropInfo BufferEventProp(std::string Name, std::string TypeName) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkEvent;
    p.TypeName = std::move(TypeName);
    return p;
}

bool DirectCallbackPath() { return IsWin95 || IsWin98 || IsWinNT4; }

// Hands the exception being handled to the application's handler; nothing escapes.
void ReportToApplication(TObject* Sender) {
    try {
        if (Application) Application->HandleException(Sender);
    } catch (...) {
    }
}

DWORD LoadFlags(const WAVEHDR* Header) {
    return std::atomic_ref<DWORD>(const_cast<DWORD&>(Header->dwFlags)).load(std::memory_order_acquire);
}

}  // namespace

// ---- class info -------------------------------------------------------------------

const TClassInfo& TMMWaveOut::StaticClass() {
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
            EnumProp("TimeFormat", "TMMTimeFormats", {"tfMillisecond", "tfByte", "tfSample"}, &TMMWaveOut::GetTimeFormat,
                     &TMMWaveOut::SetTimeFormat),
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

class TMMWaveOut::TLockSection {
public:
    explicit TLockSection(TMMWaveOut& W) : FW(W), FEntered(W.EnterLock()) {}
    ~TLockSection() {
        if (FEntered) FW.FLock.Leave();
    }
    TLockSection(const TLockSection&) = delete;
    TLockSection& operator=(const TLockSection&) = delete;

private:
    TMMWaveOut& FW;
    bool FEntered;
};

void TMMWaveOut::TBlockDeleter::operator()(TMMWaveHdrEx* P) const {
    FreeAndClear(P);
}

void TMMWaveOut::TWindow::Reset() {
    if (FHandle) DeallocateHWnd(std::exchange(FHandle, nullptr));
}

std::string TMMWaveOut::DeviceMessage(const char* Prefix, MMRESULT Code) { return Prefixed(Prefix, GetErrorText(Code)); }

template <class Pred>
bool TMMWaveOut::WaitUntil(Pred Done, std::int32_t Steps) {
    const bool pump = !FDirectCallback && Application;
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
    FDeviceCount = static_cast<std::int32_t>(waveOutGetNumDevs());
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut() {
    Destroying();
    if (FWaveOutHandle.load()) Close();
    FWindow.Reset();
}

// ---- properties -----------------------------------------------------------------------

void TMMWaveOut::SetDeviceID(TMMDeviceId Value) {
    if (Opened()) Error(LoadMessage(60));
    FProductName = LoadMessage(161);
    if (FDeviceCount > 0 && Value >= MapperId && Value < FDeviceCount) {
        if (waveOutGetDevCapsA(static_cast<UINT>(Value), &FDeviceCaps, sizeof(WAVEOUTCAPSA)) == MMSYSERR_NOERROR) {
            FDeviceCaps.szPname[MAXPNAMELEN - 1] = '\0';
            FProductName = FDeviceCaps.szPname;
        }
    }
    // With no device at all the mapper is no device either.
    FDeviceID = (FDeviceCount <= 0 || Value < MapperId || Value >= FDeviceCount) ? badDeviceId : Value;
}

void TMMWaveOut::SetProductName(const std::string&) {}

void TMMWaveOut::SetNumBuffers(std::int32_t Value) {
    if (Value == FNumBuffers || Value < 2) return;
    if (Opened()) Error(LoadMessage(60));
    FNumBuffers = Min(Value, MaxWaveOutBuffers);
}

void TMMWaveOut::SetBufferSize(std::int32_t Value) {
    if (Value == GetBufferSize()) return;
    if (Opened()) Error(LoadMessage(60));
    TMMCustomSoundComponent::SetBufferSize(Max(Value, MinWaveOutBufferSize));
}

void TMMWaveOut::SetCallBackMode(TMMCBMode Value) {
    if (Opened()) Error(LoadMessage(60));
    if (Value == FCallBackMode) return;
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
    const int column = (Format->nChannels - 1) + (Format->wBitsPerSample == 16 ? 2 : 0);
    return (caps.dwFormats & (DWORD{1} << (row * 4 + column))) != 0;
}

std::string TMMWaveOut::GetErrorText(MMRESULT Code) {
    char text[256] = {};
    if (waveOutGetErrorTextA(Code, text, 255) == MMSYSERR_NOERROR) {
        text[255] = '\0';
        return text;
    }
    return LoadMessage(86);
}

// ---- errors ---------------------------------------------------------------------------------

void TMMWaveOut::Error(const std::string& Msg) {
    if (OnError) OnError(this);
    throw EMMWaveOutError(Msg);
}

// ---- chain ------------------------------------------------------------------------------------

void TMMWaveOut::SetWaveFormat(WAVEFORMATEX* Format) {
    Close();
    TMMCustomSoundComponent::SetWaveFormat(Format);
}

void TMMWaveOut::NotifyOpen() { Open(); }
void TMMWaveOut::NotifyClose() { Close(); }
void TMMWaveOut::NotifyStart() { Start(); }
void TMMWaveOut::NotifyPause() { Pause(); }
void TMMWaveOut::NotifyRestart() { Restart(); }
void TMMWaveOut::NotifyStop() { Stop(); }

void TMMWaveOut::BufferReady(PWaveHdr) {}

void TMMWaveOut::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    const DWORD wanted = static_cast<DWORD>(GetBufferSize());
    lpWaveHdr->dwBufferLength = wanted;
    lpWaveHdr->dwBytesRecorded = 0;
    lpWaveHdr->Looping = FLooping ? -1 : 0;
    if (FLooping) {
        lpWaveHdr->LoopCount = FLoopCount;
        lpWaveHdr->LoopsLeft = FLoopsLeft;
        lpWaveHdr->LoopPoint = 0;
    }
    TMMCustomSoundComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    // The device never reads past what was asked for, whatever a node reports.
    if (lpWaveHdr->dwBytesRecorded > wanted) lpWaveHdr->dwBytesRecorded = wanted;
    lpWaveHdr->dwBufferLength = lpWaveHdr->dwBytesRecorded;
    if (FLooping) FLoopsLeft = lpWaveHdr->LoopsLeft;
}

// ---- the lock -----------------------------------------------------------------------------------

void TMMWaveOut::InitLock() { FLockValid = true; }

bool TMMWaveOut::EnterLock() {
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
    if (FDeviceCount == 0) Error(LoadMessage(161));
    if (FDeviceID == badDeviceId) Error(LoadMessage(61));
    if (!GetWaveFormat()) Error(Prefixed("WaveOutOpen:", LoadMessage(89)));
    if (Opened()) Close();
    if (Opened() || FClosing) return;
    FClosing = false;
    FResetting = false;
    FStopping = false;
    // The path of this session; the waits of a failed open follow it too.
    FDirectCallback = DirectCallbackPath();
    try {
        if (!CanPlayFormat(FDeviceID, GetWaveFormat())) Error(Prefixed("WaveOutOpen:", LoadMessage(70)));
        if (!FWindow.Get()) FWindow.Create([this](TMessage& Message) { WndProc(Message); });
        FWaveOutHandle = nullptr;
        FClosePending = false;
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
                            reinterpret_cast<DWORD_PTR>(&TMMWaveOut::WaveOutCallback), reinterpret_cast<DWORD_PTR>(this),
                            CALLBACK_FUNCTION);
        else
            r = waveOutOpen(&handle, static_cast<UINT>(FDeviceID), GetWaveFormat(),
                            reinterpret_cast<DWORD_PTR>(FWindow.Get()), 0, CALLBACK_WINDOW);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutOpen:", r));
        FWaveOutHandle = handle;

        WaitUntil([this] { return Opened(); }, OpenCloseSteps);
        if (!Opened()) Error(Prefixed("WaveOutOpen:", LoadMessage(162)));
        if (OnOpen) OnOpen(this);
    } catch (...) {
        if (OnError) OnError(this);
        FState = dsOpen;
        Close();
        FState = dsClosed;
        throw;
    }
}

void TMMWaveOut::Close() {
    if (!Opened() || (FClosing && !FClosePending)) return;
    try {
        FClosing = true;
        if (FState.load() & (dsPlaying | dsPaused)) Stop();
        if (FStopPending) {
            FClosePending = true;
            return;
        }
        FClosePending = false;
        bool closeSeen = true;
        if (HWAVEOUT handle = FWaveOutHandle.load()) {
            MMRESULT r = waveOutClose(handle);
            if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutClose:", r));
            WaitUntil([this] { return (FState.load() & dsClosed) != 0; }, OpenCloseSteps);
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
        if (!closeSeen) Error(Prefixed("WaveOutClose:", LoadMessage(163)));
    } catch (...) {
        FClosing = false;
    }
}

void TMMWaveOut::Closed() {
    FWaveOutHandle = nullptr;
    FClosing = false;
    if (!HasState(csDestroying) && OnClose) OnClose(this);
}

// ---- start, pause, restart --------------------------------------------------------------------

void TMMWaveOut::Start() {
    try {
        if (!Opened()) Open();
        if (Opened() && !(FState.load() & dsPlaying)) {
            FPositionBase = 0;
            FLastPosition = 0;
            FWrapCount = 0;
            FLoopStart = 0;
            FLoopsLeft = FLoopCount;
            FHandlerDepth = 0;
            FStopPending = false;
            FResetting = false;
            FStopping = false;
            FNextIndex = 0;
            FQueuedCount = 0;
            FPostedCount = 0;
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

                FMoreBuffers = true;
                std::int32_t i = 0;
                while (i < FNumBuffers && FMoreBuffers) {
                    AllocBuffer(i);
                    PrepareBuffer(FBuffers[i].get());
                    if (LoadBuffer(FBuffers[i].get()) <= 0) break;
                    QueueBuffer(FBuffers[i].get());
                    ++i;
                }
                FBuffersInUse = i;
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
        if (!(FState.load() & dsPaused)) {
            MMRESULT r = waveOutRestart(FWaveOutHandle.load());
            if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutRestart:", r));
        }
        if (OnStart) OnStart(this);
    } else {
        TMMCustomSoundComponent::NotifyStop();
        Error(Prefixed("WaveOutStart:", LoadMessage(80)));
    }
}

void TMMWaveOut::Pause() {
    try {
        if (!Opened()) Open();
        if (Opened() && !(FState.load() & dsPaused)) {
            if (FState.load() & dsPlaying) {
                TLockSection lock(*this);
                HWAVEOUT handle = FWaveOutHandle.load();
                MMRESULT r = waveOutPause(handle);
                if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
                Include(dsPaused);
                if (FHasUpstreamDevice) {
                    FPositionBase += GetSamplePosition();
                    FResetting = true;
                    r = waveOutReset(handle);
                    if (static_cast<std::int32_t>(r) > 0) Error(DeviceMessage("WaveOutReset:", r));
                    FNextIndex = 0;
                    if (FQueuedCount.load() <= 0) FResetting = false;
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
    if (!(s & dsPlaying) || !(s & dsPaused)) return;
    try {
        FResetting = false;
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
            FStopping = true;
            FResetting = true;
        }
        FWrapCount = 0;
        MMRESULT r = waveOutReset(FWaveOutHandle.load());
        if (static_cast<std::int32_t>(r) > 0) Error(DeviceMessage("WaveOutReset:", r));
        FinishStop();
    } catch (...) {
        if (OnError) OnError(this);
        Close();
        throw;
    }
}

void TMMWaveOut::FinishStop() {
    if (!(FState.load() & (dsPlaying | dsPaused))) return;
    if (FHandlerDepth.load() > 0) {
        FStopPending = true;
        return;
    }
    Exclude(dsPlaying | dsPaused);
    WaitUntil([this] { return FQueuedCount.load() == 0; }, OpenCloseSteps);
    TMMCustomSoundComponent::NotifyStop();
    UnprepareBuffers();
    FreeBuffers();
    FBuffersInUse = 0;
    FQueuedCount = 0;
    FNextIndex = 0;
    FStopPending = false;
    if (!HasState(csDestroying) && OnStop) OnStop(this);
    if (FClosePending) Close();
}

void TMMWaveOut::Reset() {
    const TMMDeviceStates s = FState.load();
    if (!(s & (dsPlaying | dsPaused)) || FResetting.load()) return;
    try {
        FResetting = true;
        HWAVEOUT handle = FWaveOutHandle.load();
        MMRESULT r = waveOutPause(handle);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
        DrainCompletions();
        r = waveOutReset(handle);
        if (static_cast<std::int32_t>(r) > 0) Error(DeviceMessage("WaveOutReset:", r));
        // Nothing left in the queue: no notification will end the reset.
        WaitUntil([this] { return !FResetting.load() || FQueuedCount.load() <= 0; }, ResetSteps);
        if (FQueuedCount.load() <= 0) FResetting = false;
        r = waveOutRestart(handle);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutRestart:", r));
        r = waveOutPause(handle);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
        FNextIndex = 0;
        FQueuedCount = 0;
        FPositionBase = 0;
        FLastPosition = 0;
        FWrapCount = 0;
        FLoopStart = 0;
        TMMCustomSoundComponent::NotifyReset();

        FMoreBuffers = true;
        std::int32_t i = 0;
        while (i < FNumBuffers && FMoreBuffers) {
            if (LoadBuffer(FBuffers[i].get()) <= 0) break;
            QueueBuffer(FBuffers[i].get());
            ++i;
        }
        FBuffersInUse = i;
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

void TMMWaveOut::DrainCompletions() {
    switch (FCallBackMode) {
        case cmWindow: {
            TMsg msg;
            while (PeekMessage(msg, FWindow.Get(), MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) {
                // On the window path nothing has counted these yet.
                if (FDirectCallback)
                    --FPostedCount;
                else if (reinterpret_cast<HWAVEOUT>(msg.wParam) == FWaveOutHandle.load())
                    CountDone();
            }
            break;
        }
        case cmThread:
            if (const std::shared_ptr<TMMWaveOutEvents> events = FEvents.load()) {
                events->Flush.SetEvent();
                while (events->Flush.IsSignaled() && !FThreadFailed.load()) std::this_thread::yield();
            }
            break;
        case cmCallback:
            break;
    }
}

// ---- buffer ring -------------------------------------------------------------------------------------

void TMMWaveOut::AllocBuffer(std::int32_t Slot) {
    if (FBuffers[Slot]) return;
    const std::size_t size = static_cast<std::size_t>(GetBufferSize());
    TMMWaveHdrEx* header = nullptr;
    try {
        header = static_cast<TMMWaveHdrEx*>(AllocZeroed(sizeof(TMMWaveHdrEx) + size));
    } catch (const EOutOfMemory&) {
        Error(LoadMessage(64));
    }
    header->lpData = reinterpret_cast<char*>(header + 1);
    header->dwBufferLength = static_cast<DWORD>(size);
    header->dwBytesRecorded = 0;
    header->dwFlags = 0;
    header->dwLoops = 0;
    header->dwUser = 0;
    header->lpNext = nullptr;
    FBuffers[Slot].reset(header);
}

void TMMWaveOut::PrepareBuffer(PWaveHdr lpWaveHdr) {
    if (lpWaveHdr) waveOutPrepareHeader(FWaveOutHandle.load(), lpWaveHdr, sizeof(WAVEHDR));
}

void TMMWaveOut::UnprepareBuffers() {
    HWAVEOUT handle = FWaveOutHandle.load();
    for (std::int32_t i = 0; i < FBuffersInUse; ++i) {
        TMMWaveHdrEx* header = FBuffers[i].get();
        if (!header) continue;
        std::int32_t polls = 0;
        while (!(LoadFlags(header) & WHDR_DONE) && polls < DonePolls) ++polls;
        if (!(LoadFlags(header) & WHDR_DONE)) header->dwFlags = WHDR_DONE;
        waveOutUnprepareHeader(handle, header, sizeof(WAVEHDR));
    }
    // A buffer primed with nothing was prepared but never queued.
    for (std::int32_t i = FBuffersInUse; i < MaxWaveOutBuffers; ++i)
        if (FBuffers[i] && (FBuffers[i]->dwFlags & WHDR_PREPARED))
            waveOutUnprepareHeader(handle, FBuffers[i].get(), sizeof(WAVEHDR));
}

void TMMWaveOut::FreeBuffers() {
    for (TBuffer& b : FBuffers) b.reset();
}

std::int32_t TMMWaveOut::LoadBuffer(PWaveHdr lpWaveHdr) {
    FMoreBuffers = false;
    if (!lpWaveHdr) return 0;
    BufferLoad(lpWaveHdr, FMoreBuffers);
    const std::int32_t n = static_cast<std::int32_t>(lpWaveHdr->dwBytesRecorded);
    if (n <= 0) FMoreBuffers = false;
    return n;
}

void TMMWaveOut::QueueBuffer(PWaveHdr lpWaveHdr) {
    if (OnBufferFilled) OnBufferFilled(this, lpWaveHdr);
    if (FStopping.load()) return;
    lpWaveHdr->dwFlags = (lpWaveHdr->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
    MMRESULT r = waveOutWrite(FWaveOutHandle.load(), lpWaveHdr, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutWrite:", r));
    TLockSection lock(*this);
    ++FQueuedCount;
}

void TMMWaveOut::PassBufferOn(PWaveHdr lpWaveHdr) {
    if (++FNextIndex >= FBuffersInUse) FNextIndex = 0;
    lpWaveHdr->NextHeader = FBuffers[FNextIndex].get();
    TMMCustomSoundComponent::BufferReady(lpWaveHdr);
}

void TMMWaveOut::BufferDone(PWaveHdr) {
    if (!(FState.load() & dsPlaying) || FResetting.load() || FStopping.load()) return;
    ++FHandlerDepth;
    std::exception_ptr failure;
    try {
        // The device returns buffers in the order written: the one played is the next of the ring.
        TMMWaveHdrEx* buffer = FNextIndex < FBuffersInUse ? FBuffers[FNextIndex].get() : nullptr;
        if (buffer) {
            PassBufferOn(buffer);

            const std::uint32_t cur = GetSamplePosition();
            const bool wrapped = cur < FLastPosition;
            if (wrapped) {
                TraceText(0, "Wrapped, LastPos: " + std::to_string(static_cast<std::int32_t>(FLastPosition)) + " (");
                TraceHex(0, FLastPosition);
                TraceText(0, "), CurPos: " + std::to_string(static_cast<std::int32_t>(cur)) + " (");
                TraceHex(0, cur);
                TraceLine(0, ")");
            }
            FLastPosition = cur;
            if (wrapped) ++FWrapCount;

            // A loop point counts also when the source has ended meanwhile (the
            // ring plays the last passes out): the position restarts there.
            if (buffer->LoopPoint && !FStopPending.load()) {
                {
                    TLockSection lock(*this);
                    FLoopStart = cur;
                    buffer->LoopPoint = 0;
                }
                if (OnLooping) OnLooping(this);
            }
            if (FMoreBuffers && !FStopPending.load()) {
                // The device marks a buffer done before it reports it.
                while (!(LoadFlags(buffer) & WHDR_DONE)) {
                }
                const std::int32_t n = LoadBuffer(buffer);
                if (n <= 0 && !FStopPending.load()) Error(LoadMessage(81));
                if (!FStopPending.load()) QueueBuffer(buffer);
            }
        }
    } catch (...) {
        failure = std::current_exception();
        try {
            if (OnError) OnError(this);
        } catch (...) {
        }
    }
    // A failed handler posts no stop request: the notification path that
    // called it closes the device, and a second stop running on the window's
    // thread at the same time would release the ring twice.
    if (--FHandlerDepth == 0 && !failure &&
        (FStopPending.load() || (FQueuedCount.load() == 0 && FPostedCount.load() <= 0))) {
        FStopping = true;
        HWAVEOUT handle = FWaveOutHandle.load();
        MMRESULT r = waveOutPause(handle);
        if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
        PostMessage(FWindow.Get(), MM_WOM_STOP, reinterpret_cast<WPARAM>(handle), 0);
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- position ----------------------------------------------------------------------------------------

std::uint32_t TMMWaveOut::GetSamplePosition() {
    if (!Opened()) return 0;
    HWAVEOUT handle = FWaveOutHandle.load();
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(handle, &time, sizeof(MMTIME)) == MMSYSERR_NOERROR && time.wType == TIME_SAMPLES)
        return time.u.sample;
    time = MMTIME{};
    time.wType = TIME_BYTES;
    MMRESULT r = waveOutGetPosition(handle, &time, sizeof(MMTIME));
    if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutGetPosition:", r));
    return static_cast<std::uint32_t>(WaveBytesToSamples(GetWaveFormat(), static_cast<std::int32_t>(time.u.cb)));
}

std::int32_t TMMWaveOut::GetPlayPosition() {
    WAVEFORMATEX* format = GetWaveFormat();
    if (!Opened() || !format || FClosing) return 0;
    const std::uint32_t s = GetSamplePosition();
    // Each wrap adds 2^32 - 1, as the counter's bookkeeping always has.
    const long double p = static_cast<long double>(static_cast<std::int32_t>(FPositionBase)) +
                          static_cast<long double>(s) +
                          static_cast<long double>(static_cast<std::int32_t>(FWrapCount)) * 4294967295.0L -
                          static_cast<long double>(static_cast<std::int32_t>(FLoopStart));
    const std::int64_t samples = static_cast<std::int64_t>(std::nearbyintl(p));
    std::int64_t v = samples;
    switch (FTimeFormat) {
        case tfMillisecond: v = WaveSamplesToMs64(format, samples); break;
        case tfByte: v = WaveSamplesToBytes64(format, samples); break;
        case tfSample: break;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// ---- notification delivery ---------------------------------------------------------------------------

bool TMMWaveOut::CountDone() {
    const std::int32_t left = --FQueuedCount;
    if (!FResetting.load()) return false;
    if (left == 0) FResetting = false;
    return true;
}

void TMMWaveOut::NotificationFailed(bool CallOnError) {
    try {
        if (CallOnError && OnError) OnError(this);
    } catch (...) {
    }
    Close();
    ReportToApplication(this);
}

void TMMWaveOut::WndProc(TMessage& Message) {
    if (Message.Msg == MM_WOM_DONE && FDirectCallback) --FPostedCount;
    if (reinterpret_cast<HWAVEOUT>(Message.WParam) != FWaveOutHandle.load()) {
        Message.Result = 0;
        return;
    }
    Message.Result = 0;
    try {
        switch (Message.Msg) {
            case MM_WOM_OPEN: FState = dsOpen; break;
            case MM_WOM_CLOSE: FState = dsClosed; break;
            case MM_WOM_DONE:
                // On the direct-callback path the callback has counted it already.
                if (!FDirectCallback && CountDone()) break;
                if (!FStopping.load()) BufferDone(reinterpret_cast<PWaveHdr>(Message.LParam));
                break;
            case MM_WOM_STOP: Stop(); break;
            default: break;
        }
    } catch (...) {
        NotificationFailed(true);
    }
}

void TMMWaveOut::WaveOutCallback(HWAVEOUT Handle, UINT Msg, DWORD_PTR Instance, DWORD_PTR Param1, DWORD_PTR) {
    auto* self = reinterpret_cast<TMMWaveOut*>(Instance);
    if (!self) return;
    try {
        switch (Msg) {
            case WOM_OPEN: self->FState = dsOpen; break;
            case WOM_CLOSE: self->FState = dsClosed; break;
            case WOM_DONE: {
                // Counted as posted before the queue counts down, so a handler
                // never sees an empty queue while this completion is on its way.
                const bool posts = self->FCallBackMode != cmCallback;
                if (posts) ++self->FPostedCount;
                if (self->CountDone() || self->FStopping.load()) {
                    if (posts) --self->FPostedCount;
                    break;
                }
                switch (self->FCallBackMode) {
                    case cmWindow:
                        PostMessage(self->FWindow.Get(), MM_WOM_DONE, reinterpret_cast<WPARAM>(Handle),
                                    static_cast<LPARAM>(Param1));
                        break;
                    case cmCallback: self->BufferDone(reinterpret_cast<PWaveHdr>(Param1)); break;
                    case cmThread:
                        PostThreadMessage(self->FNotifyThreadId, MM_WOM_DONE, reinterpret_cast<WPARAM>(Handle),
                                          static_cast<LPARAM>(Param1));
                        break;
                }
                break;
            }
            default: break;
        }
    } catch (...) {
        self->NotificationFailed(false);
    }
}

// ---- notification thread -------------------------------------------------------------------------------

void TMMWaveOut::StartNotifyThread() {
    if (FCallBackMode != cmThread) return;
    TLockSection lock(*this);
    FThreadFailed = false;
    const std::shared_ptr<TMMWaveOutEvents> events = std::make_shared<TMMWaveOutEvents>();
    FEvents.store(events);
    TMMWaveOutThread* thread = nullptr;
    try {
        thread = new TMMWaveOutThread(this);
    } catch (const std::exception&) {
        Error(Prefixed("WaveOut:", LoadMessage(88)));
    }
    FNotifyThreadId = thread->ThreadID();
    thread->SetFreeOnTerminate(true);
    thread->Start();
    if (WaitForSingleObject(events->Ready, 5000) != WAIT_OBJECT_0) Error(Prefixed("WaveOut:", LoadMessage(88)));
}

void TMMWaveOut::StopNotifyThread() {
    if (FCallBackMode != cmThread || FThreadFailed.load()) return;
    const std::shared_ptr<TMMWaveOutEvents> events = FEvents.load();
    if (!events) return;
    events->Terminate.SetEvent();
    WaitForSingleObject(events->Ready, 5000);
    CloseNotifyEvents();
}

void TMMWaveOut::CloseNotifyEvents() {
    if (!FEvents.exchange(nullptr)) return;
    DoneLock();
}

TMMWaveOutThread::TMMWaveOutThread(TMMWaveOut* Target)
    : TMMDSPThread(Target),
      FWaveOut(Target),
      FEvents(Target->FEvents.load()) {}

void TMMWaveOutThread::Execute() {
    TMMWaveOut& w = *FWaveOut;
    SetThreadPriority(WaveOutThreadPriority);
    FEvents->Ready.SetEvent();
    bool failed = false;
    while (!Terminated()) {
        try {
            TMsg msg;
            if (!PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
                const TEvent* events[2] = {&FEvents->Terminate, &FEvents->Flush};
                const DWORD r = MsgWaitForMultipleObjects(events, 2, INFINITE);
                if (r == WAIT_OBJECT_0) break;
                if (r == WAIT_OBJECT_0 + 1) {
                    while (PeekMessage(msg, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) --w.FPostedCount;
                    FEvents->Flush.ResetEvent();
                }
                continue;
            }
            if (msg.message == MM_WOM_DONE) --w.FPostedCount;
            if (msg.message == MM_WOM_DONE && reinterpret_cast<HWAVEOUT>(msg.wParam) == w.FWaveOutHandle.load()) {
                if (!w.FStopping.load()) w.BufferDone(reinterpret_cast<PWaveHdr>(msg.lParam));
            } else {
                DispatchMessage(msg);
            }
        } catch (...) {
            failed = true;
            w.FThreadFailed = true;
            try {
                if (HWAVEOUT handle = w.FWaveOutHandle.load()) {
                    w.FClosing = true;
                    try {
                        w.Stop();
                    } catch (...) {
                    }
                    waveOutClose(handle);
                    w.Closed();
                }
                w.CloseNotifyEvents();
            } catch (...) {
            }
            ReportToApplication(&w);
            break;
        }
    }
    if (!failed) FEvents->Ready.SetEvent();
}
