// TMMPCMConverter: its settings, the target rule and decoding through the real codec manager.
#include <gtest/gtest.h>

#include <cstring>

#include "ConvertTestSupport.h"
#include "convert/MMACMCvt.h"
#include "platform/framework/Reader.h"

namespace {

using PcmChain = TConverterChain<TMMPCMConverter>;

// The ASSERT returns from this helper alone, so the calling test carries on after a null format.
// The two size fields are worked out from the arguments: 16 bits, 2 channels and 44100 Hz must
// give 4 bytes per block and 176400 bytes per second.
void ExpectPcm(const WAVEFORMATEX* F, int Bits, int Channels, int Rate, const std::string& Where) {
    ASSERT_NE(F, nullptr) << Where;
    EXPECT_EQ(F->wFormatTag, WAVE_FORMAT_PCM) << Where << ": " << FormatText(F);
    EXPECT_EQ(F->wBitsPerSample, Bits) << Where << ": " << FormatText(F);
    EXPECT_EQ(F->nChannels, Channels) << Where << ": " << FormatText(F);
    EXPECT_EQ(F->nSamplesPerSec, static_cast<DWORD>(Rate)) << Where << ": " << FormatText(F);
    EXPECT_EQ(F->nBlockAlign, Channels * Bits / 8) << Where;
    EXPECT_EQ(F->nAvgBytesPerSec, static_cast<DWORD>(Channels * Bits / 8 * Rate)) << Where;
    EXPECT_EQ(F->cbSize, 0) << Where;
}

class PCMConverter : public ::testing::Test {
protected:
    // Runs before each test and so also undoes UseNoACM, which some tests call without switching
    // back. A failed ASSERT here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath(); }
};

TEST_F(PCMConverter, StartsWithItsDefaultsAndPublishesItsProperties) {
    TMMPCMConverter cvt(nullptr);
    EXPECT_TRUE(cvt.GetAutoConvert());
    EXPECT_EQ(cvt.GetSampleRate(), 11025);
    EXPECT_EQ(cvt.GetBitLength(), b8Bit);
    EXPECT_EQ(cvt.GetMode(), mMono);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_TRUE(cvt.GetRequired() == (TMMRequiredParams{rpBits, rpChannels, rpSampleRate}));
    EXPECT_EQ(cvt.GetQuality(), cqLow);
    // Every stored value reaches its field through the published table.
    ReadComponentText(cvt,
                      "object Cvt: TMMPCMConverter\n  Quality = cqHigh\n  AutoConvert = False\n"
                      "  SampleRate = 22050\n  BitLength = b16Bit\n  Mode = mStereo\n  Required = [rpChannels]\nend");
    EXPECT_EQ(cvt.GetQuality(), cqHigh);
    EXPECT_FALSE(cvt.GetAutoConvert());
    EXPECT_EQ(cvt.GetSampleRate(), 22050);
    EXPECT_EQ(cvt.GetBitLength(), b16Bit);
    EXPECT_EQ(cvt.GetMode(), mStereo);
    EXPECT_TRUE(cvt.GetRequired() == TMMRequiredParams{rpChannels});
    ReadComponentText(cvt, "object Cvt: TMMPCMConverter\n  Required = [rpBits, rpChannels, rpSampleRate]\nend");
    const TPropInfo* req = GetPropInfo(cvt, "Required");
    // The kind is settled before std::get, which throws when the value holds another type.
    ASSERT_EQ(req->Kind, TPropKind::pkSet);
    EXPECT_EQ(std::get<TSetValue>(req->Get(cvt)), (TSetValue{"rpBits", "rpChannels", "rpSampleRate"}));
    req->Set(cvt, TPropValue(TSetValue{"rpSampleRate"}));
    EXPECT_TRUE(cvt.GetRequired() == TMMRequiredParams{rpSampleRate});
}

TEST_F(PCMConverter, SampleRateIsKeptWithin8000And88200) {
    PcmChain c;
    c.Source.SetContent(PcmFormat(16, 2, 44100), std::vector<BYTE>(100));
    struct Case {
        std::int32_t Write, Stored;
    };
    // The order of the cases matters. 44100 comes before 88200 so that the last write is a real
    // change, and the loop ends with 88200 stored, which the checks below start from.
    for (const Case& k : {Case{7999, 8000}, Case{100000, 88200}, Case{44100, 44100}, Case{88200, 88200}}) {
        c.Cvt.SetSampleRate(k.Write);
        EXPECT_EQ(c.Cvt.GetSampleRate(), k.Stored) << "wrote " << k.Write;
    }
    // The comparison uses the value written: a too-large value is applied again.
    const int before = c.Sink.FormatChanges;
    c.Cvt.SetSampleRate(88200);
    EXPECT_EQ(c.Sink.FormatChanges, before) << "equal value: nothing";
    // 100000 differs from the stored 88200, so the setter does not stop at its equality test. It
    // clamps to 88200, and the sink sees one more format change although the stored rate stays the
    // same.
    c.Cvt.SetSampleRate(100000);
    EXPECT_EQ(c.Sink.FormatChanges, before + 1) << "clamped to the stored value: applied again";
}

TEST_F(PCMConverter, ModeTwoOrMoreIsIgnored) {
    TMMPCMConverter cvt(nullptr);
    // Stereo is not the default, so a bad write that fell back to mono would show.
    cvt.SetMode(mStereo);
    cvt.SetMode(static_cast<TMMMode>(2));
    EXPECT_EQ(cvt.GetMode(), mStereo);
    // The same guard must hold when the value comes in as a plain integer through the published
    // property.
    GetPropInfo(cvt, "Mode")->Set(cvt, TPropValue(std::int64_t(5)));
    EXPECT_EQ(cvt.GetMode(), mStereo);
}

// One input with the converter's settings, the PCM destination they must lead to, and whether that
// destination counts as different from the input.
struct TargetCase {
    const char* Name;
    bool AutoConvert;
    TMMRequiredParams Required;
    TFormatBytes Input;
    int Bits, Channels, Rate;  // expected destination
    bool Differ;
};

TEST_F(PCMConverter, TheTargetRuleDerivesThePcmDestination) {
    // A correct record would have a block of 4 bytes and 128000 bytes per second. The case that
    // uses this one expects those values in the destination and still no difference, so the target
    // rule recomputes both fields and a mismatch in them alone does not start a conversion.
    TFormatBytes oddAlign = PcmFormat(16, 2, 32000);
    oddAlign.Get()->nBlockAlign = 3;
    oddAlign.Get()->nAvgBytesPerSec = 5;
    // With AutoConvert on, Required has no effect: the IMA case asks for rpBits and still gets 16
    // bits, not the default 8. With it off, the fields named in Required come from the converter's
    // settings (8 bits, mono, 11025 Hz by default) and the rest from the input, so "forced rate
    // only" turns 8-bit mono at 22050 Hz into the same layout at 11025 Hz.
    const TargetCase cases[] = {
        {"PCM input with the defaults",
         true,
         {rpBits, rpChannels, rpSampleRate},
         PcmFormat(16, 2, 44100),
         16,
         2,
         44100,
         false},
        {"IMA input with the defaults", true, {rpBits}, ImaAdpcmFormat(1, 22050, 512), 16, 1, 22050, true},
        {"forced, all required", false, {rpBits, rpChannels, rpSampleRate}, PcmFormat(16, 2, 44100), 8, 1, 11025, true},
        {"forced, nothing required", false, {}, oddAlign, 16, 2, 32000, false},
        {"forced rate only", false, {rpSampleRate}, PcmFormat(8, 1, 22050), 8, 1, 11025, true},
        {"forced bits of an IMA input", false, {rpBits}, ImaAdpcmFormat(2, 44100, 1024), 8, 2, 44100, true},
    };
    for (const TargetCase& k : cases) {
        PcmChain c;
        // The settings go in before the content, because forced values are picked up when the
        // input announces its format.
        c.Cvt.SetAutoConvert(k.AutoConvert);
        c.Cvt.SetRequired(k.Required);
        c.Source.SetContent(k.Input, std::vector<BYTE>(4096));
        ExpectPcm(c.Cvt.GetDstFormat(), k.Bits, k.Channels, k.Rate, k.Name);
        EXPECT_EQ(c.Cvt.GetDiffer(), k.Differ) << k.Name;
        // Reads as "a difference implies that it can convert"; without a difference the answer is
        // left open.
        EXPECT_TRUE(c.Cvt.GetCanConvert() || !k.Differ) << k.Name;
        // The destination is announced when converting, else the input.
        const WAVEFORMATEX* announced = c.Announced();
        ASSERT_NE(announced, nullptr) << k.Name;
        // The 16 bytes compared run from the format tag through the bits per sample and stop
        // before cbSize. For the odd record this means the input's wrong block size and byte rate
        // are passed on as they came.
        if (k.Differ)
            ExpectPcm(announced, k.Bits, k.Channels, k.Rate, k.Name);
        else
            EXPECT_EQ(std::memcmp(announced, k.Input.Get(), 16), 0) << k.Name;
    }
}

TEST_F(PCMConverter, PcmInputPassesThroughUntouched) {
    for (bool codecManager : {true, false}) {
        SCOPED_TRACE(codecManager ? "with the codec manager" : "without the codec manager");
        if (!codecManager) UseNoACM();
        PcmChain c;
        std::vector<BYTE> data(20000);
        // Since 13 is odd, the low byte takes all 256 values before it repeats, so a shift of the
        // data by less than 256 bytes is noticed.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + 1);
        c.Source.SetContent(PcmFormat(16, 2, 48000), data);
        EXPECT_FALSE(c.Cvt.GetDiffer());
        c.OpenAndStart();
        // No conversion chain is built even after opening, which is why this also works without a
        // codec manager.
        EXPECT_EQ(c.Cvt.GetChain(), nullptr);
        EXPECT_TRUE(c.Sink.PullAll(4096) == data);
        // The sink's request size must reach the source unchanged, also for the last read: after
        // four reads of 4096 bytes only 3616 of the 20000 are left.
        for (DWORD r : c.Source.Requested) EXPECT_EQ(r, 4096u);
    }
}

TEST_F(PCMConverter, CompressedInputWithoutACodecManagerRaisesAtOpen) {
    // Replaces the real codec manager bound by SetUp, before the input is set and a destination is
    // derived.
    UseNoACM();
    PcmChain c;
    TFormatBytes ima = ImaAdpcmFormat(1, 22050, 512);
    c.Source.SetContent(ima, std::vector<BYTE>(4096));
    const WAVEFORMATEX zero{};
    ASSERT_NE(c.Cvt.GetDstFormat(), nullptr);
    EXPECT_EQ(std::memcmp(c.Cvt.GetDstFormat(), &zero, sizeof(zero)), 0) << "no suggestion: the zero record";
    ASSERT_NE(c.Announced(), nullptr);
    EXPECT_EQ(c.Announced()->wFormatTag, WAVE_FORMAT_IMA_ADPCM) << "the input format is still announced";
    // Setting the input does not raise; the missing conversion is reported when the chain is
    // opened, and the converter must not be left open afterwards.
    EXPECT_EQ(ErrorOf([&] { c.Sink.NotifyOpen(); }), "Unable to convert to destination format");
    EXPECT_FALSE(c.Cvt.GetCvtOpened());
}

TEST_F(PCMConverter, SetWaveFormatAcceptsOnlySimplePcm) {
    PcmChain c;
    c.Source.SetContent(PcmFormat(16, 2, 44100), std::vector<BYTE>(100));
    TFormatBytes good = PcmFormat(16, 1, 22050);
    c.Cvt.SetWaveFormat(good.Get());
    ASSERT_NE(c.Cvt.GetReqFormat(), nullptr);
    // The bytes are copied, because comparing through the converter's own pointer later could not
    // reveal a change made in place.
    const std::vector<BYTE> req(reinterpret_cast<const BYTE*>(c.Cvt.GetReqFormat()),
                                reinterpret_cast<const BYTE*>(c.Cvt.GetReqFormat()) + sizeof(WAVEFORMATEX));
    const int changes = c.Sink.FormatChanges;
    // Each format breaks one condition: bit depth, channel count, a rate too low, a rate too high,
    // or a tag other than PCM. A refusal must keep the earlier request and announce nothing.
    for (TFormatBytes bad : {PcmFormat(24, 1, 22050), PcmFormat(16, 3, 22050), PcmFormat(16, 1, 3999),
                             PcmFormat(16, 1, 100001), ImaAdpcmFormat(1, 22050, 512)}) {
        EXPECT_EQ(ErrorOf([&] { c.Cvt.SetWaveFormat(bad.Get()); }), "Invalid WaveFormat") << FormatText(bad.Get());
        EXPECT_EQ(std::memcmp(c.Cvt.GetReqFormat(), req.data(), req.size()), 0);
        EXPECT_EQ(c.Sink.FormatChanges, changes);
    }
    // Not checked in design mode.
    c.Cvt.SetState(csDesigning, true);
    TFormatBytes wide = PcmFormat(24, 1, 22050);
    // The same 24-bit format was refused in the loop above, so the design state alone makes the
    // difference.
    c.Cvt.SetWaveFormat(wide.Get());
    EXPECT_EQ(c.Cvt.GetReqFormat()->wBitsPerSample, 24);
}

TEST_F(PCMConverter, AnInvalidDerivedTargetRaisesFromThePropertyWriter) {
    PcmChain c;
    TFormatBytes odd = PcmFormat(16, 1, 8000);
    // Only the tag is changed. Setting this input raises nothing; the error comes from the setter
    // below, which checks the target derived from it.
    odd.Get()->wFormatTag = 0x4242;
    c.Source.SetContent(odd, std::vector<BYTE>(100));
    EXPECT_EQ(ErrorOf([&] { c.Cvt.SetSampleRate(22050); }), "Invalid WaveFormat");
    // A caller that catches the error must expect the property to have its new value already,
    // while no requested format is set.
    EXPECT_EQ(c.Cvt.GetSampleRate(), 22050) << "stored before the check";
    EXPECT_EQ(c.Cvt.GetReqFormat(), nullptr);
}

TEST_F(PCMConverter, ForcedSettingsWaitForTheNextInputFormat) {
    PcmChain c;
    c.Cvt.SetAutoConvert(false);
    c.Source.SetContent(PcmFormat(16, 2, 44100), std::vector<BYTE>(100));
    ExpectPcm(c.Cvt.GetDstFormat(), 8, 1, 11025, "before");
    const int changes = c.Sink.FormatChanges;
    // With an input connected and AutoConvert off, the setter stores the value but neither derives
    // the destination again nor notifies the sink.
    c.Cvt.SetBitLength(b16Bit);
    ExpectPcm(c.Cvt.GetDstFormat(), 8, 1, 11025, "after BitLength");
    EXPECT_EQ(c.Sink.FormatChanges, changes);
    // The format is the same as before, so it is the announcement itself, not a change of format,
    // that applies the waiting setting. Mode and rate stay at their defaults.
    c.Source.SetContent(PcmFormat(16, 2, 44100), std::vector<BYTE>(100));
    ExpectPcm(c.Cvt.GetDstFormat(), 16, 1, 11025, "after the input announced its format");
}

TEST_F(PCMConverter, WithoutInputASettingBecomesTheRequestedFormat) {
    TMMPCMConverter cvt(nullptr);
    cvt.SetBitLength(b16Bit);
    cvt.SetMode(mStereo);
    // The rate was never set, so the default 11025 completes the request.
    ExpectPcm(cvt.GetReqFormat(), 16, 2, 11025, "requested");
    EXPECT_EQ(cvt.GetWaveFormat(), nullptr) << "nothing to announce without a source";
}

// Decodes of the corpus: on the fly between a source and a sink, against one
// decode of the whole data.
struct DecodeCase {
    const char* File;
    WORD Tag;
    // Frames ffmpeg decodes from all the data, short last block included (0: not checked).
    std::size_t Frames = 0;
};

TEST_F(PCMConverter, CompressedFilesDecodeOnTheFlyAsInOneGo) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const DecodeCase cases[] = {
        {"gh-rochars__ima22m.wav", WAVE_FORMAT_IMA_ADPCM},
        {"gh-music-metadata__dvi_adpcm.wav", WAVE_FORMAT_IMA_ADPCM},
        {"gh-tinytag__adpcm.wav", WAVE_FORMAT_ADPCM},
        {"gh-taglib__alaw.wav", WAVE_FORMAT_ALAW},
        {"gh-youpy-go-wav__mulaw.wav", WAVE_FORMAT_MULAW},
        {"gh-tinytag__gsm_6_10.wav", WAVE_FORMAT_GSM610},
        {"gh-music-metadata__gsm610.wav", WAVE_FORMAT_GSM610},
        // ffmpeg's layout: nBlockAlign 576, the data ends 129 bytes into a block.
        {"fixture:mp3-22050-mono.wav", WAVE_FORMAT_MPEGLAYER3, 117 * 576},
    };
    for (const DecodeCase& k : cases) {
        // Both forms of the data are decoded, since the end of the stream takes a different course
        // when the last block is short.
        for (const bool wholeBlocks : {true, false}) {
            SCOPED_TRACE(std::string(k.File) + (wholeBlocks ? ", whole blocks" : ", with a short last block"));
            const std::string name = k.File;
            TWaveData wave;
            // rfind with position 0 tests whether the name starts with the prefix, and substr(8)
            // drops its eight characters.
            ASSERT_TRUE(ReadWaveFile(name.rfind("fixture:", 0) == 0 ? FixtureFile(name.substr(8)) : CorpusFile(name),
                                     wave, wholeBlocks));
            ASSERT_EQ(wave.Format.Get()->wFormatTag, k.Tag);
            PcmChain c;
            c.Source.SetContent(wave.Format, wave.Data);
            ASSERT_TRUE(c.Cvt.GetCanConvert());
            const WAVEFORMATEX* dst = c.Cvt.GetDstFormat();
            // The bit depth is compared with itself, as the codec manager chooses it. Channels and
            // rate must match the compressed input, and the derived size fields must fit the
            // chosen depth.
            ExpectPcm(dst, dst->wBitsPerSample, wave.Format.Get()->nChannels, wave.Format.Get()->nSamplesPerSec,
                      "suggested");
            bool ok = false;
            const std::vector<BYTE> whole = ConvertWhole(wave.Format.Get(), dst, wave.Data, ok);
            ASSERT_TRUE(ok);
            // Two empty results would compare equal below and prove nothing.
            ASSERT_FALSE(whole.empty());
            c.OpenAndStart();
            ASSERT_NE(c.Cvt.GetChain(), nullptr);
            EXPECT_EQ(c.Cvt.GetChain()->StageCount, 1);
            const std::vector<BYTE> out = c.Sink.PullAll(4096);
            EXPECT_EQ(c.Sink.EmptyPromised, 0);
            EXPECT_EQ(out.size(), whole.size());
            EXPECT_TRUE(out == whole);
            // The expected count includes the short last block, so it is checked only when that
            // block is kept. Dividing by the block size turns bytes into frames; the MP3 fixture
            // must give 117 * 576 = 67392.
            if (k.Frames && !wholeBlocks) {
                EXPECT_EQ(out.size() / dst->nBlockAlign, k.Frames);
            }
        }
    }
}

TEST_F(PCMConverter, ForcedLayoutBuildsATwoStageChain) {
    TWaveData ima;
    ASSERT_TRUE(ReadWaveFile(ImaFile(), ima));
    PcmChain c;
    c.Cvt.SetAutoConvert(false);
    c.Cvt.SetBitLength(b16Bit);
    c.Cvt.SetMode(mStereo);
    c.Cvt.SetSampleRate(44100);
    c.Source.SetContent(ima.Format, ima.Data);
    ASSERT_TRUE(c.Cvt.GetCanConvert());
    ExpectPcm(c.Announced(), 16, 2, 44100, "announced");
    c.OpenAndStart();
    ASSERT_NE(c.Cvt.GetChain(), nullptr);
    // One stage decodes IMA to PCM in the input's own layout, and a second changes channels and
    // rate.
    EXPECT_EQ(c.Cvt.GetChain()->StageCount, 2);
    const std::vector<BYTE> out = c.Sink.PullAll(4096);

    // The reference takes the same two steps by hand, through 16-bit mono at 22050 Hz, so that the
    // results can be compared byte for byte.
    TFormatBytes mid = PcmFormat(16, 1, 22050), dst = PcmFormat(16, 2, 44100);
    bool ok = false;
    const std::vector<BYTE> pcm = ConvertWhole(ima.Format.Get(), mid.Get(), ima.Data, ok);
    ASSERT_TRUE(ok);
    const std::vector<BYTE> whole = ConvertWhole(mid.Get(), dst.Get(), pcm, ok);
    ASSERT_TRUE(ok);
    // Twice the channels and twice the rate: 1000 bytes of mono are 500 frames, which become 1000
    // stereo frames of 4 bytes, or 4000 bytes.
    EXPECT_EQ(out.size(), 4 * pcm.size());
    EXPECT_EQ(out.size(), whole.size());
    EXPECT_TRUE(out == whole) << "mean difference " << MeanAbsDiff16(out, whole);
    EXPECT_EQ(c.Sink.EmptyPromised, 0);
}

}  // namespace

namespace {

// The device's format in place of the derived target: announced, converted
// to (a layout SetWaveFormat would refuse: 24 bits at 96 kHz),
// and forgotten when the input announces another format.
TEST_F(PCMConverter, ADeviceFormatIsTheTargetUntilTheInputChanges) {
    PcmChain c;
    // 4410 frames of 4 bytes, a tenth of a second at 44100 Hz.
    std::vector<BYTE> data(4 * 4410);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13);
    c.Source.SetContent(PcmFormat(16, 2, 44100), data);
    EXPECT_FALSE(c.Cvt.GetDiffer());
    const TFormatBytes device = PcmFormat(24, 2, 96000);
    // Must follow SetContent, because an input that announces a new format discards the device
    // format.
    c.Cvt.SetDeviceFormat(device.Get());
    EXPECT_TRUE(c.Cvt.GetDiffer());
    EXPECT_TRUE(c.Cvt.GetCanConvert());
    ExpectPcm(reinterpret_cast<const WAVEFORMATEX*>(c.Sink.LastFormat.data()), 24, 2, 96000, "announced");
    c.OpenAndStart();
    const std::vector<BYTE> out = c.Sink.PullAll(4096);
    // A 24-bit stereo frame takes 6 bytes, and 4410 * 96000 / 44100 gives 9600 frames. The
    // tolerance of 3 frames allows for rounding at the ends of the resampled data.
    EXPECT_NEAR(double(out.size()) / 6, 9600, 3) << "a tenth of a second at 96 kHz";
    c.Sink.NotifyClose();

    c.Source.SetContent(PcmFormat(16, 1, 22050), data);
    EXPECT_EQ(c.Cvt.GetDeviceFormat(), nullptr);
    EXPECT_FALSE(c.Cvt.GetDiffer());
    ExpectPcm(reinterpret_cast<const WAVEFORMATEX*>(c.Sink.LastFormat.data()), 16, 1, 22050, "the new input");
    // No device format: the derived target again.
    c.Cvt.SetDeviceFormat(device.Get());
    // Passing null withdraws the device format without a new input. The derived target equals the
    // PCM input again, so nothing is left to convert.
    c.Cvt.SetDeviceFormat(nullptr);
    EXPECT_FALSE(c.Cvt.GetDiffer());
}

}  // namespace
