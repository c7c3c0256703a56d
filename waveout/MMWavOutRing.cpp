// The wave-out's buffer ring: allocation, loading and queueing
// of the buffers, the completion handler that refills them, and the
// position the device counter gives.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "chain/MMUtils.h"
#include "platform/kernel/Ticks.h"
#include "platform/wavedev/WaveOut.h"
#include "wave/MMPCMSup.h"
#include "waveout/MMDebug.h"
#include "waveout/MMWavOut.h"
#include "waveout/MMWavOutSupport.h"

using namespace waveout_detail;

namespace {
// How long a buffer the device should have returned may take to be marked
// done: the handler's refill waits for one, the stop's release for all.
constexpr DWORD RefillDoneMs = 1000;
constexpr DWORD ReleaseDoneMs = 200;
// A wait re-reads the flag at least this often: on the window path the
// device's report is a message the waiting thread cannot take meanwhile.
constexpr DWORD DoneSliceMs = 5;
}  // namespace

bool TMMWaveOut::WaitBufferDone(const WAVEHDR* Header, DWORD TimeoutMs) {
    const DWORD start = GetTickCount();
    while (!(LoadFlags(Header) & WHDR_DONE)) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= TimeoutMs) return false;
        WaitForSingleObject(FDeviceDone, std::min(TimeoutMs - spent, DoneSliceMs));
    }
    return true;
}

// ---- buffer ring -------------------------------------------------------------------------------------

void TMMWaveOut::AllocBuffer(std::int32_t Slot) {
    if (FBuffers[Slot]) return;
    const std::size_t size = static_cast<std::size_t>(GetBufferSize());
    TMMWaveHdrEx* header = nullptr;
    try {
        header = static_cast<TMMWaveHdrEx*>(AllocZeroed(sizeof(TMMWaveHdrEx) + size));
    } catch (const EOutOfMemory&) {
        Error(LoadMessage(msgWaveOutHeaderMemory));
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
    // The reset before returned every buffer: one deadline for them all.
    const DWORD start = GetTickCount();
    for (std::int32_t i = 0; i < FBuffersInUse; ++i) {
        TMMWaveHdrEx* header = FBuffers[i].get();
        if (!header) continue;
        const DWORD spent = GetTickCount() - start;
        if (!WaitBufferDone(header, spent < ReleaseDoneMs ? ReleaseDoneMs - spent : 0)) header->dwFlags = WHDR_DONE;
        waveOutUnprepareHeader(handle, header, sizeof(WAVEHDR));
    }
    // A buffer primed with nothing was prepared but never queued.
    for (std::int32_t i = FBuffersInUse; i < MaxWaveOutBuffers; ++i)
        if (FBuffers[i] && (FBuffers[i]->dwFlags & WHDR_PREPARED))
            waveOutUnprepareHeader(handle, FBuffers[i].get(), sizeof(WAVEHDR));
}

bool TMMWaveOut::FillRing(bool Allocate) {
    const std::uint32_t epoch = FRing.Epoch.load();
    bool more = true;
    std::int32_t i = 0;
    while (i < FNumBuffers && more) {
        if (Allocate) {
            AllocBuffer(i);
            PrepareBuffer(FBuffers[i].get());
        }
        const std::int32_t n = LoadBuffer(FBuffers[i].get(), more);
        if (FRing.Epoch.load() != epoch) return false;
        if (n <= 0) break;
        QueueBuffer(FBuffers[i].get());
        if (FRing.Epoch.load() != epoch) return false;
        ++i;
    }
    FBuffersInUse = i;
    MovePhase(PhaseSet(TWaveOutPhase::Priming), more ? TWaveOutPhase::Playing : TWaveOutPhase::Draining);
    return true;
}

void TMMWaveOut::FreeBuffers() {
    for (TBuffer& b : FBuffers) b.reset();
}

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

std::int32_t TMMWaveOut::LoadBuffer(PWaveHdr lpWaveHdr, bool& More) {
    More = false;
    if (!lpWaveHdr) return 0;
    BufferLoad(lpWaveHdr, More);
    const std::int32_t n = static_cast<std::int32_t>(lpWaveHdr->dwBytesRecorded);
    if (n <= 0) More = false;
    return n;
}

void TMMWaveOut::QueueBuffer(PWaveHdr lpWaveHdr) {
    const std::uint32_t epoch = FRing.Epoch.load();
    if (OnBufferFilled) OnBufferFilled(this, lpWaveHdr);
    // A Reset or a finished stop made by the event has taken the ring back.
    if (Halting() || FRing.Epoch.load() != epoch) return;
    lpWaveHdr->dwFlags = (lpWaveHdr->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
    MMRESULT r = waveOutWrite(FWaveOutHandle.load(), lpWaveHdr, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutWrite:", r));
    TLockSection lock(*this);
    ++FRing.Queued;
}

void TMMWaveOut::PassBufferOn(PWaveHdr lpWaveHdr) {
    if (++FNextIndex >= FBuffersInUse) FNextIndex = 0;
    lpWaveHdr->NextHeader = FBuffers[FNextIndex].get();
    TMMCustomSoundComponent::BufferReady(lpWaveHdr);
}

void TMMWaveOut::BufferDone(PWaveHdr) {
    if (!(FState.load() & dsPlaying) || FRing.Flushing.load() || !Accepting()) return;
    ++FRing.HandlerDepth;
    std::exception_ptr failure;
    try {
        if (TMMWaveHdrEx* buffer = PlayedBuffer()) HandlePlayed(buffer);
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
    if (--FRing.HandlerDepth == 0 && !failure && EndOfData()) RequestStop();
    if (failure) std::rethrow_exception(failure);
}

TMMWaveHdrEx* TMMWaveOut::PlayedBuffer() const {
    // The device returns buffers in the order written: the one played is the next of the ring.
    return FNextIndex < FBuffersInUse ? FBuffers[FNextIndex].get() : nullptr;
}

void TMMWaveOut::HandlePlayed(TMMWaveHdrEx* Buffer) {
    // A Reset made from the events below (a seek from OnBufferReady) has
    // refilled and queued the ring, this buffer with it: it is no longer
    // this handler's to work on.
    const std::uint32_t epoch = FRing.Epoch.load();
    PassBufferOn(Buffer);
    if (FRing.Epoch.load() != epoch) return;
    const std::uint32_t cur = NoteSamplePosition();
    // A loop point counts also when the source has ended meanwhile (the
    // ring plays the last passes out): the position restarts there.
    if (Buffer->LoopPoint && !StopDeferred()) {
        LoopPointPlayed(Buffer, cur);
        if (FRing.Epoch.load() != epoch) return;
    }
    if (Phase() == TWaveOutPhase::Playing && !StopDeferred()) Refill(Buffer);
}

std::uint32_t TMMWaveOut::NoteSamplePosition() {
    const std::uint32_t cur = GetSamplePosition();
    if (cur < FLastPosition) {
        TraceWrap(FLastPosition, cur);
        ++FWrapCount;
    }
    FLastPosition = cur;
    return cur;
}

void TMMWaveOut::TraceWrap(std::uint32_t Last, std::uint32_t Current) {
    TraceText(0, "Wrapped, LastPos: " + std::to_string(static_cast<std::int32_t>(Last)) + " (");
    TraceHex(0, Last);
    TraceText(0, "), CurPos: " + std::to_string(static_cast<std::int32_t>(Current)) + " (");
    TraceHex(0, Current);
    TraceLine(0, ")");
}

void TMMWaveOut::LoopPointPlayed(TMMWaveHdrEx* Buffer, std::uint32_t Position) {
    {
        TLockSection lock(*this);
        FLoopStart = Position;
        Buffer->LoopPoint = 0;
    }
    if (OnLooping) OnLooping(this);
}

void TMMWaveOut::Refill(TMMWaveHdrEx* Buffer) {
    // The device marks a buffer done before it reports it; one still queued
    // after the deadline is never refilled under the device.
    if (!WaitBufferDone(Buffer, RefillDoneMs)) Error(LoadMessage(msgWaveOutFillFailed));
    const std::uint32_t epoch = FRing.Epoch.load();
    bool more = false;
    const std::int32_t n = LoadBuffer(Buffer, more);
    if (FRing.Epoch.load() != epoch) return;
    if (!more) MovePhase(PhaseSet(TWaveOutPhase::Playing), TWaveOutPhase::Draining);
    if (n <= 0 && !StopDeferred()) Error(LoadMessage(msgWaveOutFillFailed));
    if (!StopDeferred()) QueueBuffer(Buffer);
}

bool TMMWaveOut::EndOfData() const { return StopDeferred() || (FRing.Queued.load() == 0 && FRing.Posted.load() <= 0); }

void TMMWaveOut::RequestStop() {
    MovePhase(StopFrom, TWaveOutPhase::Stopping);
    HWAVEOUT handle = FWaveOutHandle.load();
    MMRESULT r = waveOutPause(handle);
    if (r != MMSYSERR_NOERROR) Error(DeviceMessage("WaveOutPause:", r));
    PostMessage(FWindow.Get(), MM_WOM_STOP, reinterpret_cast<WPARAM>(handle),
                static_cast<LPARAM>(FRing.Session.load()));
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
    if (!Opened() || !format || Phase() == TWaveOutPhase::Closing) return 0;
    const std::uint32_t s = GetSamplePosition();
    // Each wrap adds 2^32 - 1, as the counter's bookkeeping always has.
    const long double p = static_cast<long double>(static_cast<std::int32_t>(FPositionBase)) +
                          static_cast<long double>(s) +
                          static_cast<long double>(static_cast<std::int32_t>(FWrapCount)) * 4294967295.0L -
                          static_cast<long double>(static_cast<std::int32_t>(FLoopStart));
    const std::int64_t samples = static_cast<std::int64_t>(std::nearbyintl(p));
    std::int64_t v = samples;
    switch (FTimeFormat) {
        case tfMillisecond:
            v = WaveSamplesToMs64(format, samples);
            break;
        case tfByte:
            v = WaveSamplesToBytes64(format, samples);
            break;
        case tfSample:
            break;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
