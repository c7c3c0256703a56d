// Decode throughput of the codec manager, per codec, in seconds of audio per
// second ("audio_rate"), and of its resampler (44100 -> 48000 stereo, high
// quality and quick). A whole file is pushed through a stream as the
// conversion chain does it: block-aligned steps of about a tenth of a second,
// the bytes kept back put in front of the next step, then the end flush.
//
// Inputs: the WAVE files in $BRISKO_ACM_BENCH_DIR (alaw, mulaw, ima, msadpcm,
// gsm, mp3, float and pcm44, each <name>.wav; bench/codecs.sh makes them with
// independent encoders), or, without it, signals encoded by the codec manager
// itself (and the small MPEG Layer-3 test file).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/acm/CodecManager.h"
#include "platform/acm/MSAcm.h"

namespace {

using namespace acmcore;
using TBytes = std::vector<BYTE>;

// An empty Format marks an input that could not be made: Encoded returns one when no format is
// suggested, and Decode in Cases then drops the case.
struct TWav {
    TBytes Format;  // 18 + cbSize bytes
    TBytes Data;
    const WAVEFORMATEX* Fmt() const { return reinterpret_cast<const WAVEFORMATEX*>(Format.data()); }
};

// The top byte is made unsigned before its shift, since a value of 0x80 or more would not fit a
// signed int there. Bytes 44 AC 00 00 give 0xAC44, which is 44100.
std::uint32_t Le32(const BYTE* P) { return P[0] | P[1] << 8 | P[2] << 16 | static_cast<std::uint32_t>(P[3]) << 24; }

// Walks the RIFF chunks and keeps the format and data ones, in either order. A file that cannot be
// opened reads as empty and fails the size test. On false, Wav may already hold one of the two
// parts.
bool ReadWav(const std::string& Path, TWav& Wav) {
    std::ifstream In(Path, std::ios::binary);
    const TBytes B((std::istreambuf_iterator<char>(In)), {});
    if (B.size() < 12 || std::memcmp(B.data(), "RIFF", 4) != 0 || std::memcmp(B.data() + 8, "WAVE", 4) != 0)
        return false;
    bool Fmt = false, Data = false;
    for (std::size_t P = 12; P + 8 <= B.size();) {
        const std::uint32_t Size = Le32(B.data() + P + 4);
        const std::size_t Body = P + 8;
        // A chunk that claims more than the file holds is cut to what is there: 1000 bytes
        // declared with 600 left gives 600.
        const std::size_t Avail = std::min<std::size_t>(Size, B.size() - Body);
        if (std::memcmp(B.data() + P, "fmt ", 4) == 0 && Avail >= 16) {
            // A 16-byte chunk ends before cbSize, so the buffer is made at least 18 bytes long and
            // zero-filled, for the cast below to cover a whole WAVEFORMATEX.
            Wav.Format.assign(std::max<std::size_t>(Avail, 18), 0);
            std::memcpy(Wav.Format.data(), B.data() + Body, Avail);
            auto* F = reinterpret_cast<WAVEFORMATEX*>(Wav.Format.data());
            if (Avail < 18 || F->wFormatTag == WAVE_FORMAT_PCM) F->cbSize = 0;
            // Extra bytes past cbSize are dropped and missing ones become zero, so Format holds
            // exactly 18 + cbSize bytes. F must not be used after this, as the resize may move the
            // buffer.
            Wav.Format.resize(18 + F->cbSize, 0);
            Fmt = true;
        } else if (std::memcmp(B.data() + P, "data", 4) == 0) {
            Wav.Data.assign(B.begin() + static_cast<std::ptrdiff_t>(Body),
                            B.begin() + static_cast<std::ptrdiff_t>(Body + Avail));
            Data = true;
        }
        // Chunk bodies are padded to an even length, so a Size of 5 moves on by 8 + 5 + 1 = 14
        // bytes. The declared size is used, not Avail, so a cut chunk ends the loop.
        P = Body + Size + (Size & 1);
    }
    return Fmt && Data;
}

WAVEFORMATEX Pcm(unsigned Bits, unsigned Channels, DWORD Rate) {
    WAVEFORMATEX F{};
    F.wFormatTag = WAVE_FORMAT_PCM;
    F.nChannels = static_cast<WORD>(Channels);
    F.nSamplesPerSec = Rate;
    F.wBitsPerSample = static_cast<WORD>(Bits);
    F.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    F.nAvgBytesPerSec = F.nBlockAlign * Rate;
    return F;
}

// An open stream with a prepared header over buffers sized for Chunk source
// bytes; Run pushes a whole stream through it.
class TPump {
public:
    TPump(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, DWORD Flags) {
        Ok = StreamOpen(&S, nullptr, Src, Dst, nullptr, 0, 0, Flags) == MMSYSERR_NOERROR;
        if (!Ok) return;
        const DWORD Block = std::max<WORD>(Src->nBlockAlign, 1);
        const DWORD Tenth = std::max<DWORD>(Src->nAvgBytesPerSec / 10, Block);
        // Rounds a tenth of a second up to whole blocks. With 1625 bytes a second and blocks of
        // 65, Tenth is 162 and Chunk becomes (162 + 64) / 65 * 65 = 195.
        Chunk = (Tenth + Block - 1) / Block * Block;
        // Leaves room for a full Chunk behind as much as Chunk + Block bytes kept back from
        // earlier steps.
        SrcBuf.resize(2 * Chunk + Block);
        DWORD DstBytes = 0;
        Ok = StreamSize(S, static_cast<DWORD>(SrcBuf.size()), &DstBytes, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR;
        DstBuf.resize(std::max<DWORD>(DstBytes, 1));
        H.cbStruct = sizeof H;
        H.pbSrc = SrcBuf.data();
        H.cbSrcLength = static_cast<DWORD>(SrcBuf.size());
        H.pbDst = DstBuf.data();
        H.cbDstLength = DstBytes;
        Ok = Ok && StreamPrepareHeader(S, &H, 0) == MMSYSERR_NOERROR;
    }
    ~TPump() {
        if (!S) return;
        // Run leaves cbSrcLength at its last step's count, so the full length the header was
        // prepared with is put back before it is unprepared.
        H.cbSrcLength = static_cast<DWORD>(SrcBuf.size());
        H.cbDstLength = static_cast<DWORD>(DstBuf.size());
        StreamUnprepareHeader(S, &H, 0);
        StreamClose(S, 0);
    }
    TPump(const TPump&) = delete;
    TPump& operator=(const TPump&) = delete;

    // Converts Data; the output goes to Out when given. Answers the bytes made.
    std::size_t Run(const TBytes& Data, TBytes* Out = nullptr) {
        std::size_t Made = 0;
        DWORD Pending = 0;
        // Converts the Pending bytes at the front of SrcBuf and moves what was not consumed back
        // to the front. Answers bytes made plus bytes consumed, so 0 means no progress or a failed
        // call.
        auto Step = [&](DWORD Flags) {
            H.cbSrcLength = Pending;
            if (StreamConvert(S, &H, Flags) != MMSYSERR_NOERROR) return DWORD{0};
            if (Out) Out->insert(Out->end(), DstBuf.begin(), DstBuf.begin() + H.cbDstLengthUsed);
            Made += H.cbDstLengthUsed;
            std::memmove(SrcBuf.data(), SrcBuf.data() + H.cbSrcLengthUsed, Pending - H.cbSrcLengthUsed);
            Pending -= H.cbSrcLengthUsed;
            return H.cbDstLengthUsed + H.cbSrcLengthUsed;
        };
        for (std::size_t Pos = 0; Pos < Data.size();) {
            const std::size_t N = std::min<std::size_t>({Chunk, Data.size() - Pos, SrcBuf.size() - Pending});
            std::memcpy(SrcBuf.data() + Pending, Data.data() + Pos, N);
            Pending += static_cast<DWORD>(N);
            Pos += N;
            // No progress alone is no reason to stop, since the converter may need more input to
            // complete a block. It ends the loop only when SrcBuf was also full, so that N was 0
            // and Pos could not advance.
            if (Step(ACM_STREAMCONVERTF_BLOCKALIGN) == 0 && N == 0) break;
        }
        // The first flush also hands over the bytes still pending. Flushing repeats until a step
        // neither reads nor writes, and the limit of 1000 keeps a converter that goes on reporting
        // progress from hanging the run.
        for (int I = 0; I < 1000 && Step(ACM_STREAMCONVERTF_END) > 0; ++I) {
        }
        return Made;
    }

    bool Ok = false;

private:
    HACMSTREAM S = nullptr;
    DWORD Chunk = 0;
    TBytes SrcBuf, DstBuf;
    // Holds raw pointers into SrcBuf and DstBuf, so neither may be resized after the constructor.
    ACMSTREAMHEADER H{};
};

TBytes Convert(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const TBytes& Data, DWORD Flags = 0) {
    TBytes Out;
    TPump P(Src, Dst, Flags);
    if (P.Ok) P.Run(Data, &Out);
    return Out;
}

// A deterministic mix of tones and noise, 16-bit interleaved.
TBytes Signal(DWORD Rate, unsigned Channels, double Seconds) {
    const std::size_t Frames = static_cast<std::size_t>(Rate * Seconds);
    TBytes B(Frames * Channels * 2);
    std::mt19937 Gen(7);
    std::normal_distribution<double> Noise(0, 800);
    for (std::size_t I = 0; I < Frames; ++I)
        for (unsigned C = 0; C < Channels; ++C) {
            const double T = static_cast<double>(I) / Rate;
            const double V = 8000 * std::sin(2 * M_PI * (220 + 110 * C) * T) +
                             6000 * std::sin(2 * M_PI * 1750 * T + C) * std::sin(2 * M_PI * 2 * T) + Noise(Gen);
            const auto S = static_cast<std::int16_t>(std::clamp(std::lrint(V), -32768L, 32767L));
            std::memcpy(&B[2 * (I * Channels + C)], &S, 2);
        }
    return B;
}

TWav Encoded(WORD Tag, DWORD Rate, unsigned Channels, double Seconds) {
    const WAVEFORMATEX Src = Pcm(16, Channels, Rate);
    TWav W;
    W.Format.assign(1025, 0);
    auto* F = reinterpret_cast<WAVEFORMATEX*>(W.Format.data());
    // Only the tag is filled in; the flag below tells FormatSuggest to keep it and choose the
    // other fields to suit Src.
    F->wFormatTag = Tag;
    if (FormatSuggest(nullptr, &Src, F, 1025, ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) return {};
    W.Format.resize(18 + F->cbSize);
    W.Data = Convert(&Src, reinterpret_cast<const WAVEFORMATEX*>(W.Format.data()), Signal(Rate, Channels, Seconds));
    return W;
}

TWav FloatWav(DWORD Rate, unsigned Channels, double Seconds) {
    const TBytes S = Signal(Rate, Channels, Seconds);
    TWav W;
    WAVEFORMATEX F = Pcm(32, Channels, Rate);
    F.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    W.Format.assign(reinterpret_cast<const BYTE*>(&F), reinterpret_cast<const BYTE*>(&F) + sizeof F);
    W.Data.resize(S.size() * 2);
    for (std::size_t I = 0; I < S.size() / 2; ++I) {
        std::int16_t V;
        std::memcpy(&V, &S[2 * I], 2);
        // Scales to the range from -1 to just under 1: -32768 gives -1.0 and 16384 gives 0.5.
        const float X = V / 32768.0f;
        std::memcpy(&W.Data[4 * I], &X, 4);
    }
    return W;
}

TWav PcmWav(DWORD Rate, unsigned Channels, double Seconds) {
    TWav W;
    const WAVEFORMATEX F = Pcm(16, Channels, Rate);
    W.Format.assign(reinterpret_cast<const BYTE*>(&F), reinterpret_cast<const BYTE*>(&F) + sizeof F);
    W.Data = Signal(Rate, Channels, Seconds);
    return W;
}

struct TCase {
    std::string Name;
    TWav Input;
    WAVEFORMATEX Dst;
    DWORD Flags;
};

// Decodes of each codec to its suggested PCM; the resampler on 16-bit PCM.
std::vector<TCase> Cases() {
    const char* Dir = std::getenv("BRISKO_ACM_BENCH_DIR");
    // Fallback is an argument, so the generated input is built even when the file is then used.
    auto Load = [Dir](const char* Name, TWav Fallback) {
        TWav W;
        if (Dir && ReadWav(std::string(Dir) + "/" + Name + ".wav", W)) return W;
        if (Dir) std::fprintf(stderr, "%s/%s.wav unreadable; using a generated input\n", Dir, Name);
        return Fallback;
    };
    const double Seconds = 20;
    std::vector<TCase> C;
    auto Decode = [&](const char* Name, TWav W) {
        if (W.Format.empty()) return;
        WAVEFORMATEX Dst{};
        Dst.wFormatTag = WAVE_FORMAT_PCM;
        if (FormatSuggest(nullptr, W.Fmt(), &Dst, sizeof Dst, ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) {
            std::fprintf(stderr, "%s: no PCM suggestion\n", Name);
            return;
        }
        C.push_back({std::string("decode/") + Name, std::move(W), Dst, 0});
    };
    Decode("alaw", Load("alaw", Encoded(WAVE_FORMAT_ALAW, 44100, 2, Seconds)));
    Decode("mulaw", Load("mulaw", Encoded(WAVE_FORMAT_MULAW, 44100, 2, Seconds)));
    Decode("ima", Load("ima", Encoded(WAVE_FORMAT_IMA_ADPCM, 44100, 2, Seconds)));
    Decode("msadpcm", Load("msadpcm", Encoded(WAVE_FORMAT_ADPCM, 44100, 2, Seconds)));
    Decode("gsm", Load("gsm", Encoded(WAVE_FORMAT_GSM610, 8000, 1, Seconds)));
    TWav Mp3;
    ReadWav(std::string(BRISKO_SOURCE_DIR) + "/tests/convert/data/mp3-22050-mono.wav", Mp3);
    Decode("mp3", Load("mp3", Mp3));
    Decode("float", Load("float", FloatWav(44100, 2, Seconds)));
    const TWav Pcm44 = Load("pcm44", PcmWav(44100, 2, Seconds));
    // Only the fixed header is copied, so cbSize is cleared below to match. For 16-bit stereo the
    // new byte rate is 48000 * 4 = 192000.
    WAVEFORMATEX To48 = *Pcm44.Fmt();
    To48.nSamplesPerSec = 48000;
    To48.nAvgBytesPerSec = 48000u * To48.nBlockAlign;
    To48.cbSize = 0;
    C.push_back({"resample/hq", Pcm44, To48, ACM_STREAMOPENF_NONREALTIME});
    C.push_back({"resample/quick", Pcm44, To48, 0});
    return C;
}

// Each iteration opens a new stream, so no stream state carries over, and the time measured
// includes opening, buffer allocation and closing.
void BM_Convert(benchmark::State& State, const TCase* C) {
    const WAVEFORMATEX* Src = C->Input.Fmt();
    std::size_t Made = 0;
    for (auto _ : State) {
        TPump P(Src, &C->Dst, C->Flags);
        if (!P.Ok) {
            State.SkipWithError("stream open failed");
            return;
        }
        Made = P.Run(C->Input.Data);
        benchmark::DoNotOptimize(Made);
    }
    // Seconds of audio: the PCM made, at the destination's byte rate.
    const double Seconds = double(Made) / C->Dst.nAvgBytesPerSec;
    // The rate counter multiplies by the iterations and divides by the elapsed time: 20 s of audio
    // made 10 times in 0.5 s gives 400.
    State.counters["audio_rate"] = benchmark::Counter(Seconds, benchmark::Counter::kIsIterationInvariantRate);
    State.counters["audio_s"] = Seconds;
    State.SetLabel(std::to_string(Src->nSamplesPerSec) + " Hz x" + std::to_string(Src->nChannels));
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks keep pointers to these elements, so the vector must stay alive and unchanged
    // until the run ends.
    static const std::vector<TCase> All = Cases();
    for (const TCase& C : All)
        benchmark::RegisterBenchmark(C.Name.c_str(), BM_Convert, &C)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
