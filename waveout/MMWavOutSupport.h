// What the wave-out's control, ring and notification files share; not part
// of the component's interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/framework/Forms.h"
#include "waveout/MMWavOut.h"

namespace waveout_detail {

// Device messages: the failing call, a line feed, a carriage return, the text.
constexpr const char* LineEnd = "\n\r";

inline std::string Prefixed(const char* Prefix, const std::string& Text) {
    return std::string(Prefix) + LineEnd + Text;
}

// Hands the exception being handled to the application's handler; nothing escapes.
inline void ReportToApplication(TObject* Sender) noexcept {
    try {
        if (Application) Application->HandleException(Sender);
    } catch (...) {
    }
}

// The header's flags as the device thread last wrote them.
inline DWORD LoadFlags(const WAVEHDR* Header) {
    return std::atomic_ref<DWORD>(const_cast<DWORD&>(Header->dwFlags)).load(std::memory_order_acquire);
}

}  // namespace waveout_detail

// Holds the component's lock while it is valid.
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
