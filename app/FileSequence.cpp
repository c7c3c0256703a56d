/*
 * Joins the data of several waves into one stream for the node after it. Load first passes on the
 * Input's buffers as part 0; when they end, Advance closes the current wave and opens the next,
 * which FetchNext got from OnPart, and Load goes on filling from there. FDelivered and FPartBytes
 * are kept up along the way and give the part starts and the padding. A first start or a reset
 * closes the open wave and then clears this state with Restart.
 */
#include "app/FileSequence.h"

#include <algorithm>
#include <cstring>

#include "convert/MMACMCvt.h"
#include "wave/MMWave.h"

const TClassInfo& TFileSequence::StaticClass() {
    static const TClassInfo info{"TFileSequence",
                                 &TMMDSPComponent::StaticClass(),
                                 {
                                     ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput),
                                     ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput),
                                 },
                                 [](TComponent* Owner) -> TComponent* { return new TFileSequence(Owner); }};
    return info;
}

TFileSequence::TFileSequence(TComponent* AOwner) : TMMDSPComponent(AOwner) {}

TFileSequence::~TFileSequence() {
    try {
        CloseCurrent();
    } catch (...) {
    }
}

// The last entry stays whatever Part is, so the list is not empty afterwards. With starts {0,
// 1000, 2500} from part 0, a call with 2 leaves {2500} and FFirstPart 2, and so does a call with
// 9.
void TFileSequence::ForgetPartsBefore(std::size_t Part) {
    while (FFirstPart < Part && FPartStarts.size() > 1) {
        FPartStarts.pop_front();
        ++FFirstPart;
    }
}

// Closes nothing: it drops FCurrent but leaves FCurrentOpen as it is, so CloseCurrent has to run
// before it. The starts begin again with one entry, 0, for the Input's part.
void TFileSequence::Restart() {
    FPart = 0;
    FCurrent = nullptr;
    FNextKnown = false;
    FNextSkips = 0;
    FNext = nullptr;
    FEnded = false;
    FDelivered = FPartBytes = 0;
    FPadBytes = 0;
    FPartStarts.assign(1, 0);
    FFirstPart = 0;
    FAnyFailed = false;
    FReadFailed = false;
    FFailedPart = 0;
}

void TFileSequence::CloseCurrent() {
    if (FCurrentOpen && FCurrent) FCurrent->CloseFile();
    FCurrentOpen = false;
}

void TFileSequence::NotifyStart() {
    // A start that arrives while the node is already started must leave the parts alone, or the
    // sequence would fall back to part 0.
    if (!GetStarted()) {
        CloseCurrent();
        Restart();
    }
    TMMDSPComponent::NotifyStart();
}

void TFileSequence::NotifyReset() {
    CloseCurrent();
    Restart();
    TMMDSPComponent::NotifyReset();
}

void TFileSequence::NotifyClose() {
    CloseCurrent();
    TMMDSPComponent::NotifyClose();
}

// At part 2, with part 3 skipped and a wave for part 4, FNextSkips becomes 1 and FNext that wave.
// An answer with neither sets FEnded, and OnPart is not asked again until Restart. Without an
// OnPart the sequence ends after the Input.
void TFileSequence::FetchNext() {
    FNextKnown = true;
    FNextSkips = 0;
    FNext = nullptr;
    while (!FEnded) {
        const TPart p = OnPart ? OnPart(FPart + FNextSkips + 1) : TPart{};
        if (p.Wave) {
            FNext = p.Wave;
            return;
        }
        if (p.Skip)
            ++FNextSkips;
        else
            FEnded = true;
    }
}

bool TFileSequence::Advance() {
    CloseCurrent();
    FCurrent = nullptr;
    const WORD align = BlockAlign();
    // Bytes missing to a whole block: with blocks of 4 and 10 bytes in the part, (4 - 2) % 4 = 2.
    // The outer remainder turns 4 into 0 when the part ended on a block.
    FPadBytes = static_cast<std::uint32_t>((align - FPartBytes % align) % align);
    for (;;) {
        if (!FNextKnown) FetchNext();
        FNextKnown = false;
        // Parts passed over, and the next, begin where the current one ended.
        for (std::size_t i = 0; i <= FNextSkips; ++i) {
            ++FPart;
            // With 10 bytes delivered and 2 of padding due, the part starts at 12. The end of the
            // sequence gets an entry here too, which is taken off after the loop.
            FPartStarts.push_back(FDelivered + FPadBytes);
        }
        FPartBytes = 0;
        TMMWave* wave = FNext;
        if (!wave) break;
        try {
            wave->OpenFile();
        } catch (const std::exception& E) {
            PartFailed(E);
            continue;
        }
        FCurrent = wave;
        FCurrentOpen = true;
        FetchNext();
        return true;
    }
    // Past the last part.
    FPartStarts.pop_back();
    FPadBytes = 0;
    return false;
}

void TFileSequence::PartFailed(const std::exception& E) {
    FAnyFailed = true;
    try {
        if (OnPartFailed) OnPartFailed(FPart, E);
    } catch (...) {
    }
    // What follows is asked for again: it may have been this file again.
    if (!FEnded) FNextKnown = false;
}

bool TFileSequence::HasMore() {
    if (!FCurrentOpen) return false;
    if (FPadBytes > 0 || FCurrent->BytesLeft() > 0) return true;
    if (!FNextKnown) FetchNext();
    return FNext != nullptr;
}

bool TFileSequence::EndStream(PWaveHdr lpWaveHdr) const {
    const WORD tag = FWaveFormat ? FWaveFormat->wFormatTag : WAVE_FORMAT_PCM;
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE) return false;
    lpWaveHdr->dwFlags |= WHDR_STREAMEND;
    return true;
}

void TFileSequence::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    try {
        Load(lpWaveHdr, MoreBuffers);
    } catch (...) {
        // Which file failed, for the caller to go on after it.
        FReadFailed = true;
        FFailedPart = FPart;
        throw;
    }
}

void TFileSequence::Load(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    DWORD got = 0;
    if (FPart == 0) {
        try {
            TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        } catch (const std::exception& E) {
            // Nothing delivered yet: the start fails. Else the part ends here.
            if (FDelivered == 0) throw;
            // Whatever the failing load left in the buffer is not counted, so the next part is
            // written over it from the beginning.
            lpWaveHdr->dwBytesRecorded = 0;
            MoreBuffers = false;
            PartFailed(E);
        }
        got = lpWaveHdr->dwBytesRecorded;
        FDelivered += got;
        FPartBytes += got;
        if (MoreBuffers) return;
        if (Advance() && EndStream(lpWaveHdr)) {
            MoreBuffers = true;
            return;
        }
    }
    const DWORD want = lpWaveHdr->dwBufferLength;
    auto* data = reinterpret_cast<std::uint8_t*>(lpWaveHdr->lpData);
    const bool u8 = FWaveFormat && FWaveFormat->wFormatTag == WAVE_FORMAT_PCM && FWaveFormat->wBitsPerSample == 8;
    while (got < want && FCurrentOpen) {
        if (FPadBytes > 0) {
            // Padding that does not fit stays in FPadBytes for the next load. Samples of 8-bit PCM
            // are unsigned, with silence at 128 and not 0.
            const DWORD n = std::min<DWORD>(FPadBytes, want - got);
            std::memset(data + got, u8 ? 128 : 0, n);
            got += n;
            FPadBytes -= n;
            FDelivered += n;
            continue;
        }
        std::int32_t n = 0;
        try {
            n = FCurrent->ReadData(data + got, static_cast<std::int32_t>(want - got));
        } catch (const std::exception& E) {
            PartFailed(E);
            n = 0;
        }
        if (n <= 0) {
            if (Advance() && EndStream(lpWaveHdr)) break;
            continue;
        }
        got += static_cast<DWORD>(n);
        FDelivered += static_cast<std::uint64_t>(n);
        FPartBytes += static_cast<std::uint64_t>(n);
    }
    MoreBuffers = HasMore();
    // A failed part left nothing for the sequence's last buffer: one block
    // of silence, since a sink takes an empty last buffer as a failure.
    if (got == 0 && !MoreBuffers && FAnyFailed && want > 0) {
        got = std::min<DWORD>(BlockAlign(), want);
        std::memset(data, u8 ? 128 : 0, got);
        FDelivered += got;
    }
    lpWaveHdr->dwBytesRecorded = got;
}
