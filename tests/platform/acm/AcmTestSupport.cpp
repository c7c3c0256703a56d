/*
 * Supplies codec tests with signals, formats, WAV files and error measures. Generated samples
 * become bytes, pass through a conversion stream to an encoded format and back, and are then
 * compared with the originals. The codec calls go straight to acmcore and report failures as gtest
 * expectations, so those helpers belong inside a running test. Samples are 16-bit and interleaved
 * by channel.
 */
#include "tests/platform/acm/AcmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/acm/CodecManager.h"

namespace fs = std::filesystem;

namespace {

// RIFF sizes are stored low byte first: 0x01020304 is appended as 04 03 02 01.
void PutLe32(std::vector<BYTE>& V, std::uint32_t X) {
    for (int I = 0; I < 4; ++I) V.push_back(static_cast<BYTE>(X >> (8 * I)));
}

}  // namespace

std::vector<std::int16_t> ReadS16(const fs::path& Path) { return AsS16(ReadFileBytes(Path)); }

void WriteWav(const fs::path& Path, const WAVEFORMATEX& Format, const std::vector<BYTE>& Data) {
    // For PCM cbSize is ignored and 18 bytes are written. For other tags the cbSize extra bytes
    // are read from directly behind the struct, so Format must be the head of a larger buffer,
    // such as the one EncodedFormat returns.
    const std::size_t FmtBytes = 18 + (Format.wFormatTag == WAVE_FORMAT_PCM ? 0 : Format.cbSize);
    std::vector<BYTE> B = {'R', 'I', 'F', 'F'};
    // Counts everything after this field: "WAVE", two chunk headers, the format and the data. 100
    // bytes of PCM give 4 + 8 + 18 + 8 + 100 = 138.
    PutLe32(B, static_cast<std::uint32_t>(4 + 8 + FmtBytes + 8 + Data.size()));
    B.insert(B.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe32(B, static_cast<std::uint32_t>(FmtBytes));
    const auto* F = reinterpret_cast<const BYTE*>(&Format);
    B.insert(B.end(), F, F + FmtBytes);
    B.insert(B.end(), {'d', 'a', 't', 'a'});
    PutLe32(B, static_cast<std::uint32_t>(Data.size()));
    B.insert(B.end(), Data.begin(), Data.end());
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), B.size());
}

bool HaveTool(const std::string& Name) { return RunCommand("command -v " + Name); }

bool RunCommand(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }

TTempDir::TTempDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char Template[] = "/tmp/brisko-acm-XXXXXX";
    const char* D = mkdtemp(Template);
    FPath = D ? D : "/tmp";
}

TTempDir::~TTempDir() {
    std::error_code E;
    // The shared fallback directory must not be deleted. The error code overload reports a failed
    // removal without throwing from the destructor.
    if (FPath != "/tmp") fs::remove_all(FPath, E);
}

WAVEFORMATEX PcmFormat(unsigned Bits, unsigned Channels, DWORD Rate) {
    WAVEFORMATEX F{};
    F.wFormatTag = WAVE_FORMAT_PCM;
    F.nChannels = static_cast<WORD>(Channels);
    F.nSamplesPerSec = Rate;
    F.wBitsPerSample = static_cast<WORD>(Bits);
    // Sample sizes are rounded up to whole bytes: 12 bits take 2 bytes, and 24-bit stereo gives a
    // block align of 6.
    F.nBlockAlign = static_cast<WORD>(Channels * ((Bits + 7) / 8));
    F.nAvgBytesPerSec = F.nBlockAlign * Rate;
    return F;
}

// Feeds Data to one stream in pieces whose sizes cycle through Chunks, then drains it. Chunks must
// not be empty, and for non-empty Data it needs a nonzero entry or the feeding loop never
// advances.
std::vector<BYTE> ConvertAll(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const std::vector<BYTE>& Data,
                             const std::vector<DWORD>& Chunks, DWORD Flags) {
    std::vector<BYTE> Out;
    HACMSTREAM S = nullptr;
    MMRESULT R = acmcore::StreamOpen(&S, nullptr, Src, Dst, nullptr, 0, 0, Flags);
    EXPECT_EQ(R, MMSYSERR_NOERROR) << "stream open";
    if (R) return Out;
    const DWORD Most = *std::max_element(Chunks.begin(), Chunks.end());
    // Leaves room for an unconverted rest plus the next chunk: with chunks of up to 100 bytes and
    // 512-byte blocks this is 2048.
    const DWORD SrcCap = 4 * std::max<DWORD>(Most, Src->nBlockAlign);
    DWORD DstCap = 0;
    R = acmcore::StreamSize(S, SrcCap, &DstCap, ACM_STREAMSIZEF_SOURCE);
    EXPECT_EQ(R, MMSYSERR_NOERROR) << "stream size";
    std::vector<BYTE> SrcBuf(SrcCap), DstBuf(std::max<DWORD>(DstCap, 1));
    ACMSTREAMHEADER H{};
    H.cbStruct = sizeof H;
    H.pbSrc = SrcBuf.data();
    H.cbSrcLength = SrcCap;
    H.pbDst = DstBuf.data();
    H.cbDstLength = DstCap;
    EXPECT_EQ(acmcore::StreamPrepareHeader(S, &H, 0), MMSYSERR_NOERROR);
    EXPECT_TRUE(H.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);

    std::vector<BYTE> Pending;
    // Reuses the one prepared header and changes only its source length. Bytes the codec did not
    // take stay at the front of Pending for the next call.
    auto Step = [&](DWORD Flag) {
        std::copy(Pending.begin(), Pending.end(), SrcBuf.begin());
        H.cbSrcLength = static_cast<DWORD>(Pending.size());
        const MMRESULT C = acmcore::StreamConvert(S, &H, Flag);
        EXPECT_EQ(C, MMSYSERR_NOERROR) << "convert";
        EXPECT_TRUE(H.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        EXPECT_LE(H.cbSrcLengthUsed, H.cbSrcLength);
        EXPECT_LE(H.cbDstLengthUsed, H.cbDstLength);
        Out.insert(Out.end(), DstBuf.begin(), DstBuf.begin() + H.cbDstLengthUsed);
        Pending.erase(Pending.begin(), Pending.begin() + H.cbSrcLengthUsed);
        return H.cbDstLengthUsed;
    };
    std::size_t Pos = 0;
    for (std::size_t I = 0; Pos < Data.size(); ++I) {
        const std::size_t N = std::min<std::size_t>(Chunks[I % Chunks.size()], Data.size() - Pos);
        EXPECT_LE(Pending.size() + N, SrcCap);
        Pending.insert(Pending.end(), Data.begin() + static_cast<std::ptrdiff_t>(Pos),
                       Data.begin() + static_cast<std::ptrdiff_t>(Pos + N));
        Pos += N;
        // Only whole blocks are converted here. With 512-byte blocks and chunks of 300, the first
        // call takes nothing, and the second takes 512 of 600 and leaves 88.
        Step(ACM_STREAMCONVERTF_BLOCKALIGN);
    }
    // The end flag is repeated until a call yields no output and no input is left. The limit keeps
    // a codec that goes on producing from hanging the test.
    for (int I = 0; I < 1000; ++I)
        if (Step(ACM_STREAMCONVERTF_END) == 0 && Pending.empty()) break;
    EXPECT_TRUE(Pending.empty()) << Pending.size() << " bytes never taken";
    // The header must be unprepared with the lengths it was prepared with, and Step has changed
    // the source length.
    H.cbSrcLength = SrcCap;
    H.cbDstLength = DstCap;
    EXPECT_EQ(acmcore::StreamUnprepareHeader(S, &H, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmcore::StreamClose(S, 0), MMSYSERR_NOERROR);
    return Out;
}

WAVEFORMATEX SuggestPcm(const WAVEFORMATEX* Src) {
    WAVEFORMATEX Dst{};
    Dst.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(acmcore::FormatSuggest(nullptr, Src, &Dst, sizeof Dst, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
    return Dst;
}

std::vector<BYTE> EncodedFormat(const WAVEFORMATEX& Pcm, WORD Tag) {
    // The buffer is oversized because a suggested format may carry extra bytes behind the struct;
    // afterwards it is cut to 18 + cbSize.
    std::vector<BYTE> F(1025, 0);
    auto* W = reinterpret_cast<WAVEFORMATEX*>(F.data());
    W->wFormatTag = Tag;
    EXPECT_EQ(acmcore::FormatSuggest(nullptr, &Pcm, W, static_cast<DWORD>(F.size()), ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_NOERROR);
    F.resize(18 + W->cbSize);
    return F;
}

std::vector<std::int16_t> AsS16(const std::vector<BYTE>& Bytes) {
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<std::int16_t> S(Bytes.size() / 2);
    if (!S.empty()) std::memcpy(S.data(), Bytes.data(), S.size() * 2);
    return S;
}

std::vector<BYTE> AsBytes(const std::vector<std::int16_t>& Samples) {
    std::vector<BYTE> B(Samples.size() * 2);
    if (!B.empty()) std::memcpy(B.data(), Samples.data(), B.size());
    return B;
}

std::vector<std::int16_t> Sine(double Freq, double Rate, std::size_t Frames, unsigned Channels, double Peak) {
    std::vector<std::int16_t> S(Frames * Channels);
    for (std::size_t I = 0; I < Frames; ++I)
        for (unsigned C = 0; C < Channels; ++C)
            S[I * Channels + C] =
                static_cast<std::int16_t>(std::lrint(Peak * std::sin(2 * M_PI * Freq * static_cast<double>(I) / Rate)));
    return S;
}

std::vector<std::int16_t> TestSignal(double Rate, std::size_t Frames, unsigned Channels) {
    std::vector<std::int16_t> S(Frames * Channels);
    // The fixed seed makes the noise repeat from run to run, so measured errors stay comparable.
    std::mt19937 Gen(12345);
    std::normal_distribution<double> Noise(0, 600);
    for (std::size_t I = 0; I < Frames; ++I) {
        const double T = static_cast<double>(I) / Rate;
        for (unsigned C = 0; C < Channels; ++C) {
            // The channels differ, so swapped or merged ones show up: the first tone is 330 Hz on
            // channel 0 and 440 Hz on channel 1, and the second, swelling three times a second in
            // each polarity, is shifted in phase.
            const double V = 9000 * std::sin(2 * M_PI * (330 + 110 * C) * T) +
                             5000 * std::sin(2 * M_PI * 1250 * T + C) * std::sin(2 * M_PI * 3 * T) + Noise(Gen);
            // The noise has no upper bound, so the sum is limited before the cast.
            S[I * Channels + C] = static_cast<std::int16_t>(std::clamp(std::lrint(V), -32768L, 32767L));
        }
    }
    return S;
}

double SnrDb(const std::vector<std::int16_t>& Original, const std::vector<std::int16_t>& Decoded) {
    const std::size_t N = std::min(Original.size(), Decoded.size());
    double Sig = 0, Err = 0;
    for (std::size_t I = 0; I < N; ++I) {
        Sig += double(Original[I]) * Original[I];
        const double D = double(Original[I]) - Decoded[I];
        Err += D * D;
    }
    // Identical signals would divide by zero and report 200 instead. An error of a tenth of the
    // amplitude gives 20 dB.
    return Err == 0 ? 200.0 : 10 * std::log10(Sig / Err);
}

int MaxAbsDiff(const std::vector<std::int16_t>& A, const std::vector<std::int16_t>& B) {
    int M = 0;
    // The subtraction is done in int, so even 32767 - (-32768) = 65535 does not overflow.
    for (std::size_t I = 0; I < std::min(A.size(), B.size()); ++I) M = std::max(M, std::abs(A[I] - B[I]));
    return M;
}

double Rms(const std::vector<std::int16_t>& X) {
    double S = 0;
    for (const std::int16_t V : X) S += double(V) * V;
    // Scaled so that full scale is 1: a constant 16384 gives 0.5.
    return X.empty() ? 0 : std::sqrt(S / static_cast<double>(X.size())) / 32768.0;
}
