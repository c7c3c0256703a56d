// The GSM 6.10 decoder against libgsm's, sample for sample: on blocks libgsm
// encoded from speech-like sound and from loud, clipping sound, and on random
// blocks (every parameter value, saturation on every path); across a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/acm/Gsm610Decoder.h"
#include "platform/acm/LazyLib.h"

namespace {

// A block holds two GSM frames, each giving half of the samples, so Encode and LibDecode call
// libgsm twice per block.
constexpr unsigned Bytes = TGsm610Decoder::BlockBytes;
constexpr unsigned Samples = TGsm610Decoder::BlockSamples;

// One libgsm codec state, freed with the object. If the library did not load, G stays null and the
// destructor does nothing, but Encode and LibDecode use L unchecked, so each test asserts GsmLib()
// first. A copy would free the same state twice.
struct TLibGsm {
    const TGsmLib* L = GsmLib();
    gsm_state* G = nullptr;
    TLibGsm() {
        if (!L) return;
        G = L->gsm_create();
        int One = 1;
        // Set before the first frame, since it changes the packing: two frames share 65 bytes,
        // 32.5 each, instead of taking 33 each.
        L->gsm_option(G, GSM_OPT_WAV49, &One);
    }
    ~TLibGsm() {
        if (G) L->gsm_destroy(G);
    }
};

// Samples past the last whole block are dropped.
std::vector<std::uint8_t> Encode(const std::vector<std::int16_t>& Pcm) {
    TLibGsm E;
    std::vector<std::uint8_t> Out(Pcm.size() / Samples * Bytes);
    for (std::size_t B = 0; B < Pcm.size() / Samples; ++B) {
        std::int16_t Block[Samples];
        std::copy_n(Pcm.begin() + static_cast<std::ptrdiff_t>(B * Samples), Samples, Block);
        E.L->gsm_encode(E.G, Block, &Out[B * Bytes]);
        // The first call writes 32 bytes and keeps the odd half byte in the state; this one writes
        // it with the second frame, 33 bytes in all. Both calls must use the same state, in this
        // order.
        E.L->gsm_encode(E.G, Block + Samples / 2, &Out[B * Bytes + 32]);
    }
    return Out;
}

std::vector<std::int16_t> LibDecode(const std::vector<std::uint8_t>& Coded) {
    TLibGsm D;
    std::vector<std::int16_t> Out(Coded.size() / Bytes * Samples);
    for (std::size_t B = 0; B < Coded.size() / Bytes; ++B) {
        auto* In = const_cast<gsm_byte*>(&Coded[B * Bytes]);
        D.L->gsm_decode(D.G, In, &Out[B * Samples]);
        // Decoding splits the other way: the first call reads 33 bytes and keeps half of the last
        // one, the second reads the remaining 32.
        D.L->gsm_decode(D.G, In + 33, &Out[B * Samples + Samples / 2]);
    }
    return Out;
}

// The decoder is the caller's, so its state carries over from one call to the next, which the
// reset test needs.
std::vector<std::int16_t> OurDecode(TGsm610Decoder& D, const std::vector<std::uint8_t>& Coded) {
    std::vector<std::int16_t> Out(Coded.size() / Bytes * Samples);
    for (std::size_t B = 0; B < Coded.size() / Bytes; ++B) D.DecodeBlock(&Coded[B * Bytes], &Out[B * Samples]);
    return Out;
}

// Index of the first differing sample, or -1.
long FirstDifference(const std::vector<std::int16_t>& A, const std::vector<std::int16_t>& B) {
    // Different lengths count as a difference at sample 0, so they can't pass as -1.
    if (A.size() != B.size()) return 0;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (A[I] != B[I]) return static_cast<long>(I);
    return -1;
}

// A tone rising from 100 to 3500 Hz at 8000 samples per second, swelling and fading every 4000
// samples, with noise on top. The fixed seed makes each run give the same samples.
std::vector<std::int16_t> Sweep(std::size_t N, double Gain) {
    std::mt19937 Rng(7);
    std::normal_distribution<double> Noise(0, 0.05);
    std::vector<std::int16_t> Pcm(N);
    double Phase = 0;
    for (std::size_t I = 0; I < N; ++I) {
        const double F = 100 + 3400.0 * static_cast<double>(I) / static_cast<double>(N);
        // Adding up the phase keeps the wave continuous while its frequency moves.
        Phase += 2 * M_PI * F / 8000;
        const double Env = 0.5 + 0.5 * std::sin(2 * M_PI * static_cast<double>(I) / 4000);
        const double V = Gain * (Env * std::sin(Phase) + Noise(Rng)) * 32767;
        // With a gain of 4.0 many values pass the 16-bit range; clamping makes them clip instead
        // of wrapping in the cast.
        Pcm[I] = static_cast<std::int16_t>(std::lround(std::clamp(V, -32768.0, 32767.0)));
    }
    return Pcm;
}

TEST(Gsm610Decoder, DecodesAsLibgsmDoes) {
    ASSERT_NE(GsmLib(), nullptr) << "libgsm, the reference, did not load";
    std::mt19937 Rng(1);
    std::vector<std::uint8_t> Random(3000 * Bytes);
    for (auto& B : Random) B = static_cast<std::uint8_t>(Rng());
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Coded;
    } Cases[] = {
        {"speech-like sweep", Encode(Sweep(600 * Samples, 0.3))},
        {"clipping sweep", Encode(Sweep(300 * Samples, 4.0))},
        {"silence", Encode(std::vector<std::int16_t>(20 * Samples))},
        {"random blocks", Random},
    };
    for (const TCase& C : Cases) {
        // A new decoder for each case, because LibDecode also starts from a new state.
        TGsm610Decoder D;
        EXPECT_EQ(FirstDifference(OurDecode(D, C.Coded), LibDecode(C.Coded)), -1) << C.Name;
    }
}

TEST(Gsm610Decoder, ResetStartsAsANewStream) {
    ASSERT_NE(GsmLib(), nullptr);
    const std::vector<std::uint8_t> Coded = Encode(Sweep(50 * Samples, 0.3));
    TGsm610Decoder D;
    // The output is dropped; the call is here to leave the decoder with the history of another,
    // louder stream.
    OurDecode(D, Encode(Sweep(30 * Samples, 1.0)));
    D.Reset();
    EXPECT_EQ(FirstDifference(OurDecode(D, Coded), LibDecode(Coded)), -1);
}

}  // namespace
