// TMMACMConverter between a test source and a test sink, over the real codec manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ConvertTestSupport.h"
#include "convert/MMACMCvt.h"
#include "platform/framework/Reader.h"

namespace {

using ConverterChain = TConverterChain<TMMACMConverter>;

// Each test gets the IMA file and Whole, the result of decoding it in a single conversion. The
// tests stream the same data through the converter in pieces and compare with Whole, so it is the
// reference for both content and length. An unusable codec manager fails the set-up instead of
// skipping the tests.
class ACMConverter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath();
        ASSERT_TRUE(ReadWaveFile(ImaFile(), Ima));
        Pcm = PcmFormat(16, 1, 22050);
        bool ok = false;
        Whole = ConvertWhole(Ima.Format.Get(), Pcm.Get(), Ima.Data, ok);
        ASSERT_TRUE(ok);
    }
    // The IMA file into 16-bit PCM at its own layout.
    void SetUpDecode(ConverterChain& C, std::vector<BYTE> Data) {
        C.Source.SetContent(Ima.Format, std::move(Data));
        C.Cvt.SetWaveFormat(Pcm.Get());
        ASSERT_TRUE(C.Cvt.GetDiffer());
        ASSERT_TRUE(C.Cvt.GetCanConvert());
    }
    // The 4-byte block header holds one sample and the other 508 bytes are 127 words of 8 samples,
    // so a block gives 1 + 1016 = 1017 samples of two bytes, 2034 bytes in all. A chunk of 8192
    // bytes is 16 blocks and decodes to 32544 bytes.
    static constexpr std::size_t BlockOut = 1017 * 2;  // one 512-byte IMA block decoded
    TWaveData Ima;
    TFormatBytes Pcm;
    std::vector<BYTE> Whole;
};

TEST_F(ACMConverter, EqualFormatsPassThroughWithoutAChain) {
    std::vector<BYTE> data(10000);
    // The pattern repeats every 256 bytes, and 1000 is no multiple of that, so a load that was
    // skipped or delivered twice would show in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "destination differs only in nBlockAlign" : "no destination set");
        ConverterChain c;
        TFormatBytes src = PcmFormat(16, 2, 44100);
        c.Source.SetContent(src, data);
        if (variant == 0) {
            TFormatBytes req = PcmFormat(16, 2, 44100);
            // 16-bit stereo really has 4 bytes per frame and 176400 bytes per second. These two
            // derived fields must not make the formats count as different, and the sink must still
            // see the input's own values.
            req.Get()->nBlockAlign = 2;
            req.Get()->nAvgBytesPerSec = 1;
            c.Cvt.SetWaveFormat(req.Get());
        }
        EXPECT_FALSE(c.Cvt.GetDiffer());
        ASSERT_EQ(c.Sink.LastFormat.size(), sizeof(WAVEFORMATEX));
        EXPECT_EQ(std::memcmp(c.Sink.LastFormat.data(), src.Get(), sizeof(WAVEFORMATEX)), 0) << "input announced";
        c.OpenAndStart();
        EXPECT_TRUE(c.Cvt.GetCvtOpened());
        EXPECT_EQ(c.Cvt.GetChain(), nullptr);
        const std::vector<BYTE> out = c.Sink.PullAll(1000);
        EXPECT_TRUE(out == data);
        // Every load went straight to the source with the sink's own size.
        EXPECT_EQ(c.Source.Loads, c.Sink.LastLoads);
        for (DWORD r : c.Source.Requested) EXPECT_EQ(r, 1000u);
    }
}

// Extensible to plain PCM of the same bytes: the format is the plain one, the
// buffers go through as they are.
TEST_F(ACMConverter, ARetagOfTheSameBytesPassesThroughWithoutAChain) {
    // 300 frames of 8 channels with 4 bytes each are 9600 bytes, so loads of 4096 end with a
    // partial one.
    std::vector<BYTE> data(8 * 4 * 300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + 5);
    const TFormatBytes src = ExtensibleFormat(32, 24, KSDATAFORMAT_SUBTYPE_PCM);
    ConverterChain c;
    c.Source.SetContent(src, data);
    c.Cvt.SetWaveFormat(PcmFormat(32, 8, 96000).Get());
    EXPECT_TRUE(c.Cvt.GetDiffer());
    ASSERT_GE(c.Sink.LastFormat.size(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(c.Sink.LastFormat.data())->wFormatTag, WAVE_FORMAT_PCM);
    c.OpenAndStart();
    EXPECT_EQ(c.Cvt.GetChain(), nullptr);
    EXPECT_TRUE(c.Sink.PullAll(4096) == data);
    EXPECT_EQ(c.Source.Loads, c.Sink.LastLoads);
}

TEST_F(ACMConverter, AnImpossibleConversionAnnouncesTheInputAndRaisesAtOpen) {
    TFormatBytes odd = PcmFormat(16, 1, 8000);
    odd.Get()->wFormatTag = 0x4242;
    TFormatBytes noBlock = ImaAdpcmFormat(1, 22050, 512);
    noBlock.Get()->nBlockAlign = 0;
    // The first input carries a tag that cannot be converted, the second a block size of zero.
    // Setting either format raises nothing; the error waits until the chain is opened, and the
    // converter then stays closed without a codec chain.
    for (const TFormatBytes& input : {odd, noBlock}) {
        SCOPED_TRACE(FormatText(input.Get()));
        ConverterChain c;
        c.Source.SetContent(input, std::vector<BYTE>(100));
        c.Cvt.SetWaveFormat(Pcm.Get());
        EXPECT_TRUE(c.Cvt.GetDiffer());
        ASSERT_FALSE(c.Sink.LastFormat.empty());
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(c.Sink.LastFormat.data())->wFormatTag, input.Get()->wFormatTag);
        EXPECT_EQ(ErrorOf([&] { c.Sink.NotifyOpen(); }), "Unable to convert to destination format");
        EXPECT_FALSE(c.Cvt.GetCvtOpened());
        EXPECT_FALSE(c.Cvt.GetCanConvert());
        EXPECT_EQ(c.Cvt.GetChain(), nullptr);
    }
}

TEST_F(ACMConverter, PulledBuffersCarryTheSameSamplesAsOneDecode) {
    // The sizes cover three relations to the 32544 bytes one chunk decodes to: 1000 leaves output
    // pending over many loads, 32544 takes exactly one chunk's output, and 100000 needs four
    // chunks for one load.
    for (std::size_t size : {std::size_t(1000), std::size_t(32544), std::size_t(100000)}) {
        SCOPED_TRACE("consumer buffer " + std::to_string(size));
        ConverterChain c;
        SetUpDecode(c, Ima.Data);
        ASSERT_EQ(reinterpret_cast<const WAVEFORMATEX*>(c.Sink.LastFormat.data())->wFormatTag, WAVE_FORMAT_PCM);
        c.OpenAndStart();
        ASSERT_NE(c.Cvt.GetChain(), nullptr);
        EXPECT_EQ(c.Cvt.GetChunkSize(), 8192);
        const std::vector<BYTE> out = c.Sink.PullAll(size);
        EXPECT_EQ(out.size(), Whole.size());
        EXPECT_TRUE(out == Whole);
        EXPECT_EQ(c.Sink.EmptyPromised, 0);
        // The source is always asked for the chain's chunk.
        for (DWORD r : c.Source.Requested) EXPECT_EQ(r, 8192u);
    }
}

TEST_F(ACMConverter, TheEndOfInputFlushesTheCodecsTail) {
    // Two chunks and a partial block at the end.
    std::vector<BYTE> data(Ima.Data.begin(), Ima.Data.begin() + 2 * 8192 + 700);
    bool ok = false;
    const std::vector<BYTE> whole = ConvertWhole(Ima.Format.Get(), Pcm.Get(), data, ok);
    ASSERT_TRUE(ok);
    // The 700 bytes after the two chunks are one whole block and 188 bytes of the next. More than
    // 33 blocks of output therefore proves that the reference itself contains samples of the short
    // block.
    ASSERT_GT(whole.size(), (2 * 16 + 1) * BlockOut) << "the partial block decodes too";
    ConverterChain c;
    SetUpDecode(c, data);
    c.OpenAndStart();
    // Installed after the start, so the flags it records come from the loads below.
    TACMSpy spy;
    spy.Install();
    std::vector<BYTE> out;
    TTestSink::TLoad load;
    int loads = 0;
    do {
        // The loop stops after 1000 loads, so a stream that kept promising more would fail the
        // check on More below instead of hanging.
        load = c.Sink.Pull(4096);
        out.insert(out.end(), load.Bytes.begin(), load.Bytes.end());
        ASSERT_FALSE(load.Bytes.empty()) << "a load after a promise of more brought nothing";
    } while (load.More && ++loads < 1000);
    EXPECT_FALSE(load.More);
    EXPECT_TRUE(out == whole) << out.size() << " bytes, expected " << whole.size();
    ASSERT_FALSE(spy.ConvertFlags.empty());
    EXPECT_EQ(spy.ConvertFlags.back(), ACM_STREAMCONVERTF_END);
    // No source bytes may be left waiting for a later conversion once the end has been flushed.
    EXPECT_FALSE(c.Cvt.GetChain()->Carry);
}

TEST_F(ACMConverter, AShortLastBlockIsDecodedWholeAtTheEndOfTheInput) {
    // The samples an IMA block of Bytes bytes holds: the header sample and 8 per whole 4-byte word.
    auto held = [](std::size_t Bytes) -> std::size_t { return Bytes < 4 ? 0 : 1 + 8 * ((Bytes - 4) / 4); };
    struct TCase {
        const char* Name;
        std::size_t Blocks;  // whole 512-byte blocks before the short one
        std::size_t Extra;   // bytes of the short block
        std::size_t Buffer;  // the consumer's buffer
    };
    // 300 bytes hold 1 + 8 * 74 = 593 samples, 4 bytes hold one, 3 bytes none, and 511 bytes 1 + 8
    // * 126 = 1009, the last 3 bytes being no whole word. Sixteen whole blocks fill a chunk, so
    // the short block then arrives in a source load of its own; with twenty it shares the second
    // chunk with four whole blocks.
    const TCase cases[] = {
        {"the input is one short block", 0, 300, 4096},
        {"a short block of only its header", 16, 4, 4096},
        {"a short block shorter than its header", 16, 3, 4096},
        {"a chunk, then a short block delivered alone", 16, 300, 16 * BlockOut},
        {"a short block inside the last chunk", 20, 511, 4096},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        ConverterChain c;
        SetUpDecode(c, std::vector<BYTE>(Ima.Data.begin(), Ima.Data.begin() + k.Blocks * 512 + k.Extra));
        c.OpenAndStart();
        TACMSpy spy;
        spy.Install();
        const std::vector<BYTE> out = c.Sink.PullAll(k.Buffer, 100);
        // For the last case this is 20 * 1017 + 1009 = 21349 frames, or 42698 bytes.
        const std::size_t frames = k.Blocks * 1017 + held(k.Extra);
        ASSERT_EQ(out.size(), frames * 2);
        // An IMA block decodes from front to back, so cutting off its end shortens the output
        // without changing the samples before the cut. That is why the start of Whole serves as
        // the reference.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), Whole.begin())) << "the samples the blocks begin with";
        EXPECT_EQ(c.Sink.EmptyPromised, 0);
        EXPECT_EQ(c.Cvt.GetLoadStep(), TMMLoadStep::lsEnded);
        ASSERT_FALSE(spy.ConvertFlags.empty());
        EXPECT_EQ(spy.ConvertFlags.back(), ACM_STREAMCONVERTF_END);
    }
}

TEST_F(ACMConverter, TheLoadStepSaysWhereThePullStreamStands) {
    struct TCase {
        const char* Name;
        std::size_t Bytes;               // of the input
        std::vector<TMMLoadStep> Steps;  // after each load of one chunk's output
        std::vector<bool> More;
    };
    const TCase cases[] = {
        {"a chunk and a short block", 16 * 512 + 300, {TMMLoadStep::lsDelivered, TMMLoadStep::lsEnded}, {true, false}},
        // The input ends with the chunk that fills the buffer: the flush
        // after the load finds nothing more, so nothing more is promised.
        {"one chunk exactly", 16 * 512, {TMMLoadStep::lsEnded}, {false}},
        {"two chunks", 32 * 512, {TMMLoadStep::lsDelivered, TMMLoadStep::lsEnded}, {true, false}},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        ConverterChain c;
        SetUpDecode(c, std::vector<BYTE>(Ima.Data.begin(), Ima.Data.begin() + k.Bytes));
        c.OpenAndStart();
        // Opening and starting produce no output yet, so the first load has to begin by asking the
        // input.
        EXPECT_EQ(c.Cvt.GetLoadStep(), TMMLoadStep::lsNeedsInput);
        for (std::size_t i = 0; i < k.Steps.size(); ++i) {
            SCOPED_TRACE("load " + std::to_string(i + 1));
            // The buffer holds exactly one chunk's output, so each load finishes with nothing
            // pending and the step shows whether the input has ended, not whether output is left
            // over.
            const TTestSink::TLoad load = c.Sink.Pull(16 * BlockOut);
            EXPECT_FALSE(load.Bytes.empty());
            EXPECT_EQ(c.Cvt.GetLoadStep(), k.Steps[i]);
            EXPECT_EQ(load.More, k.More[i]);
        }
        // A reset asks the input again.
        c.Source.Seek(0);
        // The source is moved first and the converter reset afterwards, so the next load reads
        // from the new position.
        c.Sink.NotifyReset();
        EXPECT_EQ(c.Cvt.GetLoadStep(), TMMLoadStep::lsNeedsInput);
        // One chunk exactly is exempt because its single load already reaches the end; the longer
        // inputs must promise more again after the reset.
        EXPECT_TRUE(c.Sink.Pull(16 * BlockOut).More || k.Bytes == 16 * 512);
    }
}

TEST_F(ACMConverter, TheStreamEndsWhenACodecKeepsBytesBackForever) {
    std::vector<BYTE> data(Ima.Data.begin(), Ima.Data.begin() + 8192 + 700);
    TACMSpy spy;
    spy.Install();
    // The codec never takes a partial block, not even at the end of the stream.
    spy.Convert = [](HACMSTREAM, LPACMSTREAMHEADER h, DWORD Flags) -> MMRESULT {
        // Only a conversion at the end of the stream that still has source bytes is changed: it
        // reports success but no bytes taken and none given. A converter that repeated the flush
        // until everything was taken would loop forever here.
        if ((Flags & ACM_STREAMCONVERTF_END) && h->cbSrcLength > 0) {
            h->cbSrcLengthUsed = 0;
            h->cbDstLengthUsed = 0;
        }
        return MMSYSERR_NOERROR;
    };
    // The input is 17 whole blocks and 188 bytes. The second size equals the 34578 bytes those 17
    // blocks give, so the end must be recognized even when the load has filled its buffer
    // completely.
    for (std::size_t size : {std::size_t(4096), std::size_t(BlockOut * 17)}) {
        SCOPED_TRACE("consumer buffer " + std::to_string(size));
        ConverterChain c;
        SetUpDecode(c, data);
        c.OpenAndStart();
        const std::vector<BYTE> out = c.Sink.PullAll(size, 100);
        // PullAll is given a limit of 100 loads; staying below it shows that the stream ended by
        // itself.
        EXPECT_LT(c.Sink.LastLoads, 100);
        EXPECT_EQ(c.Sink.EmptyPromised, 0);
        // The whole blocks are delivered; the kept-back bytes are dropped.
        EXPECT_EQ(out.size(), 17 * BlockOut);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), Whole.begin()));
        EXPECT_TRUE(c.Cvt.GetChain()->Carry);
    }
}

TEST_F(ACMConverter, AResetAfterASeekDeliversOnlyDataReadAfterTheSeek) {
    ConverterChain c;
    SetUpDecode(c, Ima.Data);
    c.OpenAndStart();
    ASSERT_EQ(c.Sink.Pull(1000).Bytes.size(), 1000u);  // most of a chunk's output is still pending
    // Of the 32544 bytes from the first chunk only 1000 were taken, so there is old output that
    // the reset has to discard.
    ASSERT_GT(c.Cvt.GetChain()->DstLength - c.Cvt.GetChain()->DstPosition, 0);
    const std::size_t seekBlock = 100;
    c.Source.Seek(seekBlock * 512);
    c.Sink.NotifyReset();
    const TTestSink::TLoad after = c.Sink.Pull(3000);
    ASSERT_EQ(after.Bytes.size(), 3000u);
    // Each IMA block starts with its own decoder state, so decoding from block 100 gives the same
    // samples as Whole has from byte 100 * 2034 = 203400. Pending output that survived the reset
    // would show up here as samples from block 0.
    EXPECT_TRUE(std::equal(after.Bytes.begin(), after.Bytes.end(), Whole.begin() + seekBlock * BlockOut));
    EXPECT_TRUE(after.More);
}

TEST_F(ACMConverter, AResetAfterTheEndPlaysTheInputAgain) {
    TFormatBytes dst = PcmFormat(16, 2, 44100);
    // The first target needs decoding alone; the second also changes the channel count and the
    // sample rate, so state left over from those steps would make the second pass differ.
    for (TFormatBytes* target : {&Pcm, &dst}) {
        SCOPED_TRACE(FormatText(target->Get()));
        ConverterChain c;
        c.Source.SetContent(Ima.Format, std::vector<BYTE>(Ima.Data.begin(), Ima.Data.begin() + 20 * 512));
        c.Cvt.SetWaveFormat(target->Get());
        ASSERT_TRUE(c.Cvt.GetCanConvert());
        c.OpenAndStart();
        const std::vector<BYTE> first = c.Sink.PullAll(4096);
        ASSERT_FALSE(first.empty());
        c.Source.Seek(0);
        c.Sink.NotifyReset();
        const std::vector<BYTE> second = c.Sink.PullAll(4096);
        EXPECT_EQ(c.Sink.EmptyPromised, 0);
        EXPECT_EQ(second.size(), first.size());
        EXPECT_TRUE(second == first) << "mean difference " << MeanAbsDiff16(first, second);
    }
}

TEST_F(ACMConverter, ALoopWrapEndsTheLoadEarly) {
    ConverterChain c;
    SetUpDecode(c, std::vector<BYTE>(Ima.Data.begin(), Ima.Data.begin() + 3 * 512));
    c.OpenAndStart();
    // Three blocks decode to 6102 bytes, far below the 100000 asked for. The load must still
    // return at the wrap instead of filling up with the next round, so that the loop point
    // reported with this buffer fits the data in it.
    const TTestSink::TLoad first = c.Sink.Pull(100000, true);
    EXPECT_EQ(first.LoopPoint, -1);
    EXPECT_TRUE(first.More);
    EXPECT_EQ(first.Bytes.size(), 3 * BlockOut);
    EXPECT_TRUE(std::equal(first.Bytes.begin(), first.Bytes.end(), Whole.begin()));
    EXPECT_EQ(c.Source.Loads, 1);
    // The next load starts the input over and gives the same three blocks again, which shows that
    // the wrap left no remainder in the converter.
    const TTestSink::TLoad second = c.Sink.Pull(100000, true);
    EXPECT_EQ(second.Bytes.size(), 3 * BlockOut);
    EXPECT_TRUE(second.Bytes == first.Bytes);
}

TEST_F(ACMConverter, TheLoopFieldsTravelThroughItsOwnHeader) {
    ConverterChain c;
    SetUpDecode(c, std::vector<BYTE>(Ima.Data.begin(), Ima.Data.begin() + 3 * 512));
    c.OpenAndStart();
    const TACMChain& chain = *c.Cvt.GetChain();
    std::vector<BYTE> buffer(100000);
    TMMWaveHdrEx h{};
    h.lpData = reinterpret_cast<char*>(buffer.data());
    h.dwBufferLength = static_cast<DWORD>(buffer.size());
    // A marker value: the source must see 0 in its header, and the consumer must find 77 unchanged
    // afterwards.
    h.dwUser = 77;
    h.Looping = -1;
    // Count and remaining loops start equal so that the source's countdown is visible: after the
    // first wrap LoopsLeft is 1 while LoopCount is still 2.
    h.LoopCount = 2;
    h.LoopsLeft = 2;
    bool more = false;
    c.Cvt.BufferLoad(&h, more);
    // The source filled the converter's header, straight into the chain's
    // source buffer, with the consumer's loop fields.
    ASSERT_EQ(c.Source.Seen.size(), 1u);
    const TMMWaveHdrEx& seen = c.Source.Seen[0];
    EXPECT_NE(c.Source.Headers[0], &h);
    EXPECT_EQ(seen.lpData, reinterpret_cast<char*>(chain.SrcBuffer));
    EXPECT_EQ(seen.dwBufferLength, static_cast<DWORD>(chain.SrcSize));
    EXPECT_EQ(seen.dwBytesRecorded, 0u);
    EXPECT_EQ(seen.dwUser, 0u);
    EXPECT_EQ(seen.Looping, -1);
    EXPECT_EQ(seen.LoopCount, 2);
    EXPECT_EQ(seen.LoopsLeft, 2);
    EXPECT_EQ(seen.LoopPoint, 0);
    // What the source changed comes back; the rest of the consumer's header stays.
    EXPECT_EQ(h.LoopsLeft, 1);
    EXPECT_EQ(h.LoopPoint, -1);
    EXPECT_EQ(h.Looping, -1);
    EXPECT_EQ(h.LoopCount, 2);
    EXPECT_EQ(h.dwUser, 77u);
    EXPECT_EQ(h.dwBufferLength, buffer.size());
    EXPECT_EQ(h.dwBytesRecorded, 3 * BlockOut);
    EXPECT_TRUE(more);
    // The last loop ends the stream: the source no longer wraps.
    h.dwBytesRecorded = 0;
    // The header is used a second time, so the -1 left by the first load is cleared; otherwise the
    // check for no loop point below would see the old value.
    h.LoopPoint = 0;
    h.LoopsLeft = 0;
    more = false;
    c.Cvt.BufferLoad(&h, more);
    // From 0 the source counts down once more to -1. The value travels back to the consumer
    // although LoopPoint stays 0 and no more data is promised.
    EXPECT_EQ(h.LoopsLeft, -1);
    EXPECT_EQ(h.LoopPoint, 0);
    EXPECT_EQ(h.dwBytesRecorded, 3 * BlockOut);
    EXPECT_FALSE(more);
}

TEST_F(ACMConverter, ALoadWhileNotStartedOrWithoutInputLeavesTheHeaderAlone) {
    ConverterChain c;
    SetUpDecode(c, Ima.Data);
    std::vector<BYTE> buffer(100, 0x55);
    TMMWaveHdrEx h{};
    h.lpData = reinterpret_cast<char*>(buffer.data());
    h.dwBufferLength = 100;
    // Starts as true so that a load which wrote false would be noticed; the 0x55 fill does the
    // same for the buffer.
    bool more = true;
    c.Cvt.BufferLoad(&h, more);  // closed
    c.Sink.NotifyOpen();
    c.Cvt.BufferLoad(&h, more);  // open, not started
    EXPECT_TRUE(more);
    EXPECT_EQ(h.dwBytesRecorded, 0u);
    EXPECT_EQ(c.Source.Loads, 0);
    c.Sink.NotifyStart();
    c.Cvt.SetInput(nullptr);
    // The start goes directly to the converter, since the case wanted here is a started converter
    // with no input to load from.
    c.Cvt.NotifyStart();  // unlinking stopped it
    ASSERT_TRUE(c.Cvt.GetCvtStarted());
    c.Cvt.BufferLoad(&h, more);
    EXPECT_TRUE(more);
    EXPECT_EQ(h.dwBytesRecorded, 0u);
    EXPECT_EQ(buffer, std::vector<BYTE>(100, 0x55));
}

TEST_F(ACMConverter, StoppingDropsPendingOutput) {
    ConverterChain c;
    SetUpDecode(c, Ima.Data);
    c.OpenAndStart();
    ASSERT_EQ(c.Sink.Pull(1000).Bytes.size(), 1000u);
    c.Sink.NotifyStop();
    EXPECT_FALSE(c.Cvt.GetCvtStarted());
    // Pending output is dropped by moving the read position to the end of the converted data,
    // while the chain itself stays in place.
    EXPECT_EQ(c.Cvt.GetChain()->DstPosition, c.Cvt.GetChain()->DstLength);
    c.Sink.NotifyStart();
    // Stopping does not rewind the source, so the 31544 bytes not yet taken from the first chunk
    // are lost and output resumes at byte 32544.
    const TTestSink::TLoad next = c.Sink.Pull(1000);
    // The next load starts with the second chunk (16 blocks further on).
    ASSERT_EQ(next.Bytes.size(), 1000u);
    EXPECT_TRUE(std::equal(next.Bytes.begin(), next.Bytes.end(), Whole.begin() + 16 * BlockOut));
}

TEST_F(ACMConverter, ACodecThatTakesAChunkWithoutOutputYetIsAskedForMore) {
    ConverterChain c;
    SetUpDecode(c, Ima.Data);
    c.OpenAndStart();
    TACMSpy spy;
    spy.Install();
    // The first chunk is taken whole and yields nothing yet.
    spy.Convert = [&spy](HACMSTREAM, LPACMSTREAMHEADER h, DWORD) -> MMRESULT {
        // The codec's source count stays as it was, so the chunk counts as consumed while its
        // output is hidden. The load must not return empty with a promise of more, so it reads a
        // second chunk within the same call.
        if (spy.ConvertCalls == 1) h->cbDstLengthUsed = 0;
        return MMSYSERR_NOERROR;
    };
    const TTestSink::TLoad load = c.Sink.Pull(1000);
    EXPECT_EQ(c.Source.Loads, 2);
    ASSERT_EQ(load.Bytes.size(), 1000u);
    EXPECT_TRUE(std::equal(load.Bytes.begin(), load.Bytes.end(), Whole.begin() + 16 * BlockOut));
    EXPECT_TRUE(c.Cvt.GetCanConvert());
}

// An MPEG stream behind half a megabyte of bytes that hold no frame: the
// codec takes every chunk and gives nothing for more than MaxIdleChunks
// chunks; bytes taken are progress, so the load goes on to the output.
TEST_F(ACMConverter, ACodecThatTakesManyChunksBeforeItsFirstOutputPlaysOn) {
    ConverterChain c;
    std::vector<BYTE> data;
    // More than twice MaxIdleChunks, so a limit that counted chunks without output would already
    // have failed the load.
    constexpr int silentChunks = 2 * TMMACMConverter::MaxIdleChunks + 3;
    // The file is repeated until it covers the silent chunks and at least one more. It consists of
    // whole blocks, so the copies join on block boundaries and chunks stay aligned.
    while (data.size() <= std::size_t(silentChunks + 1) * 8192)
        data.insert(data.end(), Ima.Data.begin(), Ima.Data.end());
    SetUpDecode(c, data);
    c.OpenAndStart();
    TACMSpy spy;
    spy.Install();
    spy.Convert = [&spy](HACMSTREAM, LPACMSTREAMHEADER h, DWORD) -> MMRESULT {
        if (spy.ConvertCalls <= silentChunks) {
            h->cbSrcLengthUsed = h->cbSrcLength;
            h->cbDstLengthUsed = 0;
        }
        return MMSYSERR_NOERROR;
    };
    const TTestSink::TLoad load = c.Sink.Pull(1000);
    EXPECT_EQ(c.Source.Loads, silentChunks + 1);
    ASSERT_EQ(load.Bytes.size(), 1000u);
    // The chunk after the silent ones decodes from its start (16 blocks per chunk).
    const std::size_t at = (std::size_t(silentChunks) * 8192 % Ima.Data.size()) / 512 * BlockOut;
    // The offset is found by taking the silent bytes modulo the file size, dividing by 512 for the
    // block number and multiplying by 2034 for its place in Whole. The 1000 bytes compared must
    // not run past the end of one copy.
    ASSERT_LE(at + 1000, Whole.size());
    EXPECT_TRUE(std::equal(load.Bytes.begin(), load.Bytes.end(), Whole.begin() + static_cast<std::ptrdiff_t>(at)));
    EXPECT_TRUE(c.Cvt.GetCanConvert());
}

TEST_F(ACMConverter, ACodecThatNeverGivesOutputFailsInsteadOfReadingOnForever) {
    ConverterChain c;
    std::vector<BYTE> data;
    // The input has to be longer than MaxIdleBytes by more than a chunk, so that the error comes
    // from the limit and not from running out of data.
    while (data.size() <= std::size_t(TMMACMConverter::MaxIdleBytes) + 8192)
        data.insert(data.end(), Ima.Data.begin(), Ima.Data.end());
    SetUpDecode(c, data);
    c.OpenAndStart();
    TACMSpy spy;
    spy.Install();
    spy.Convert = [](HACMSTREAM, LPACMSTREAMHEADER h, DWORD) -> MMRESULT {
        h->cbSrcLengthUsed = h->cbSrcLength;
        h->cbDstLengthUsed = 0;
        return MMSYSERR_NOERROR;
    };
    EXPECT_EQ(ErrorOf([&] { c.Sink.Pull(1000); }), "Unable to convert to destination format");
    // This is the first count of chunks whose total exceeds MaxIdleBytes; reaching the limit
    // exactly is still allowed.
    EXPECT_EQ(c.Source.Loads, TMMACMConverter::MaxIdleBytes / 8192 + 1);
    EXPECT_FALSE(c.Cvt.GetCanConvert());
}

TEST_F(ACMConverter, AFailingPullConversionRaisesAndLaterLoadsPassThrough) {
    ConverterChain c;
    SetUpDecode(c, Ima.Data);
    c.OpenAndStart();
    TACMSpy spy;
    spy.Install();
    spy.Convert = [](HACMSTREAM, LPACMSTREAMHEADER, DWORD) -> MMRESULT { return ACMERR_NOTPOSSIBLE; };
    EXPECT_EQ(ErrorOf([&] { c.Sink.Pull(1000); }), "Unable to convert to destination format");
    EXPECT_FALSE(c.Cvt.GetCanConvert());
    const TTestSink::TLoad raw = c.Sink.Pull(1000);
    ASSERT_EQ(raw.Bytes.size(), 1000u);
    // The failed load had already read the first chunk from the source, so the unconverted bytes
    // begin at 8192. They are IMA data, not samples, as the converter now hands the input on
    // unchanged.
    EXPECT_TRUE(std::equal(raw.Bytes.begin(), raw.Bytes.end(), Ima.Data.begin() + 8192));
}

TEST_F(ACMConverter, PushedBuffersAreConvertedAndHandedOnInPieces) {
    TMMACMConverter cvt(nullptr);
    TTestSink sink;
    cvt.SetOutput(&sink);
    // There is no source component in this test: the input format is announced by hand and data is
    // pushed in through BufferReady, with the results arriving in OnBufferReady.
    cvt.InputFormatChanged(Ima.Format.Get());
    cvt.SetWaveFormat(Pcm.Get());
    ASSERT_TRUE(cvt.GetCanConvert());
    std::vector<BYTE> out;
    std::size_t largest = 0;
    cvt.OnBufferReady = [&](TObject* Sender, PWaveHdr h) {
        EXPECT_EQ(Sender, &cvt);
        EXPECT_EQ(h->dwBufferLength, h->dwBytesRecorded);
        largest = std::max<std::size_t>(largest, h->dwBytesRecorded);
        // The bytes are copied during the call, so the test does not depend on what the converter
        // does with its buffer afterwards.
        out.insert(out.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    };
    cvt.NotifyOpen();
    cvt.NotifyStart();
    // 3000 bytes are five blocks and 440 bytes, so blocks are cut across calls and the converter
    // has to keep the remainder until the next piece arrives.
    for (std::size_t pos = 0; pos < Ima.Data.size(); pos += 3000) {
        std::vector<BYTE> piece(Ima.Data.begin() + pos, Ima.Data.begin() + std::min(pos + 3000, Ima.Data.size()));
        TMMWaveHdrEx h{};
        h.lpData = reinterpret_cast<char*>(piece.data());
        h.dwBufferLength = h.dwBytesRecorded = static_cast<DWORD>(piece.size());
        cvt.BufferReady(&h);
    }
    // The largest piece equals the converter's buffer size, so output beyond one buffer is handed
    // on in several calls and no piece is bigger.
    EXPECT_EQ(largest, static_cast<std::size_t>(cvt.GetBufferSize()));
    // The data ends on whole blocks, so nothing is left for a flush.
    EXPECT_EQ(out.size(), Whole.size());
    EXPECT_TRUE(out == Whole);

    TACMSpy spy;
    spy.Install();
    spy.Convert = [](HACMSTREAM, LPACMSTREAMHEADER, DWORD) -> MMRESULT { return ACMERR_NOTPOSSIBLE; };
    TMMWaveHdrEx h{};
    h.lpData = reinterpret_cast<char*>(Ima.Data.data());
    h.dwBufferLength = h.dwBytesRecorded = 1024;
    // A failure while pushing raises the same error as one while pulling, and likewise leaves the
    // converter marked as unable to convert.
    EXPECT_EQ(ErrorOf([&] { cvt.BufferReady(&h); }), "Unable to convert to destination format");
    EXPECT_FALSE(cvt.GetCanConvert());
}

TEST_F(ACMConverter, PublishesItsPortsAndQuality) {
    TMMACMConverter cvt(nullptr);
    TTestSource source;
    TTestSink sink;
    cvt.SetInput(&source);
    // Linking from the sink's side must also set the converter's Output, which is then read back
    // as a published property.
    sink.SetInput(&cvt);
    EXPECT_EQ(GetComponentProp(cvt, "Input"), &source);
    EXPECT_EQ(GetComponentProp(cvt, "Output"), &sink);
    EXPECT_EQ(cvt.GetQuality(), cqLow);
    ReadComponentText(cvt, "object Cvt: TMMACMConverter\n  Quality = cqHigh\nend");
    EXPECT_EQ(cvt.GetQuality(), cqHigh);
    // Set back to cqLow so that the check after writing through the property information can tell
    // whether that write worked.
    cvt.SetQuality(cqLow);
    const TPropInfo* q = GetPropInfo(cvt, "Quality");
    q->Set(cvt, TPropValue(std::int64_t(cqHigh)));
    EXPECT_EQ(cvt.GetQuality(), cqHigh);
}

}  // namespace

namespace {

// A GSM 6.10 record: mono 8 kHz, 65-byte blocks of 320 samples.
TFormatBytes GsmFormat() {
    TFormatBytes f;
    f.Bytes.resize(sizeof(GSM610WAVEFORMAT));
    GSM610WAVEFORMAT g{};
    // 8000 samples per second in blocks of 320 are 25 blocks, and 25 * 65 gives the 1625 bytes per
    // second. The final 2 is the size of the extra data, the samples-per-block field that follows
    // the common header.
    g.wfx = {WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2};
    g.wSamplesPerBlock = 320;
    std::memcpy(f.Bytes.data(), &g, sizeof g);
    return f;
}

}  // namespace

// Two streams one after the other (a file joined to the one before, or
// repeated): at the mark that ends the first, the codecs give out all they
// hold and start the second from their open state, so each decodes exactly
// as it does alone. A codec state carried over (GSM's filters, the MPEG
// decoder's bit reservoir) made the second copy differ.
TEST(ACMConverterStreams, EachStreamAfterAnEndMarkDecodesAsItDoesAlone) {
    ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath();
    struct TCase {
        const char* Name;
        TFormatBytes Format;
        std::vector<BYTE> Data;
    };
    std::vector<TCase> cases;
    {
        // GSM: a tone through the codec manager's encoder.
        std::vector<BYTE> pcm(2 * 320 * 40);
        // The buffer holds 40 blocks of 320 samples, so the encoder is left with no partial block.
        // The two tones peak at 17000 together, well inside the 16-bit range, and each sample is
        // stored low byte first.
        for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
            const auto x = static_cast<std::int16_t>(12000 * std::sin(i * 0.3) + 5000 * std::sin(i * 0.031));
            pcm[2 * i] = static_cast<BYTE>(x);
            pcm[2 * i + 1] = static_cast<BYTE>(static_cast<std::uint16_t>(x) >> 8);
        }
        bool ok = false;
        TFormatBytes gsm = GsmFormat();
        std::vector<BYTE> coded = ConvertWhole(PcmFormat(16, 1, 8000).Get(), gsm.Get(), pcm, ok);
        ASSERT_TRUE(ok);
        cases.push_back({"GSM 6.10", gsm, coded});
    }
    {
        TWaveData mp3;
        ASSERT_TRUE(ReadWaveFile(FixtureFile("mp3-22050-mono.wav"), mp3));
        cases.push_back({"MPEG Layer-3", mp3.Format, mp3.Data});
    }
    {
        TWaveData ima;
        ASSERT_TRUE(ReadWaveFile(ImaFile(), ima));
        cases.push_back({"IMA ADPCM", ima.Format, ima.Data});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WAVEFORMATEX pcm{};
        SuggestPCMFormat(c.Format.Get(), pcm);
        ASSERT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
        bool ok = false;
        // Decoding one copy by itself gives the reference for both halves of the joined stream.
        const std::vector<BYTE> alone = ConvertWhole(c.Format.Get(), &pcm, c.Data, ok);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(alone.empty());
        for (const bool emptyMarkedLoad : {false, true}) {
            SCOPED_TRACE(emptyMarkedLoad ? "the mark on a load of no bytes"
                                         : "the mark on the first stream's last load");
            ConverterChain chain;
            std::vector<BYTE> twice = c.Data;
            twice.insert(twice.end(), c.Data.begin(), c.Data.end());
            chain.Source.SetContent(c.Format, twice);
            // Two breaks at the same position make the source end one load at the join without a
            // mark and then deliver an empty load that carries it. The end of a stream must be
            // honoured even when no bytes come with it.
            if (emptyMarkedLoad)
                chain.Source.Breaks = {{c.Data.size(), 0}, {c.Data.size(), WHDR_STREAMEND}};
            else
                chain.Source.Breaks = {{c.Data.size(), WHDR_STREAMEND}};
            chain.Cvt.SetWaveFormat(&pcm);
            ASSERT_TRUE(chain.Cvt.GetCanConvert());
            chain.OpenAndStart();
            const std::vector<BYTE> out = chain.Sink.PullAll(4096);
            // Exactly twice the length shows that the first stream's tail was flushed at the mark
            // and not lost or held back into the second.
            ASSERT_EQ(out.size(), 2 * alone.size());
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), out.begin())) << "first stream";
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), out.begin() + static_cast<std::ptrdiff_t>(alone.size())))
                << "second stream";
            EXPECT_EQ(chain.Sink.EmptyPromised, 0);
        }
    }
}
