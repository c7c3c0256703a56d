// A stream resampler over libsoxr for interleaved float frames. Its state is
// allocated when it opens; it keeps filter state between calls.
#pragma once

#include <cstddef>
#include <memory>

struct soxr;

class TResampler {
public:
    // HighQuality: soxr's high-quality recipe (20-bit); otherwise its quick
    // (cubic) one. False when libsoxr refuses.
    bool Open(double InRate, double OutRate, unsigned Channels, bool HighQuality);
    bool IsOpen() const { return S != nullptr; }

    // Resamples up to InFrames frames into Out (room for OutFrames). Used
    // tells how many input frames were taken: fewer when Out cannot hold their
    // output. Answers the frames written.
    std::size_t Process(const float* In, std::size_t InFrames, std::size_t& Used, float* Out, std::size_t OutFrames);
    // At the end of the input: writes what the filter still holds, up to
    // OutFrames; answers 0 once nothing is left, and is then ready for a new
    // signal.
    std::size_t Flush(float* Out, std::size_t OutFrames);
    // Drops what the filter holds.
    void Clear();

private:
    struct TDelete {
        void operator()(soxr* P) const;
    };
    std::unique_ptr<soxr, TDelete> S;
};
