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

void TFileSequence::SetFollowing(std::vector<TMMWave*> Waves) {
    CloseCurrent();
    FFollowing = std::move(Waves);
    Restart();
}

void TFileSequence::Restart() {
    FPart = 0;
    FDelivered = FPartBytes = 0;
    FPadBytes = 0;
    FPartStarts.assign(1, 0);
    FReadFailed = false;
    FFailedPart = 0;
}

void TFileSequence::CloseCurrent() {
    if (FCurrentOpen && FPart > 0 && FPart <= FFollowing.size()) FFollowing[FPart - 1]->CloseFile();
    FCurrentOpen = false;
}

void TFileSequence::NotifyStart() {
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

bool TFileSequence::Advance() {
    CloseCurrent();
    const WORD align = FWaveFormat && FWaveFormat->nBlockAlign ? FWaveFormat->nBlockAlign : 1;
    FPadBytes = static_cast<std::uint32_t>((align - FPartBytes % align) % align);
    if (FPart >= FFollowing.size()) {
        FPart = FFollowing.size() + 1;
        FPadBytes = 0;
        return false;
    }
    ++FPart;
    FPartBytes = 0;
    FFollowing[FPart - 1]->OpenFile();
    FCurrentOpen = true;
    FPartStarts.push_back(FDelivered + FPadBytes);
    return true;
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
    if (FPart == 0) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        FDelivered += lpWaveHdr->dwBytesRecorded;
        FPartBytes += lpWaveHdr->dwBytesRecorded;
        if (MoreBuffers || FFollowing.empty()) return;
        if (!Advance()) return;
        if (EndStream(lpWaveHdr)) {
            MoreBuffers = true;
            return;
        }
    }
    const DWORD want = lpWaveHdr->dwBufferLength;
    auto* data = reinterpret_cast<std::uint8_t*>(lpWaveHdr->lpData);
    DWORD got = lpWaveHdr->dwBytesRecorded;
    while (got < want && FPart >= 1 && FPart <= FFollowing.size()) {
        if (FPadBytes > 0) {
            const DWORD n = std::min<DWORD>(FPadBytes, want - got);
            const bool u8 =
                FWaveFormat && FWaveFormat->wFormatTag == WAVE_FORMAT_PCM && FWaveFormat->wBitsPerSample == 8;
            std::memset(data + got, u8 ? 128 : 0, n);
            got += n;
            FPadBytes -= n;
            FDelivered += n;
            continue;
        }
        const std::int32_t n = FFollowing[FPart - 1]->ReadData(data + got, static_cast<std::int32_t>(want - got));
        if (n <= 0) {
            if (Advance() && EndStream(lpWaveHdr)) break;
            continue;
        }
        got += static_cast<DWORD>(n);
        FDelivered += static_cast<std::uint64_t>(n);
        FPartBytes += static_cast<std::uint64_t>(n);
    }
    lpWaveHdr->dwBytesRecorded = got;
    MoreBuffers = FPart >= 1 && FPart <= FFollowing.size();
}
