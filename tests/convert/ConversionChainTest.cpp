// The staged conversion chain over the real codec manager.
#include <gtest/gtest.h>

#include <cstring>

#include "ConvertTestSupport.h"
#include "convert/MMACMSup.h"

namespace {

// Loads the real codec manager and a mono IMA ADPCM file in 512-byte blocks, on which the byte
// counts in the tests rest. A chain stored in Chain is closed by TearDown even when an ASSERT ends
// the test early. CloseACMChain sets the pointer it is given to null, so a test may also close
// Chain itself.
class ConversionChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath();
        ASSERT_TRUE(ReadWaveFile(ImaFile(), Ima));
        ASSERT_EQ(Ima.Format.Get()->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
        ASSERT_EQ(Ima.Format.Get()->nBlockAlign, 512);
    }
    void TearDown() override { CloseACMChain(Chain); }

    // Runs Data through the chain in steps of Step bytes, then flushes until
    // a flush yields nothing.
    std::vector<BYTE> RunAll(const std::vector<BYTE>& Data, std::size_t Step) {
        std::vector<BYTE> out;
        for (std::size_t pos = 0; pos < Data.size(); pos += Step) {
            // The last step is whatever remains: 1036 bytes in steps of 512 go in as 512, 512 and
            // 12.
            const std::size_t n = std::min(Step, Data.size() - pos);
            std::memcpy(Chain->SrcBuffer, Data.data() + pos, n);
            const std::int32_t r = ConvertACMChain(Chain, static_cast<std::int32_t>(n));
            // Zero is a valid result: a step that does not complete a block yields no output yet.
            EXPECT_GE(r, 0) << "step at " << pos;
            if (r > 0) out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + r);
        }
        // The limit keeps a codec that yields output at each flush from hanging the test.
        for (int i = 0; i < 100; ++i) {
            const std::int32_t r = FlushACMChain(Chain, 0);
            if (r <= 0) break;
            out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + r);
        }
        return out;
    }

    // The 4-byte block header holds one sample and the other 508 bytes two each: 1 + 508 * 2 =
    // 1017 samples of 2 bytes, 2034 bytes in all.
    static constexpr std::size_t BlockOut = 1017 * 2;  // one 512-byte mono IMA block decoded
    TWaveData Ima;
    TACMChain* Chain = nullptr;
};

TEST_F(ConversionChain, OpenRefusesWhatItCannotBuild) {
    TFormatBytes pcm = PcmFormat(16, 1, 22050), noBlock = ImaAdpcmFormat(1, 22050, 512);
    // The source size is counted in whole blocks, which a block size of zero makes impossible.
    noBlock.Get()->nBlockAlign = 0;
    EXPECT_EQ(OpenACMChain(nullptr, pcm.Get(), nullptr, 8192, cqLow), nullptr);
    EXPECT_EQ(OpenACMChain(Ima.Format.Get(), nullptr, nullptr, 8192, cqLow), nullptr);
    EXPECT_EQ(OpenACMChain(pcm.Get(), pcm.Get(), nullptr, 8192, cqLow), nullptr) << "equal formats";
    EXPECT_EQ(OpenACMChain(noBlock.Get(), pcm.Get(), nullptr, 8192, cqLow), nullptr) << "nBlockAlign 0";
    // Has to come last, since it takes the codec manager away from the rest of this test. The next
    // SetUp loads it again.
    UseNoACM();
    EXPECT_EQ(OpenACMChain(Ima.Format.Get(), pcm.Get(), nullptr, 8192, cqLow), nullptr) << "no codec manager";
}

// The step size is the chunk rounded down to whole source blocks, but never less than one block.
// With 512-byte blocks a chunk of 1000 gives 512 and so does 100; with the 2-byte blocks of 8-bit
// stereo 8191 gives 8190.
TEST_F(ConversionChain, BuffersAreSizedFromTheChunkAndTheSourceBlock) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    struct Case {
        TFormatBytes Src;
        std::int32_t Chunk, SrcSize;
    };
    TWaveData gsmFile;
    ASSERT_TRUE(ReadWaveFile(CorpusFile("gh-music-metadata__gsm610.wav"), gsmFile));
    const Case cases[] = {
        {Ima.Format, 8192, 8192},     {Ima.Format, 1000, 512},
        {Ima.Format, 100, 512},  // a block larger than the chunk: one block per step
        {gsmFile.Format, 8192, 8190}, {PcmFormat(8, 2, 11025), 8191, 8190},
    };
    TFormatBytes dst = PcmFormat(16, 1, 22050);
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatText(c.Src.Get()) + ", chunk " + std::to_string(c.Chunk));
        // Each source is paired with a PCM format it can reach in a single stage, because the
        // checks below look at Stages[0] alone.
        TFormatBytes d = c.Src.Get()->wFormatTag == WAVE_FORMAT_PCM ? PcmFormat(16, 2, 11025) : dst;
        if (c.Src.Get()->wFormatTag == WAVE_FORMAT_GSM610) d = PcmFormat(16, 1, 8000);
        TACMChain* chain = OpenACMChain(c.Src.Get(), d.Get(), nullptr, c.Chunk, cqLow);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->SrcSize, c.SrcSize);
        ASSERT_EQ(chain->StageCount, 1);
        const TACMStage& s = *chain->Stages[0];
        // A buffer the chain allocates itself is four steps long, 2048 bytes for a step of 512. A
        // caller's buffer is used at the size given, as the next test shows.
        EXPECT_EQ(s.SrcSize, 4 * c.SrcSize);
        EXPECT_EQ(chain->SrcBuffer, s.SrcBuffer);
        EXPECT_TRUE(chain->OwnsSrcBuffer);
        EXPECT_EQ(chain->DstBuffer, s.DstBuffer);
        EXPECT_EQ(chain->DstSize, s.DstSize);
        DWORD expected = 0;
        // Asks the codec again for the output size of a full source buffer; the stage must have
        // reserved exactly that.
        ASSERT_EQ(acmStreamSize(s.Stream, static_cast<DWORD>(s.SrcSize), &expected, ACM_STREAMSIZEF_SOURCE), 0u);
        EXPECT_EQ(static_cast<DWORD>(s.DstSize), expected);
        EXPECT_TRUE(s.Header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
        CloseACMChain(chain);
        EXPECT_EQ(chain, nullptr);
    }
}

TEST_F(ConversionChain, ACallersBufferIsTheFirstSourceAndIsNotFreed) {
    std::vector<BYTE> buffer(8192);
    TFormatBytes dst = PcmFormat(16, 1, 22050);
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), buffer.data(), 8192, cqLow);
    ASSERT_NE(Chain, nullptr);
    EXPECT_EQ(Chain->SrcBuffer, buffer.data());
    EXPECT_FALSE(Chain->OwnsSrcBuffer);
    // Not four times the step here: the caller provided 8192 bytes and the stage may not reach
    // past them.
    EXPECT_EQ(Chain->Stages[0]->SrcSize, 8192);
    CloseACMChain(Chain);  // ASan reports a free of the vector's storage
    // A block larger than the chunk would not fit the caller's buffer.
    EXPECT_EQ(OpenACMChain(Ima.Format.Get(), dst.Get(), buffer.data(), 100, cqLow), nullptr);
}

TEST_F(ConversionChain, PartialBlocksAreCarriedIntoTheNextStepAndFlushedAtTheEnd) {
    TFormatBytes dst = PcmFormat(16, 1, 22050);
    bool ok = false;
    // Two 512-byte blocks and 12 bytes over.
    const std::vector<BYTE> head(Ima.Data.begin(), Ima.Data.begin() + 1036);
    const std::vector<BYTE> whole = ConvertWhole(Ima.Format.Get(), dst.Get(), head, ok);
    ASSERT_TRUE(ok);
    const std::size_t blockOut = 1017 * 2;  // samples per 512-byte mono block, 16 bits
    // The 12 bytes after the second block must decode to something as well, or the flush at the
    // end would have nothing to deliver.
    ASSERT_GT(whole.size(), 2 * blockOut);

    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), nullptr, 8192, cqLow);
    ASSERT_NE(Chain, nullptr);
    std::vector<BYTE> out;
    // 700 bytes: one block and 188 bytes kept back.
    std::memcpy(Chain->SrcBuffer, head.data(), 700);
    ASSERT_EQ(ConvertACMChain(Chain, 700), static_cast<std::int32_t>(blockOut));
    // Carry on the chain goes together with a nonzero CarryCount in its stage, and the flush below
    // clears it.
    EXPECT_TRUE(Chain->Carry);
    EXPECT_EQ(Chain->Stages[0]->CarryCount, 188);
    EXPECT_EQ(Chain->DstLength, static_cast<std::int32_t>(blockOut));
    out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + Chain->DstLength);
    // 336 more: the kept bytes go first, completing the second block; 12 stay.
    std::memcpy(Chain->SrcBuffer, head.data() + 700, 336);
    // 188 kept and 336 new bytes make 524: one block of 512 is converted and 12 bytes stay.
    ASSERT_EQ(ConvertACMChain(Chain, 336), static_cast<std::int32_t>(blockOut));
    EXPECT_TRUE(Chain->Carry);
    EXPECT_EQ(Chain->Stages[0]->CarryCount, 12);
    out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + Chain->DstLength);
    // The end-of-stream step converts what is left.
    const std::int32_t tail = FlushACMChain(Chain, 0);
    ASSERT_GE(tail, 0);
    out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + tail);
    EXPECT_FALSE(Chain->Carry);
    EXPECT_EQ(Chain->DstPosition, 0);
    EXPECT_EQ(out.size(), whole.size());
    EXPECT_TRUE(out == whole) << "chunked decode differs from the decode at once";
}

TEST_F(ConversionChain, OddStepsGiveTheSameSamplesAsOneDecode) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const char* files[] = {"gh-rochars__ima22m.wav", "gh-tinytag__adpcm.wav", "gh-tinytag__gsm_6_10.wav",
                           "gh-taglib__alaw.wav", "fixture:mp3-22050-mono.wav"};
    for (const std::string name : files) {
        TWaveData wave;
        // rfind with position 0 tests for the prefix only; the 8 is the length of "fixture:".
        ASSERT_TRUE(
            ReadWaveFile(name.rfind("fixture:", 0) == 0 ? FixtureFile(name.substr(8)) : CorpusFile(name), wave));
        const WAVEFORMATEX* src = wave.Format.Get();
        // Rate and channels stay those of the source, so only the encoding changes and the result
        // can be compared byte for byte with ConvertWhole.
        TFormatBytes dst = PcmFormat(16, src->nChannels, static_cast<int>(src->nSamplesPerSec));
        bool ok = false;
        const std::vector<BYTE> whole = ConvertWhole(src, dst.Get(), wave.Data, ok);
        ASSERT_TRUE(ok) << name;
        const std::size_t block = src->nBlockAlign;
        // A full chunk, three blocks and a byte, a byte less than a block, and 3 bytes: for
        // 512-byte blocks 8192, 1537, 511 and 3. With a block of 1 byte, block - 1 would be 0 and
        // RunAll would never advance, so 1 takes its place.
        for (std::size_t step : {std::size_t(8192), 3 * block + 1, block - 1 ? block - 1 : 1, std::size_t(3)}) {
            SCOPED_TRACE(name + ", step " + std::to_string(step));
            Chain = OpenACMChain(src, dst.Get(), nullptr, 8192, cqLow);
            ASSERT_NE(Chain, nullptr);
            // RunAll copies a step straight into SrcBuffer, so a step may not be longer than
            // SrcSize.
            const std::vector<BYTE> out = RunAll(wave.Data, std::min<std::size_t>(step, Chain->SrcSize));
            EXPECT_EQ(out.size(), whole.size());
            EXPECT_TRUE(out == whole);
            // Closed in each round, because the next open overwrites Chain.
            CloseACMChain(Chain);
        }
    }
}

TEST_F(ConversionChain, AFlushWithNothingKeptBackYieldsWhatTheCodecHolds) {
    TFormatBytes src = PcmFormat(8, 1, 11025), dst = PcmFormat(16, 1, 11025);
    Chain = OpenACMChain(src.Get(), dst.Get(), nullptr, 8192, cqLow);
    ASSERT_NE(Chain, nullptr);
    std::memset(Chain->SrcBuffer, 0x80, 100);
    // 100 samples of 8 bits become 100 of 16 bits. A source block is 1 byte, so nothing can be
    // left over.
    EXPECT_EQ(ConvertACMChain(Chain, 100), 200);
    EXPECT_FALSE(Chain->Carry);
    TACMSpy spy;
    // Installed only now, so that the spy records the flush alone. The flush must still call the
    // codec once with the end flag, even with no bytes kept back, as a codec may hold output of
    // its own.
    spy.Install();
    EXPECT_EQ(FlushACMChain(Chain, 0), 0);
    ASSERT_EQ(spy.ConvertFlags.size(), 1u);
    EXPECT_EQ(spy.ConvertFlags[0], ACM_STREAMCONVERTF_END);
}

TEST_F(ConversionChain, TwoStagesFeedEachOtherInOneStep) {
    TFormatBytes mid = PcmFormat(16, 1, 22050), dst = PcmFormat(16, 2, 44100);
    TACMSpy spy;
    spy.Install();
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), nullptr, 8192, cqLow);
    ASSERT_NE(Chain, nullptr);
    ASSERT_EQ(Chain->StageCount, 2);
    const TACMStage& a = *Chain->Stages[0];
    const TACMStage& b = *Chain->Stages[1];
    // The second stage reads where the first one writes, so nothing is copied between them, and
    // the chain's output is the last stage's buffer.
    EXPECT_EQ(b.SrcBuffer, a.DstBuffer);
    EXPECT_EQ(b.SrcSize, a.DstSize);
    EXPECT_EQ(Chain->DstBuffer, b.DstBuffer);

    // 8192 bytes are 16 whole blocks, so the first stage keeps nothing back.
    std::memcpy(Chain->SrcBuffer, Ima.Data.data(), 8192);
    const std::int32_t r = ConvertACMChain(Chain, 8192);
    ASSERT_GT(r, 0);
    EXPECT_EQ(Chain->DstLength, r);
    ASSERT_EQ(spy.ConvertCalls, 2) << "one call per stage";
    spy.Uninstall();
    CloseACMChain(Chain);

    // Whole file: the length and the samples of two decodes at once.
    bool ok = false;
    // The reference is built the way the chain works, through the same 16-bit mono format at 22050
    // Hz in between, so the samples can match exactly.
    const std::vector<BYTE> pcm = ConvertWhole(Ima.Format.Get(), mid.Get(), Ima.Data, ok);
    ASSERT_TRUE(ok);
    const std::vector<BYTE> whole = ConvertWhole(mid.Get(), dst.Get(), pcm, ok);
    ASSERT_TRUE(ok);
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), nullptr, 8192, cqLow);
    ASSERT_NE(Chain, nullptr);
    const std::vector<BYTE> out = RunAll(Ima.Data, 8192);
    EXPECT_EQ(out.size(), pcm.size() * 4) << "twice the rate, twice the channels";
    EXPECT_EQ(out.size(), whole.size());
    EXPECT_TRUE(out == whole) << "mean difference " << MeanAbsDiff16(out, whole);
}

TEST_F(ConversionChain, AStepThatWouldOverrunTheCallersBufferFails) {
    std::vector<BYTE> buffer(1024);
    TFormatBytes dst = PcmFormat(16, 1, 22050);
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), buffer.data(), 1024, cqLow);
    ASSERT_NE(Chain, nullptr);
    // 1024 is two whole blocks, so the caller's buffer has no room beyond one full step.
    ASSERT_EQ(Chain->SrcSize, 1024);
    std::memcpy(buffer.data(), Ima.Data.data(), 700);
    ASSERT_GT(ConvertACMChain(Chain, 700), 0);
    ASSERT_EQ(Chain->Stages[0]->CarryCount, 188);
    // 1024 new bytes and 188 kept ones do not fit a 1024-byte buffer.
    std::memcpy(buffer.data(), Ima.Data.data() + 700, 1024);
    EXPECT_EQ(ConvertACMChain(Chain, 1024), -1);
    // The chain stays usable; the kept bytes are gone.
    EXPECT_EQ(Chain->Stages[0]->CarryCount, 0);
    // The kept bytes were dropped, so the input has to resume at a block start: offset 1024 is
    // where the third block begins. Two blocks give 2 * 1017 samples of 2 bytes, 4068 bytes.
    std::memcpy(buffer.data(), Ima.Data.data() + 1024, 1024);
    EXPECT_EQ(ConvertACMChain(Chain, 1024), 2 * 1017 * 2);
}

TEST_F(ConversionChain, KeptBytesGoInFrontAlsoWhenTheNewBytesReachWhereTheyAreParked) {
    // A 1024-byte caller's buffer: 188 bytes parked at its end and 700 new
    // ones at its start fit, but moving the new ones up first would overwrite
    // the parked ones.
    std::vector<BYTE> buffer(1024);
    TFormatBytes dst = PcmFormat(16, 1, 22050);
    bool ok = false;
    const std::vector<BYTE> head(Ima.Data.begin(), Ima.Data.begin() + 1400);
    const std::vector<BYTE> whole = ConvertWhole(Ima.Format.Get(), dst.Get(), head, ok);
    ASSERT_TRUE(ok);
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), buffer.data(), 1024, cqLow);
    ASSERT_NE(Chain, nullptr);
    std::vector<BYTE> out;
    std::memcpy(buffer.data(), head.data(), 700);
    ASSERT_EQ(ConvertACMChain(Chain, 700), static_cast<std::int32_t>(BlockOut));
    out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + Chain->DstLength);
    ASSERT_EQ(Chain->Stages[0]->CarryCount, 188);
    std::memcpy(buffer.data(), head.data() + 700, 700);
    ASSERT_EQ(ConvertACMChain(Chain, 700), static_cast<std::int32_t>(BlockOut));
    out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + Chain->DstLength);
    // 188 kept and 700 new bytes make 888, which fits the 1024-byte buffer. One block is converted
    // and 376 bytes stay, the same as 1400 - 1024.
    EXPECT_EQ(Chain->Stages[0]->CarryCount, 1400 - 2 * 512);
    const std::int32_t tail = FlushACMChain(Chain, 0);
    ASSERT_GT(tail, 0);
    out.insert(out.end(), Chain->DstBuffer, Chain->DstBuffer + tail);
    EXPECT_TRUE(out == whole);
}

// Used counts beyond the lengths in the header describe bytes outside the buffers, so the step has
// to return -1 for either of them.
TEST_F(ConversionChain, ACodecReportingMoreThanItWasGivenFailsTheStep) {
    TFormatBytes dst = PcmFormat(16, 1, 22050);
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), nullptr, 8192, cqLow);
    ASSERT_NE(Chain, nullptr);
    TACMSpy spy;
    spy.Install();
    // The spy runs this after the real conversion, on the header the codec has filled in, so only
    // the one count is falsified.
    spy.Convert = [](HACMSTREAM, LPACMSTREAMHEADER h, DWORD) -> MMRESULT {
        h->cbDstLengthUsed = h->cbDstLength + 1;
        return MMSYSERR_NOERROR;
    };
    std::memcpy(Chain->SrcBuffer, Ima.Data.data(), 1024);
    EXPECT_EQ(ConvertACMChain(Chain, 1024), -1);
    spy.Convert = [](HACMSTREAM, LPACMSTREAMHEADER h, DWORD) -> MMRESULT {
        h->cbSrcLengthUsed = h->cbSrcLength + 1;
        return MMSYSERR_NOERROR;
    };
    EXPECT_EQ(ConvertACMChain(Chain, 1024), -1);
    // With the hook gone the same 1024 bytes, still in the source buffer, convert to two full
    // blocks, so the failed steps left no kept bytes behind.
    spy.Convert = nullptr;
    EXPECT_EQ(ConvertACMChain(Chain, 1024), 2 * 1017 * 2);
}

TEST_F(ConversionChain, AStageLeavesRoomForTheBytesTheNextStageKeptBack) {
    TFormatBytes dst = PcmFormat(16, 2, 44100);
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), nullptr, 8192, cqLow);
    ASSERT_NE(Chain, nullptr);
    ASSERT_EQ(Chain->StageCount, 2);
    TACMStage& second = *Chain->Stages[1];
    // Set by hand, as if an earlier step had left one 16-bit mono sample. Kept bytes sit at the
    // end of the stage's source buffer, which is also the first stage's output buffer.
    second.CarryCount = 2;  // two bytes parked at the end of the first stage's output buffer
    second.SrcBuffer[second.SrcSize - 2] = 0;
    second.SrcBuffer[second.SrcSize - 1] = 0;
    TACMSpy spy;
    spy.Install();
    std::memcpy(Chain->SrcBuffer, Ima.Data.data(), 1024);
    EXPECT_GT(ConvertACMChain(Chain, 1024), 0);
    ASSERT_EQ(spy.ConvertDstRoom.size(), 2u);
    // The first stage is offered its output size less the 2 parked bytes, or it could write over
    // them. The last stage has no successor and gets its whole buffer.
    EXPECT_EQ(spy.ConvertDstRoom[0], static_cast<DWORD>(Chain->Stages[0]->DstSize - 2));
    EXPECT_EQ(spy.ConvertDstRoom[1], static_cast<DWORD>(Chain->DstSize));
}

TEST_F(ConversionChain, AFailingSecondStageReleasesTheFirst) {
    TFormatBytes dst = PcmFormat(16, 2, 44100);
    TACMSpy spy;
    spy.Install();
    // The second size query belongs to the second stage, so the failure comes when the first stage
    // is complete and the second stream is already open. Both streams must be closed again.
    spy.FailSizeCall = 2;
    EXPECT_EQ(OpenACMChain(Ima.Format.Get(), dst.Get(), nullptr, 8192, cqLow), nullptr);
    EXPECT_EQ(spy.SizeCalls, 2);
    EXPECT_EQ(spy.OpenStreams(), 0);
    // Compared with each other and not with a fixed number: whatever was prepared before the
    // failure has to be unprepared.
    EXPECT_EQ(spy.UnprepareCalls, spy.PrepareCalls);
}

// A null chain is an error for a step but not for a close; TearDown relies on that after tests
// that leave Chain null.
TEST_F(ConversionChain, StepsOnNoChainFailAndClosingNoChainDoesNothing) {
    EXPECT_EQ(ConvertACMChain(nullptr, 10), -1);
    EXPECT_EQ(FlushACMChain(nullptr, 0), -1);
    TACMChain* none = nullptr;
    CloseACMChain(none);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ConversionChain, CloseUnpreparesAndClosesEveryStream) {
    TFormatBytes dst = PcmFormat(16, 2, 44100);
    TACMSpy spy;
    spy.Install();
    Chain = OpenACMChain(Ima.Format.Get(), dst.Get(), nullptr, 8192, cqHigh);
    ASSERT_NE(Chain, nullptr);
    ASSERT_EQ(spy.OpenFlags.size(), 2u);
    // SpyOpen records format queries apart, so OpenFlags holds just the two real opens, one per
    // stage. With cqHigh both carry the flag for conversion that need not keep up with real time.
    for (DWORD f : spy.OpenFlags) EXPECT_EQ(f, ACM_STREAMOPENF_NONREALTIME);
    // Closed here and not left to TearDown: the spy is a local of the test and would be
    // uninstalled by then, so the calls would go uncounted.
    CloseACMChain(Chain);
    EXPECT_EQ(Chain, nullptr);
    EXPECT_EQ(spy.UnprepareCalls, 2);
    EXPECT_EQ(spy.OpenStreams(), 0);
}

}  // namespace
