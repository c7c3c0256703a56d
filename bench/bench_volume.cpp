// The volume stage's per-sample loop: bytes scaled per second for each
// sample layout, below unity and above it (where samples clip).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/VolumeStage.h"

namespace {

WAVEFORMATEX Format(WORD Tag, WORD Bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = Tag;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = Bits;
    // Holds for packed samples: 24-bit stereo gives 2 * 24 / 8 = 6 bytes a frame, 16-bit gives 4.
    f.nBlockAlign = static_cast<WORD>(2 * Bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// One buffer of the program's ring (4096 bytes), scaled again and again.
void Scale(benchmark::State& State, WORD Tag, WORD Bits, std::int64_t Gain) {
    const WAVEFORMATEX f = Format(Tag, Bits);
    std::vector<std::uint8_t> data(4096);
    // 37 is odd, so the low byte takes all 256 values before the pattern repeats.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Arbitrary bytes read as floats could be NaN or huge, so float runs get samples from -1.0 (i
    // = 0) to 0.96 (i = 196) instead.
    if (Tag == WAVE_FORMAT_IEEE_FLOAT)
        for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
            const float v = static_cast<float>(i % 200) / 100.0f - 1.0f;
            std::memcpy(data.data() + i, &v, 4);
        }
    for (auto _ : State) {
        ScaleSamples(f, data.data(), data.size(), Gain);
        // With the clobber below, makes the compiler treat the scaled bytes as read, so the stores
        // stay in the timed loop.
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * static_cast<std::int64_t>(data.size()));
}

}  // namespace

// The arguments after the case name follow State into Scale; the gain is in millionths, so 1500000
// takes a 16-bit 30000 to 45000, clipped to 32767.
BENCHMARK_CAPTURE(Scale, s16_half, WAVE_FORMAT_PCM, 16, 500000);
BENCHMARK_CAPTURE(Scale, s16_150_percent, WAVE_FORMAT_PCM, 16, 1500000);
BENCHMARK_CAPTURE(Scale, s24_half, WAVE_FORMAT_PCM, 24, 500000);
BENCHMARK_CAPTURE(Scale, s32_half, WAVE_FORMAT_PCM, 32, 500000);
BENCHMARK_CAPTURE(Scale, float_half, WAVE_FORMAT_IEEE_FLOAT, 32, 500000);
BENCHMARK_CAPTURE(Scale, float_150_percent, WAVE_FORMAT_IEEE_FLOAT, 32, 1500000);

BENCHMARK_MAIN();
