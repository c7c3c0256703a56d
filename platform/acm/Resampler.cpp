#include "platform/acm/Resampler.h"

#include <soxr.h>

void TResampler::TDelete::operator()(soxr* P) const { soxr_delete(P); }

bool TResampler::Open(double InRate, double OutRate, unsigned Channels, bool HighQuality) {
    const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t Quality = soxr_quality_spec(HighQuality ? SOXR_HQ : SOXR_QQ, 0);
    const soxr_runtime_spec_t Runtime = soxr_runtime_spec(1);
    soxr_error_t Error = nullptr;
    S.reset(soxr_create(InRate, OutRate, Channels, &Error, &Io, &Quality, &Runtime));
    if (Error) S.reset();
    return S != nullptr;
}

std::size_t TResampler::Process(const float* In, std::size_t InFrames, std::size_t& Used, float* Out,
                                std::size_t OutFrames) {
    std::size_t Done = 0;
    Used = 0;
    if (!S || InFrames == 0) return 0;
    if (soxr_process(S.get(), In, InFrames, &Used, Out, OutFrames, &Done)) {
        Used = InFrames;  // a failing resampler drops its input rather than stall the stream
        return 0;
    }
    return Done;
}

std::size_t TResampler::Flush(float* Out, std::size_t OutFrames) {
    std::size_t Done = 0;
    if (!S || OutFrames == 0) return 0;
    if (soxr_process(S.get(), nullptr, 0, nullptr, Out, OutFrames, &Done)) Done = 0;
    if (Done == 0) soxr_clear(S.get());
    return Done;
}

void TResampler::Clear() {
    if (S) soxr_clear(S.get());
}
