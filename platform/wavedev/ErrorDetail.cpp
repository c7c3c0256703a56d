#include "platform/wavedev/ErrorDetail.h"

#include <utility>

#include "platform/wavedev/WaveBackend.h"
#include "platform/wavedev/WaveOut.h"

namespace {

struct TThreadDetail {
    std::string Notes;  // of the call or device step in progress
    int Depth = 0;      // service calls in progress
    MMRESULT LastResult = MMSYSERR_NOERROR;
    std::string LastDetail;
};

TThreadDetail& Mine() {
    thread_local TThreadDetail d;
    return d;
}

}  // namespace

void WaveNoteError(const std::string& Detail) {
    try {
        Mine().Notes = Detail;
    } catch (...) {
        // The detail is an extra; a failure to keep it changes nothing.
    }
}

std::string WaveTakeNotes() { return std::exchange(Mine().Notes, std::string()); }

TWaveCallScope::TWaveCallScope() : FOuter(Mine().Depth++ == 0) {
    if (FOuter) Mine().Notes.clear();
}

TWaveCallScope::~TWaveCallScope() { --Mine().Depth; }

MMRESULT TWaveCallScope::Done(MMRESULT Result) noexcept {
    if (!FOuter) return Result;
    TThreadDetail& d = Mine();
    if (Result != MMSYSERR_NOERROR) {
        d.LastResult = Result;
        d.LastDetail.swap(d.Notes);
    }
    d.Notes.clear();
    return Result;
}

std::string WaveOutLastErrorDetail() { return Mine().LastDetail; }

MMRESULT WaveOutLastErrorResult() { return Mine().LastResult; }
