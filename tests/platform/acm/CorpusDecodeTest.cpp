// Compressed and float files of the third-party corpus, decoded to 16-bit PCM
// and compared with the independent decodes recorded in its manifest.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/acm/CodecManager.h"
#include "tests/platform/acm/AcmTestSupport.h"
#include "tests/support/CorpusManifest.h"

namespace {

// Files where a decode in the manifest is not the reference: what they differ in.
const std::map<std::string, std::string> Exceptions = {
    {"gh-jstrait-unsupported__extensible_container_size_bigger_than_sample_size.wav",
     "ffmpeg reads 24 valid bits in a 32-bit container as right-justified; the samples are left-justified"},
    {"gh-rochars__27bit-8kHz-noBext-mono.wav", "ffmpeg truncates 32-bit samples to 16 bits; we round"},
    {"gh-hound__nonstandard-02.wav",
     "wValidBitsPerSample 0: the samples of waveformatextensible-32bit-48kHz-stereo.wav, decoded as sox does there"},
    {"gh-hound__waveformatextensible-24bit-4byte-48kHz-stereo.wav",
     "24 valid bits stored right-justified in 32-bit containers, read left-justified as the format defines"},
};

// Chooses the rows that can be compared: not plain PCM (tag 0x0001), expected to play, and with a
// reference digest of 32 hex digits. The byte count must be present because the test turns it into
// a number, and std::stoul throws on an empty string.
bool Decodable(const TManifestRow& R) {
    return R.at("format_tag") != "0x0001" && R.at("expected") == "plays" && R.at("decoded_md5").size() == 32 &&
           !R.at("delivered_bytes").empty();
}

}  // namespace

TEST(CorpusDecode, CompressedFilesDecodeLikeTheIndependentDecoders) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const auto Rows = ReadManifest();
    if (Rows.empty()) GTEST_SKIP() << "corpus manifest not found";
    int Checked = 0;
    for (const TManifestRow& R : Rows) {
        if (!Decodable(R)) continue;
        SCOPED_TRACE(R.at("file"));
        const std::string Path = CorpusFile(R.at("file"));
        TWavFile Wav;
        // A fatal check inside the loop ends the whole test, so files after an unreadable one are
        // not tried.
        ASSERT_TRUE(ReadWavFile(Path, Wav));
        // The audio is cut from the raw file at the manifest's offset and length, not taken from
        // the wave reader's own data. The decoder thus gets the very bytes that the manifest
        // describes, and the reader supplies just the format record.
        const std::vector<BYTE> File = ReadFileBytes(Path);
        const std::size_t Offset = std::stoul(R.at("data_offset"));
        const std::size_t Bytes = std::stoul(R.at("delivered_bytes"));
        // The range must be checked before the iterators are formed, as going past the end of the
        // vector is undefined.
        ASSERT_LE(Offset + Bytes, File.size());
        const std::vector<BYTE> Data(File.begin() + static_cast<std::ptrdiff_t>(Offset),
                                     File.begin() + static_cast<std::ptrdiff_t>(Offset + Bytes));
        const WAVEFORMATEX* Src = Wav.Fmt();
        WAVEFORMATEX Suggested{};
        Suggested.wFormatTag = WAVE_FORMAT_PCM;
        ASSERT_EQ(acmcore::FormatSuggest(nullptr, Src, &Suggested, sizeof Suggested, ACM_FORMATSUGGESTF_WFORMATTAG),
                  MMSYSERR_NOERROR);
        // More channels than a device takes come as the stereo mix.
        EXPECT_EQ(Suggested.nChannels, Src->nChannels > 8 ? 2 : Src->nChannels);
        EXPECT_EQ(Suggested.nSamplesPerSec, Src->nSamplesPerSec);
        // Decodes to 16 bits with the source's own channel count, not to the suggested format. The
        // suggestion may be a stereo mix or have wider samples, and neither would match a digest
        // taken over 16-bit samples of all channels.
        const WAVEFORMATEX Pcm16 = PcmFormat(16, Src->nChannels, Src->nSamplesPerSec);
        const std::vector<BYTE> Out = ConvertAll(Src, &Pcm16, Data);
        const std::size_t Frames = Out.size() / Pcm16.nBlockAlign;
        const std::string Md5 = Md5Hex(Out);
        const double OutRms = Rms(AsS16(Out));
        // The manifest holds text, so the frame count is compared as a string. Files listed in
        // Exceptions have to pass this check too; they are excused from the digest alone.
        EXPECT_EQ(std::to_string(Frames), R.at("decoded_frames"));
        const auto Exception = Exceptions.find(R.at("file"));
        if (Exception != Exceptions.end()) {
            std::printf("%s: not compared with ffmpeg: %s\n", R.at("file").c_str(), Exception->second.c_str());
        } else {
            // The same bytes as ffmpeg's or sox's decode.
            EXPECT_TRUE(Md5 == R.at("decoded_md5") || Md5 == R.at("decoded2_md5"))
                << "md5 " << Md5 << ", ffmpeg " << R.at("decoded_md5") << ", sox " << R.at("decoded2_md5") << "; rms "
                << OutRms << ", ffmpeg " << R.at("decoded_rms");
        }
        ++Checked;
    }
    // Guards against an empty pass: if the manifest's columns changed so that Decodable turned
    // most rows away, the loop would check next to nothing and still succeed.
    EXPECT_GT(Checked, 20);
}

// Takes in rows without a reference digest as well, and converts to the format the manager itself
// suggests. What is tested is that the suggestion can be opened and the data runs through without
// an error, not the sample values.
TEST(CorpusDecode, EveryPlayableCompressedFileGetsAPcmSuggestionAndDecodes) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const auto Rows = ReadManifest();
    if (Rows.empty()) GTEST_SKIP() << "corpus manifest not found";
    for (const TManifestRow& R : Rows) {
        // The same conditions as Decodable apart from the digest.
        if (R.at("format_tag") == "0x0001" || R.at("expected") != "plays" || R.at("delivered_bytes").empty()) continue;
        SCOPED_TRACE(R.at("file"));
        const std::string Path = CorpusFile(R.at("file"));
        TWavFile Wav;
        ASSERT_TRUE(ReadWavFile(Path, Wav));
        const std::vector<BYTE> File = ReadFileBytes(Path);
        const std::size_t Offset = std::stoul(R.at("data_offset"));
        const std::size_t Bytes = std::stoul(R.at("delivered_bytes"));
        ASSERT_LE(Offset + Bytes, File.size());
        const WAVEFORMATEX Pcm = SuggestPcm(Wav.Fmt());
        EXPECT_EQ(Pcm.wFormatTag, WAVE_FORMAT_PCM);
        // Up to 8 channels are kept as they are; a source with more, say 10, must be offered as 2.
        EXPECT_EQ(Pcm.nChannels, Wav.Fmt()->nChannels > 8 ? 2 : Wav.Fmt()->nChannels);
        EXPECT_EQ(Pcm.nSamplesPerSec, Wav.Fmt()->nSamplesPerSec);
        const std::vector<BYTE> Out =
            ConvertAll(Wav.Fmt(), &Pcm,
                       std::vector<BYTE>(File.begin() + static_cast<std::ptrdiff_t>(Offset),
                                         File.begin() + static_cast<std::ptrdiff_t>(Offset + Bytes)));
        // With no reference at hand, the output is held to whole frames: a remainder would mean
        // that a step had delivered part of a frame.
        EXPECT_EQ(Out.size() % Pcm.nBlockAlign, 0u);
    }
}
