/*
 * Wraps a libsoxr stream for interleaved float frames: Process is fed until the input ends, then
 * Flush is called until it answers 0, after which the cleared resampler can take a new signal.
 */
#include "platform/acm/Resampler.h"

#include "platform/acm/LazyLib.h"

// A resampler exists only once the library has been loaded.
void TResampler::TDelete::operator()(soxr* P) const { SoxrLib()->soxr_delete(P); }

bool TResampler::Open(double InRate, double OutRate, unsigned Channels, bool HighQuality) {
    const TSoxrLib* L = SoxrLib();
    if (!L) return false;
    const soxr_io_spec_t Io = L->soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t Quality = L->soxr_quality_spec(HighQuality ? SOXR_HQ : SOXR_QQ, 0);
    const soxr_runtime_spec_t Runtime = L->soxr_runtime_spec(1);
    soxr_error_t Error = nullptr;
    // Frees any earlier resampler; a reported error leaves the object closed.
    S.reset(L->soxr_create(InRate, OutRate, Channels, &Error, &Io, &Quality, &Runtime));
    if (Error) S.reset();
    return S != nullptr;
}

std::size_t TResampler::Process(const float* In, std::size_t InFrames, std::size_t& Used, float* Out,
                                std::size_t OutFrames) {
    std::size_t Done = 0;
    Used = 0;
    // Empty input returns early; libsoxr is told of the end of input by a null pointer, which is
    // left to Flush.
    if (!S || InFrames == 0) return 0;
    if (SoxrLib()->soxr_process(S.get(), In, InFrames, &Used, Out, OutFrames, &Done)) {
        Used = InFrames;  // a failing resampler drops its input rather than stall the stream
        return 0;
    }
    return Done;
}

std::size_t TResampler::Flush(float* Out, std::size_t OutFrames) {
    std::size_t Done = 0;
    if (!S || OutFrames == 0) return 0;
    // A failure counts as nothing left, so a caller's loop ends and the state is cleared. The
    // early return for no room clears nothing.
    if (SoxrLib()->soxr_process(S.get(), nullptr, 0, nullptr, Out, OutFrames, &Done)) Done = 0;
    if (Done == 0) SoxrLib()->soxr_clear(S.get());
    return Done;
}

void TResampler::Clear() {
    if (S) SoxrLib()->soxr_clear(S.get());
}
