// The converters' buffer paths allocate nothing: every buffer comes from the
// open. Allocations the codec manager makes inside its own convert calls are
// counted apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "AllocationCounter.h"
#include "ConvertTestSupport.h"
#include "convert/MMACMCvt.h"

namespace {

// Non-null only while a measured loop runs. It points at a counter on the test's stack, so each
// loop clears it before that counter is destroyed.
TAllocationCount* GCounter = nullptr;
int GCodecAllocations = 0;
// The function CountingConvert replaced; null means nothing was replaced.
TacmStreamConvert GRealConvert = nullptr;

// Counts the allocations of the codec manager's convert calls on their own.
MMRESULT CountingConvert(HACMSTREAM has, LPACMSTREAMHEADER h, DWORD Flags) {
    if (!GCounter) return GRealConvert(has, h, Flags);
    const int before = GCounter->Count();
    const MMRESULT r = GRealConvert(has, h, Flags);
    // A count of 7 before and 10 after adds 3, which the test takes off its own total.
    GCodecAllocations += GCounter->Count() - before;
    return r;
}

class BufferPathAllocation : public ::testing::Test {
protected:
    // A skip or a failed ASSERT returns from here at once, so the convert function is replaced
    // only when the codec manager is usable.
    void SetUp() override {
        if (!AllocationCountingAvailable()) GTEST_SKIP() << "the sanitizer runtime owns the heap";
        ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath();
        GRealConvert = acmStreamConvert;
        acmStreamConvert = CountingConvert;
        GCodecAllocations = 0;
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp too; GRealConvert is then
        // still null and acmStreamConvert has to stay as it is.
        if (GRealConvert) acmStreamConvert = GRealConvert;
        GRealConvert = nullptr;
        GCounter = nullptr;
    }
};

struct TPullCase {
    const char* Name;
    std::string File;
    bool AutoConvert;  // false: 16-bit stereo 44100 Hz
    bool Chain;        // a conversion chain is expected
};

TEST_F(BufferPathAllocation, PulledLoadsAllocateNothing) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const TPullCase cases[] = {
        {"IMA ADPCM, one stage", CorpusFile("gh-rochars__ima22m.wav"), true, true},
        {"IMA ADPCM to 44100 Hz stereo, two stages", CorpusFile("gh-rochars__ima22m.wav"), false, true},
        {"MS ADPCM", CorpusFile("gh-tinytag__adpcm.wav"), true, true},
        {"GSM 6.10", CorpusFile("gh-tinytag__gsm_6_10.wav"), true, true},
        {"MPEG Layer-3", FixtureFile("mp3-22050-mono.wav"), true, true},
        {"PCM, passed through", CorpusFile("gh-music-metadata__issue_75.wav"), true, false},
    };
    for (const TPullCase& k : cases) {
        SCOPED_TRACE(k.Name);
        TWaveData wave;
        ASSERT_TRUE(ReadWaveFile(k.File, wave));
        TTestSource source;
        TMMPCMConverter cvt(nullptr);
        TTestSink sink;
        cvt.SetInput(&source);
        sink.SetInput(&cvt);
        if (!k.AutoConvert) {
            cvt.SetAutoConvert(false);
            cvt.SetBitLength(b16Bit);
            cvt.SetMode(mStereo);
            cvt.SetSampleRate(44100);
        }
        source.SetContent(wave.Format, wave.Data);
        // Room for the source's records is taken before counting starts; a vector growing inside
        // the loop would be charged to the converter.
        source.Headers.reserve(100000);
        source.Requested.reserve(100000);
        source.Seen.reserve(100000);
        sink.NotifyOpen();
        sink.NotifyStart();
        ASSERT_EQ(cvt.GetChain() != nullptr, k.Chain);
        // The buffer addresses are remembered to show after the loop that no load replaced them.
        const TACMChain* chain = cvt.GetChain();
        const BYTE* src = chain ? chain->SrcBuffer : nullptr;
        const BYTE* dst = chain ? chain->DstBuffer : nullptr;

        std::vector<char> buffer(4096);
        std::size_t total = 0;
        int loads = 0;
        int own = 0;
        {
            // Counting lasts for this block only, so the checks and RecordProperty after it may
            // allocate freely. The loop itself uses just the stack and storage made earlier.
            TAllocationCount count;
            GCounter = &count;
            bool more = true;
            // The limit ends the test if a converter promises more data forever.
            while (more && loads < 100000) {
                TMMWaveHdrEx h{};
                h.lpData = buffer.data();
                h.dwBufferLength = static_cast<DWORD>(buffer.size());
                // Cleared before each load, so the loop goes on only if BufferLoad sets it again.
                more = false;
                cvt.BufferLoad(&h, more);
                total += h.dwBytesRecorded;
                ++loads;
            }
            // With 12 allocations in all and 12 of them inside the codec manager's calls, own is
            // 0.
            own = count.Count() - GCodecAllocations;
            GCounter = nullptr;
        }
        // Without output the zero below would prove nothing.
        EXPECT_GT(total, 0u);
        EXPECT_EQ(own, 0) << "allocations of the converter over " << loads << " loads";
        if (chain) {
            EXPECT_EQ(chain->SrcBuffer, src);
            EXPECT_EQ(chain->DstBuffer, dst);
        }
        RecordProperty(std::string("codec_allocations ") + k.Name, GCodecAllocations);
        // SetUp runs once for all the cases, so the codec's count has to be reset between them.
        GCodecAllocations = 0;
        sink.NotifyStop();
        sink.NotifyClose();
    }
}

// The push direction: encoded data goes in through BufferReady and the converted buffers come out
// at OnBufferReady. Format, handler, open and start all come before the counter, as they may
// allocate.
TEST_F(BufferPathAllocation, PushedBuffersAllocateNothing) {
    TWaveData ima;
    ASSERT_TRUE(ReadWaveFile(ImaFile(), ima));
    TMMACMConverter cvt(nullptr);
    TTestSink sink;
    cvt.SetOutput(&sink);
    cvt.InputFormatChanged(ima.Format.Get());
    TFormatBytes pcm = PcmFormat(16, 2, 44100);
    cvt.SetWaveFormat(pcm.Get());
    ASSERT_TRUE(cvt.GetCanConvert());
    std::size_t handed = 0;
    cvt.OnBufferReady = [&handed](TObject*, PWaveHdr h) { handed += h->dwBytesRecorded; };
    cvt.NotifyOpen();
    cvt.NotifyStart();
    int own = 0;
    {
        TAllocationCount count;
        GCounter = &count;
        // 3000 bytes are five 512-byte blocks and 440 bytes over, so the pieces cut through blocks
        // and the converter has to keep remainders. A tail shorter than 3000 bytes is not sent.
        for (std::size_t pos = 0; pos + 3000 <= ima.Data.size(); pos += 3000) {
            TMMWaveHdrEx h{};
            h.lpData = reinterpret_cast<char*>(ima.Data.data() + pos);
            h.dwBufferLength = h.dwBytesRecorded = 3000;
            cvt.BufferReady(&h);
        }
        own = count.Count() - GCodecAllocations;
        GCounter = nullptr;
    }
    EXPECT_GT(handed, 0u);
    EXPECT_EQ(own, 0);
    cvt.NotifyStop();
    cvt.NotifyClose();
}

TEST(AllocationCounter, CountsWhatTheThreadAllocates) {
    if (!AllocationCountingAvailable()) GTEST_SKIP() << "the sanitizer runtime owns the heap";
    // Through a volatile pointer, so that the compiler cannot leave the calls out.
    static void* volatile escape = nullptr;
    TAllocationCount count;
    escape = new std::vector<int>(100);
    // One allocation for the vector object and one for its 100 ints. The malloc and the realloc
    // below bring the count to 4; delete and free add nothing.
    EXPECT_EQ(count.Count(), 2);
    delete static_cast<std::vector<int>*>(escape);
    escape = std::malloc(10);
    escape = std::realloc(escape, 1000);
    std::free(escape);
    EXPECT_EQ(count.Count(), 4);
}

}  // namespace
