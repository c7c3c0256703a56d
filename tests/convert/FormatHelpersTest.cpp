// Format comparison, PCM suggestion and conversion-path search.
#include <gtest/gtest.h>

#include <cstring>

#include "ConvertTestSupport.h"
#include "convert/MMACMSup.h"

namespace {

// Each test starts with the real codec manager bound, even after one that ended with none. Spy
// does nothing until a test installs it, and its destructor restores the entries even when an
// assertion leaves the test early.
class FormatHelpers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath(); }
    TACMSpy Spy;
};

// Change alters a copy of one format, and Differ is the answer expected of the comparison in
// either order.
struct DifferCase {
    const char* Name;
    void (*Change)(WAVEFORMATEX&);
    bool Differ;
};

// Needs no codec manager, so it stands outside the fixture.
TEST(WaveFormatsDiffer, ComparesTagBitsChannelsAndRateOnly) {
    const DifferCase cases[] = {
        {"equal", [](WAVEFORMATEX&) {}, false},
        {"nBlockAlign", [](WAVEFORMATEX& f) { f.nBlockAlign = 7; }, false},
        {"nAvgBytesPerSec", [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1; }, false},
        {"cbSize", [](WAVEFORMATEX& f) { f.cbSize = 22; }, false},
        {"wFormatTag", [](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_ALAW; }, true},
        {"wBitsPerSample", [](WAVEFORMATEX& f) { f.wBitsPerSample = 8; }, true},
        {"nChannels", [](WAVEFORMATEX& f) { f.nChannels = 1; }, true},
        {"nSamplesPerSec", [](WAVEFORMATEX& f) { f.nSamplesPerSec = 48000; }, true},
    };
    for (const DifferCase& c : cases) {
        TFormatBytes a = PcmFormat(16, 2, 44100), b = PcmFormat(16, 2, 44100);
        // Both records start out equal, so the answer depends on this change alone.
        c.Change(*b.Get());
        EXPECT_EQ(WaveFormatsDiffer(a.Get(), b.Get()), c.Differ) << c.Name;
        EXPECT_EQ(WaveFormatsDiffer(b.Get(), a.Get()), c.Differ) << c.Name;
    }
    TFormatBytes a = PcmFormat(16, 2, 44100);
    // A missing format on either side, or on both, counts as no difference.
    EXPECT_FALSE(WaveFormatsDiffer(a.Get(), nullptr));
    EXPECT_FALSE(WaveFormatsDiffer(nullptr, a.Get()));
    EXPECT_FALSE(WaveFormatsDiffer(nullptr, nullptr));
}

TEST_F(FormatHelpers, SuggestPCMFormatCopiesAPcmSourceWithoutAskingTheCodecManager) {
    TFormatBytes src = PcmFormat(8, 1, 11025);
    src.Get()->cbSize = 7;  // kept as it is
    // An 8-bit mono block is 1 byte, so 3 would be lost if the helper worked the record out again
    // instead of copying it.
    src.Get()->nBlockAlign = 3;
    for (bool present : {true, false}) {
        // The binding changes before Install, because the spy saves the entries that are bound at
        // that moment.
        if (!present) UseNoACM();
        Spy.Install();
        WAVEFORMATEX t;
        // The fill pattern makes a field that the helper leaves unset show up in the comparison.
        std::memset(&t, 0xAB, sizeof(t));
        SuggestPCMFormat(src.Get(), t);
        EXPECT_EQ(std::memcmp(&t, src.Get(), sizeof(t)), 0) << "codec manager present: " << present;
        EXPECT_EQ(Spy.VersionCalls + Spy.SuggestCalls + Spy.OpenCalls, 0);
        // Uninstalled inside the loop, so that the next pass can rebind without the spy's saved
        // entries in the way.
        Spy.Uninstall();
    }
}

TEST_F(FormatHelpers, SuggestPCMFormatDecodesACompressedSourceToPcm) {
    TFormatBytes ima = ImaAdpcmFormat(1, 22050, 512);
    Spy.Install();
    WAVEFORMATEX t{};
    SuggestPCMFormat(ima.Get(), t);
    EXPECT_EQ(t.wFormatTag, WAVE_FORMAT_PCM) << FormatText(&t);
    EXPECT_EQ(t.nChannels, 1);
    EXPECT_EQ(t.nSamplesPerSec, 22050u);
    // The suggested record must agree with itself, whichever sample size the codec manager picks.
    EXPECT_EQ(t.nBlockAlign, t.nChannels * t.wBitsPerSample / 8);
    // Its own query never asks for the non-realtime form.
    ASSERT_EQ(Spy.QueryFlags.size(), 1u);
    EXPECT_EQ(Spy.QueryFlags[0], ACM_STREAMOPENF_QUERY);
}

TEST_F(FormatHelpers, SuggestPCMFormatGivesTheZeroRecordWithoutASuggestion) {
    TFormatBytes ima = ImaAdpcmFormat(1, 22050, 512);
    const WAVEFORMATEX zero{};
    WAVEFORMATEX t;
    // No codec manager: no call at all.
    UseNoACM();
    // Filled first, so that zeros afterwards prove the helper wrote the whole record even without
    // a suggestion.
    std::memset(&t, 0xAB, sizeof(t));
    SuggestPCMFormat(ima.Get(), t);
    EXPECT_EQ(std::memcmp(&t, &zero, sizeof(t)), 0);
    // A format no driver knows.
    ASSERT_TRUE(UseRealACM());
    // A valid PCM record but for its tag, so the tag alone is what keeps a driver from accepting
    // it.
    TFormatBytes odd = PcmFormat(16, 1, 8000);
    odd.Get()->wFormatTag = 0x4242;
    std::memset(&t, 0xAB, sizeof(t));
    SuggestPCMFormat(odd.Get(), t);
    EXPECT_EQ(std::memcmp(&t, &zero, sizeof(t)), 0);
}

TEST_F(FormatHelpers, CanConvertFormatAnswersFalseForMissingFormatsAndMissingCodecManager) {
    TFormatBytes a = PcmFormat(16, 2, 44100), ima = ImaAdpcmFormat(1, 22050, 512);
    EXPECT_FALSE(CanConvertFormat(nullptr, a.Get(), cqLow));
    EXPECT_FALSE(CanConvertFormat(a.Get(), nullptr, cqLow));
    UseNoACM();
    EXPECT_FALSE(CanConvertFormat(ima.Get(), a.Get(), cqLow));
    // Equal formats are refused as well: without a codec manager the answer is false before the
    // formats matter.
    EXPECT_FALSE(CanConvertFormat(a.Get(), a.Get(), cqLow));
}

TEST_F(FormatHelpers, CanConvertFormatOnEqualFormatsOnlyAsksForTheVersion) {
    TFormatBytes a = PcmFormat(16, 2, 44100), b = PcmFormat(16, 2, 44100);
    // Block size is not part of the comparison, so the two still count as equal.
    b.Get()->nBlockAlign = 1;
    Spy.Install();
    EXPECT_TRUE(CanConvertFormat(a.Get(), b.Get(), cqHigh));
    EXPECT_GE(Spy.VersionCalls, 1);
    // The shortcut for equal formats must come before any suggestion or stream query.
    EXPECT_EQ(Spy.SuggestCalls + Spy.OpenCalls, 0);
}

TEST_F(FormatHelpers, CanConvertFormatFindsDirectAndStagedPaths) {
    TFormatBytes ima = ImaAdpcmFormat(1, 22050, 512);
    TFormatBytes pcm22 = PcmFormat(16, 1, 22050), pcm44s = PcmFormat(16, 2, 44100), pcm8 = PcmFormat(8, 2, 11025);
    EXPECT_TRUE(CanConvertFormat(ima.Get(), pcm22.Get(), cqLow));
    // Changes channels and rate as well as the coding, so this is the staged case examined below.
    EXPECT_TRUE(CanConvertFormat(ima.Get(), pcm44s.Get(), cqLow));
    EXPECT_TRUE(CanConvertFormat(pcm44s.Get(), pcm8.Get(), cqLow));
    // A compressed source is first decoded at its own layout when its codec
    // cannot change channels or rate.
    TACMFormatBuffer I;
    // Asks for the first step alone, to see which format the path goes through: 22050 Hz mono PCM,
    // with channels and rate left to a later stage.
    ASSERT_TRUE(FindIntermediateFormat(ima.Get(), pcm44s.Get(), cqLow, I));
    EXPECT_EQ(I.Format()->wFormatTag, WAVE_FORMAT_PCM) << FormatText(I.Format());
    EXPECT_EQ(I.Format()->nChannels, 1);
    EXPECT_EQ(I.Format()->nSamplesPerSec, 22050u);
}

TEST_F(FormatHelpers, QualityHighPutsTheNonRealtimeFlagOnEveryQuery) {
    TFormatBytes ima = ImaAdpcmFormat(1, 22050, 512), pcm44s = PcmFormat(16, 2, 44100);
    for (TMMConvertQuality q : {cqHigh, cqLow}) {
        // A new spy for each quality starts with empty lists. The fixture's own stays uninstalled,
        // as only one may be active.
        TACMSpy spy;
        spy.Install();
        EXPECT_TRUE(CanConvertFormat(ima.Get(), pcm44s.Get(), q));
        // At least two queries, so the flag is checked beyond the direct attempt.
        ASSERT_GE(spy.QueryFlags.size(), 2u);
        // The query flag is 1 and the non-realtime flag 4, so high quality gives 1 + 4 = 5 and low
        // quality 1.
        const DWORD want = q == cqHigh ? 5u : 1u;
        for (DWORD f : spy.QueryFlags) EXPECT_EQ(f, want) << "quality " << int(q);
    }
}

TEST_F(FormatHelpers, PcmSourceWithTheDestinationsLayoutHasNoPathWhenTheDirectQueryFails) {
    // Channels and rate agree and only the sample size differs, so an intermediate at the
    // destination's layout would gain nothing.
    TFormatBytes src = PcmFormat(8, 1, 11025), dst = PcmFormat(16, 1, 11025);
    Spy.Install();
    // Refuses every query, the direct one included.
    Spy.Query = [](const WAVEFORMATEX*, const WAVEFORMATEX*, DWORD) -> MMRESULT { return ACMERR_NOTPOSSIBLE; };
    TACMFormatBuffer I;
    EXPECT_FALSE(FindIntermediateFormat(src.Get(), dst.Get(), cqLow, I));
    EXPECT_FALSE(CanConvertFormat(src.Get(), dst.Get(), cqLow));
    // The search gives up before it asks for a suggestion.
    EXPECT_EQ(Spy.SuggestCalls, 0);
}

TEST_F(FormatHelpers, PcmIntermediateTakesTheOtherSampleSizeWhenTheFirstCandidateFails) {
    // Channels and rate both differ, so an intermediate with the destination's layout is worth
    // trying.
    TFormatBytes src = PcmFormat(16, 1, 11025), dst = PcmFormat(16, 2, 22050);
    Spy.Install();
    std::vector<int> queriedBits;
    // Records the source side of each query, which is the candidate being tried as input to the
    // last step, and refuses it.
    Spy.Query = [&](const WAVEFORMATEX* s, const WAVEFORMATEX*, DWORD) -> MMRESULT {
        queriedBits.push_back(s->wBitsPerSample);
        return ACMERR_NOTPOSSIBLE;
    };
    TACMFormatBuffer I;
    ASSERT_TRUE(FindIntermediateFormat(src.Get(), dst.Get(), cqLow, I));
    EXPECT_EQ(I.Format()->nChannels, 2);
    EXPECT_EQ(I.Format()->nSamplesPerSec, 22050u);
    // The codec manager's first candidate keeps 16 bits; the second is the other size.
    ASSERT_EQ(queriedBits.size(), 1u);
    // The trace is: the 16-bit candidate is queried and refused, then the 8-bit one is taken
    // without a query of its own, which is why a single entry is expected.
    EXPECT_EQ(queriedBits[0], 16);
    EXPECT_EQ(I.Format()->wBitsPerSample, 8) << FormatText(I.Format());
}

// A codec manager whose suggestions never take the destination's rate: every
// step finds another intermediate format.
void MakeSuggestionsDiverge(TACMSpy& Spy, const WAVEFORMATEX* Final) {
    // Each answer is derived from the source it is given, so a search that feeds one back as the
    // next source gets a new format every time.
    Spy.Suggest = [](const WAVEFORMATEX* Src, WAVEFORMATEX* Dst, DWORD, DWORD) -> MMRESULT {
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = Src->nChannels;
        // From 8000 Hz the steps go 8001, 8002 and so on, far from 44100 within the stage limit.
        f.nSamplesPerSec = Src->nSamplesPerSec + 1;
        f.wBitsPerSample = 16;
        f.nBlockAlign = static_cast<WORD>(2 * f.nChannels);
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        *Dst = f;
        return MMSYSERR_NOERROR;
    };
    // Refuses only conversions into Final and accepts all others, so a next step is always open
    // but the goal is never reached. Final is held by pointer and must outlive the hook.
    Spy.Query = [Final](const WAVEFORMATEX*, const WAVEFORMATEX* Dst, DWORD) -> MMRESULT {
        return WaveFormatsDiffer(Dst, Final) ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
    };
}

TEST_F(FormatHelpers, ThePathSearchStopsAtTheStageLimit) {
    // The destination also differs in channels, which the suggestions never change.
    TFormatBytes src = PcmFormat(16, 1, 8000), dst = PcmFormat(16, 2, 44100);
    Spy.Install();
    MakeSuggestionsDiverge(Spy, dst.Get());
    EXPECT_FALSE(CanConvertFormat(src.Get(), dst.Get(), cqLow));
    // The bound allows two suggestion calls for each stage.
    EXPECT_LE(Spy.SuggestCalls, 2 * ACMMaxStages);
    // The chain builder stops at the same bound and releases what it built.
    Spy.SuggestCalls = 0;
    // Only queries and suggestions are hooked, so the streams opened here are real and have to be
    // closed again.
    TACMChain* chain = OpenACMChain(src.Get(), dst.Get(), nullptr, 8192, cqLow);
    EXPECT_EQ(chain, nullptr);
    // Null when the expectation above holds; otherwise this releases the chain that was built.
    CloseACMChain(chain);
    EXPECT_LE(Spy.SuggestCalls, 2 * ACMMaxStages);
    // Every real open must be matched by a close, although the caller got no chain to release.
    EXPECT_EQ(Spy.OpenStreams(), 0);
}

// A retag is found exactly where the codec's conversion gives the bytes back
// as they are.
TEST_F(FormatHelpers, SameSampleBytesHoldsWhereTheConversionIsACopy) {
    const GUID zero{};
    struct Case {
        const char* Name;
        TFormatBytes Src, Dst;
        bool Same;
    } cases[] = {
        {"extensible s32 to PCM 32", ExtensibleFormat(32, 32, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(32, 8, 96000), true},
        {"20 valid bits in 24", ExtensibleFormat(24, 20, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(24, 8, 96000), true},
        {"extensible float to PCM 32", ExtensibleFormat(32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         PcmFormat(32, 8, 96000), false},
        {"to fewer bytes", ExtensibleFormat(32, 32, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(16, 8, 96000), false},
        {"to another rate", ExtensibleFormat(32, 32, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(32, 8, 48000), false},
        {"to fewer channels", ExtensibleFormat(16, 16, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(16, 2, 96000), false},
        {"a sub-format of zeros", ExtensibleFormat(16, 16, zero), PcmFormat(16, 8, 96000), false},
    };
    // 6144 bytes: 256 frames of 8 three-byte samples or 192 of 8 four-byte ones, so neither size
    // leaves a partial frame.
    std::vector<BYTE> data(8 * 3 * 4 * 64);  // whole frames of 3 and of 4 bytes
    // The factor is odd, so 256 neighbouring bytes are all different and a shifted, dropped or
    // changed byte shows.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 37 + 11);
    for (const Case& c : cases) {
        EXPECT_EQ(SameSampleBytes(c.Src.Get(), c.Dst.Get()), c.Same) << c.Name;
        // Only pairs expected to be plain copies go through the codec; the others would rightly
        // give other bytes or sizes.
        if (!c.Same) continue;
        bool ok = false;
        // Checks the expectation itself against the codec manager, so the table cannot claim a
        // copy where the codec changes the data.
        const std::vector<BYTE> out = ConvertWhole(c.Src.Get(), c.Dst.Get(), data, ok);
        ASSERT_TRUE(ok) << c.Name;
        EXPECT_TRUE(out == data) << c.Name << ": the codec gave other bytes";
    }
    EXPECT_FALSE(SameSampleBytes(nullptr, PcmFormat(16, 2, 44100).Get()));
}

}  // namespace
