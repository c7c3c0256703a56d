// Rate conversion keeps a sine's frequency and amplitude, measured on the
// converted samples.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/acm/CodecManager.h"
#include "tests/platform/acm/AcmTestSupport.h"

namespace {

// Peak is the amplitude of a sine with the measured RMS, not the largest sample, so a single stray
// sample hardly moves it.
struct TMeasure {
    double Freq;
    double Peak;
};

// Frequency from the interpolated zero crossings and peak from the RMS of the
// middle of a mono signal (the ends, where filters settle, are left out).
TMeasure Measure(const std::vector<std::int16_t>& X, double Rate) {
    const std::size_t Skip = X.size() / 10;
    double First = -1, Last = -1;
    int Crossings = 0;
    double Sum = 0;
    std::size_t N = 0;
    for (std::size_t I = Skip; I + 1 < X.size() - Skip; ++I) {
        Sum += double(X[I]) * X[I];
        ++N;
        // Rising crossings alone are counted, one per period. The straight line between the two
        // samples places the crossing: -100 followed by 300 crosses at I + 0.25.
        if (X[I] < 0 && X[I + 1] >= 0) {
            const double T = I + double(-X[I]) / (double(X[I + 1]) - X[I]);
            if (First < 0) First = T;
            Last = T;
            ++Crossings;
        }
    }
    // N crossings enclose N - 1 periods, so the signal must hold at least two. The square root of
    // twice the mean square turns the RMS of a sine into its peak.
    return {(Crossings - 1) / (Last - First) * Rate, std::sqrt(2 * Sum / double(N))};
}

struct TRateCase {
    unsigned From;
    unsigned To;
    DWORD Flags;
};

class Resampling : public testing::TestWithParam<TRateCase> {};

}  // namespace

TEST_P(Resampling, KeepsFrequencyAndAmplitude) {
    const TRateCase& C = GetParam();
    // None of the rates is a multiple of 997, so the samples fall on many different phases of the
    // wave.
    const double Freq = 997;
    const double Peak = 20000;
    const std::size_t Frames = C.From;  // one second
    const WAVEFORMATEX Src = PcmFormat(16, 1, C.From);
    const WAVEFORMATEX Dst = PcmFormat(16, 1, C.To);
    const auto In = Sine(Freq, C.From, Frames, 1, Peak);
    const auto Out = AsS16(ConvertAll(&Src, &Dst, AsBytes(In), {8192}, C.Flags));
    const double Expected = double(Frames) * C.To / C.From;
    EXPECT_NEAR(double(Out.size()), Expected, 2.0) << "output length";
    const TMeasure M = Measure(Out, C.To);
    // The source goes through the same measurement, so rounding and the cut ends affect both peaks
    // alike. The 0.05 dB allowed between them is about 0.6 percent.
    const TMeasure Ref = Measure(In, C.From);
    std::printf("%u -> %u %s: %.4f Hz (source %.4f), peak %.1f (source %.1f)\n", C.From, C.To,
                C.Flags ? "high" : "quick", M.Freq, Ref.Freq, M.Peak, Ref.Peak);
    EXPECT_NEAR(M.Freq, Freq, 0.01);
    // Within 0.05 dB.
    EXPECT_NEAR(20 * std::log10(M.Peak / Ref.Peak), 0.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Resampling,
    testing::Values(TRateCase{44100, 48000, ACM_STREAMOPENF_NONREALTIME}, TRateCase{44100, 48000, 0},
                    TRateCase{22050, 44100, ACM_STREAMOPENF_NONREALTIME}, TRateCase{22050, 44100, 0}),
    [](const testing::TestParamInfo<TRateCase>& I) {
        // GoogleTest takes letters, digits and underscores in these names and needs them to be
        // unique, so the quality is part of the name.
        return std::to_string(I.param.From) + "To" + std::to_string(I.param.To) + (I.param.Flags ? "High" : "Quick");
    });
