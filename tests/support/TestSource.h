// A scriptable head of a chain for tests: serves Data in the format it is
// given, from Position on, and loops as a wave file source does when the
// buffer asks for it (at the wrap: LoopsLeft counted down when LoopCount is
// set, no wrap once it is below 0, else LoopPoint := -1 and the data again).
// With AlwaysMore it promises more even at the end. A load stops short at
// the offset of each of Breaks and sets the break's flags in its dwFlags (a
// stream that ends and another that follows); two breaks at one offset give
// a second load of no bytes. It records every load and the notifications it
// receives.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chain/MMDSPObj.h"
#include "chain/MMObj.h"
#include "wave/MMPCMSup.h"

class TTestSource : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TTestSource(TComponent* AOwner = nullptr) : TMMDSPComponent(AOwner) {}

    // Data served from the start, in Format (copied).
    void SetContent(const WAVEFORMATEX* Format, std::vector<BYTE> Bytes) {
        Data = std::move(Bytes);
        Position = 0;
        SetWaveFormat(const_cast<WAVEFORMATEX*>(Format));
    }
    // The same from a format holder (anything whose Get() gives the record).
    template <typename F>
    requires requires(const F& Holder) { static_cast<const WAVEFORMATEX*>(Holder.Get()); }
    void SetContent(const F& Format, std::vector<BYTE> Bytes) { SetContent(Format.Get(), std::move(Bytes)); }
    void SetPcm(int Bits, int Channels, int Rate) {
        WAVEFORMATEX f{};
        SetPcmFormat(f, Bits, Channels, Rate);
        SetWaveFormat(&f);
    }
    void Seek(std::size_t To) { Position = To; }

    // Fills the buffer behind what it already holds.
    void BufferLoad(PWaveHdr H, bool& MoreBuffers) override {
        ++Loads;
        Headers.push_back(H);
        Requested.push_back(H->dwBufferLength);
        Seen.push_back(*H);
        const std::size_t room = H->dwBufferLength - std::min(H->dwBytesRecorded, H->dwBufferLength);
        auto brk = Breaks.end();
        for (auto b = Breaks.begin(); b != Breaks.end(); ++b)
            if (b->first >= Position && b->first < Data.size() && (brk == Breaks.end() || b->first < brk->first))
                brk = b;
        const std::size_t end = brk == Breaks.end() ? Data.size() : brk->first;
        const std::size_t n = std::min(room, end - std::min(Position, end));
        if (n > 0) std::memcpy(H->lpData + H->dwBytesRecorded, Data.data() + Position, n);
        H->dwBytesRecorded += static_cast<DWORD>(n);
        Position += n;
        if (brk != Breaks.end() && Position == end) {
            H->dwFlags |= brk->second;
            Breaks.erase(brk);
        }
        if (AlwaysMore || Position < Data.size()) {
            MoreBuffers = true;
            return;
        }
        if (n == 0 || !H->Looping) return;
        if (H->LoopCount > 0) --H->LoopsLeft;
        if (H->LoopCount != 0 && H->LoopsLeft < 0) return;
        Position = 0;
        H->LoopPoint = -1;
        MoreBuffers = true;
    }

    void NotifyOpen() override {
        Notifications.push_back("open");
        TMMDSPComponent::NotifyOpen();
    }
    void NotifyClose() override {
        Notifications.push_back("close");
        TMMDSPComponent::NotifyClose();
    }
    void NotifyStart() override {
        Notifications.push_back("start");
        TMMDSPComponent::NotifyStart();
    }
    void NotifyStop() override {
        Notifications.push_back("stop");
        TMMDSPComponent::NotifyStop();
    }
    void NotifyReset() override {
        Notifications.push_back("reset");
        TMMDSPComponent::NotifyReset();
    }
    int CountOf(const std::string& Name) const {
        return static_cast<int>(std::count(Notifications.begin(), Notifications.end(), Name));
    }

    std::vector<BYTE> Data;
    std::size_t Position = 0;
    bool AlwaysMore = false;
    std::vector<std::pair<std::size_t, DWORD>> Breaks;  // offset, flags
    std::atomic<int> Loads{0};
    std::vector<PWaveHdr> Headers;   // header of every load
    std::vector<DWORD> Requested;    // dwBufferLength of every load
    std::vector<TMMWaveHdrEx> Seen;  // every header as it arrived
    std::vector<std::string> Notifications;
};

inline const TClassInfo& TTestSource::StaticClass() {
    static const TClassInfo info{"TTestSource",
                                 &TMMDSPComponent::StaticClass(),
                                 {ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput)},
                                 {}};
    return info;
}
