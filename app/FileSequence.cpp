#include "app/FileSequence.h"

#include <algorithm>
#include <cstring>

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

void TFileSequence::SetFollowing(std::vector<TMMWave*> Waves) {
    CloseCurrent();
    FFollowing = std::move(Waves);
    Restart();
}

void TFileSequence::SkipPart(std::size_t Part) {
    if (Part > FPart && Part <= FFollowing.size()) FFollowing[Part - 1] = nullptr;
}

void TFileSequence::Restart() {
    FPart = 0;
    FDelivered = FPartBytes = 0;
    FPadBytes = 0;
    FPartStarts.assign(1, 0);
    FAnyFailed = false;
    FReadFailed = false;
    FFailedPart = 0;
}

void TFileSequence::CloseCurrent() {
    if (FCurrentOpen && FPart > 0 && FPart <= FFollowing.size() && FFollowing[FPart - 1])
        FFollowing[FPart - 1]->CloseFile();
    FCurrentOpen = false;
}

void TFileSequence::NotifyStart() {
    if (!GetStarted()) {
        CloseCurrent();
        Restart();
    }
    TMMDSPComponent::NotifyStart();
}

void TFileSequence::NotifyClose() {
    CloseCurrent();
    TMMDSPComponent::NotifyClose();
}

bool TFileSequence::Advance() {
    CloseCurrent();
    const WORD align = FWaveFormat && FWaveFormat->nBlockAlign ? FWaveFormat->nBlockAlign : 1;
    FPadBytes = static_cast<std::uint32_t>((align - FPartBytes % align) % align);
    while (FPart < FFollowing.size()) {
        ++FPart;
        FPartBytes = 0;
        FPartStarts.push_back(FDelivered + FPadBytes);
        TMMWave* wave = FFollowing[FPart - 1];
        if (!wave) continue;
        try {
            wave->OpenFile();
        } catch (const std::exception& E) {
            PartFailed(E);
            continue;
        }
        FCurrentOpen = true;
        return true;
    }
    FPart = FFollowing.size() + 1;
    FPadBytes = 0;
    return false;
}

void TFileSequence::PartFailed(const std::exception& E) {
    FAnyFailed = true;
    try {
        if (OnPartFailed) OnPartFailed(FPart, E);
    } catch (...) {
    }
}

bool TFileSequence::HasMore() const {
    if (FPart < 1 || FPart > FFollowing.size()) return false;
    if (FPadBytes > 0 || (FCurrentOpen && FFollowing[FPart - 1]->BytesLeft() > 0)) return true;
    return std::any_of(FFollowing.begin() + static_cast<std::ptrdiff_t>(FPart), FFollowing.end(),
                       [](const TMMWave* W) { return W != nullptr; });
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
    if (FPart == 0) {
        try {
            TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        } catch (const std::exception& E) {
            // Nothing delivered yet: the start fails. Else the part ends here.
            if (FDelivered == 0) throw;
            lpWaveHdr->dwBytesRecorded = 0;
            MoreBuffers = false;
            PartFailed(E);
        }
        FDelivered += lpWaveHdr->dwBytesRecorded;
        FPartBytes += lpWaveHdr->dwBytesRecorded;
        if (MoreBuffers || (FFollowing.empty() && !FAnyFailed)) return;
        Advance();
    }
    const DWORD want = lpWaveHdr->dwBufferLength;
    auto* data = reinterpret_cast<std::uint8_t*>(lpWaveHdr->lpData);
    const bool u8 = FWaveFormat && FWaveFormat->wFormatTag == WAVE_FORMAT_PCM && FWaveFormat->wBitsPerSample == 8;
    DWORD got = lpWaveHdr->dwBytesRecorded;
    while (got < want && FCurrentOpen) {
        if (FPadBytes > 0) {
            const DWORD n = std::min<DWORD>(FPadBytes, want - got);
            std::memset(data + got, u8 ? 128 : 0, n);
            got += n;
            FPadBytes -= n;
            FDelivered += n;
            continue;
        }
        std::int32_t n = 0;
        try {
            n = FFollowing[FPart - 1]->ReadData(data + got, static_cast<std::int32_t>(want - got));
        } catch (const std::exception& E) {
            PartFailed(E);
            n = 0;
        }
        if (n <= 0) {
            Advance();
            continue;
        }
        got += static_cast<DWORD>(n);
        FDelivered += static_cast<std::uint64_t>(n);
        FPartBytes += static_cast<std::uint64_t>(n);
    }
    // A failed part left nothing for the sequence's last buffer: one block
    // of silence, since a sink takes an empty buffer as a failure.
    if (got == 0 && FAnyFailed && want > 0) {
        const WORD align = FWaveFormat && FWaveFormat->nBlockAlign ? FWaveFormat->nBlockAlign : 1;
        got = std::min<DWORD>(align, want);
        std::memset(data, u8 ? 128 : 0, got);
        FDelivered += got;
    }
    lpWaveHdr->dwBytesRecorded = got;
    MoreBuffers = HasMore();
}
