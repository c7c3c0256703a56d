// The buffer size a session opens with: the stored size at ordinary byte
// rates; a larger multiple of the block size where the stored ring would
// hold less than a quarter of a second at a high byte rate.
#include "WaveOutTestSupport.h"

namespace {

using WaveOutBufferSize = WaveOutFixture;

TEST_F(WaveOutBufferSize, TheRingHoldsASecondAtHighByteRatesAndTheStoredSizeStays) {
    struct Case {
        int Bits, Channels, Rate;
        std::int32_t NumBuffers, Stored, Opened;
    } cases[] = {
        {16, 2, 44100, 50, 4096, 4096},       // ordinary: the stored size
        {16, 2, 48000, 10, 2048, 2048},       // at the ordinary limit, however little the ring holds
        {16, 2, 96000, 50, 4096, 4096},       // the ring holds half a second
        {32, 8, 96000, 50, 4096, 61440},      // 67 ms -> 1 s
        {32, 8, 192000, 50, 4096, 122880},    // 33 ms -> 1 s
        {24, 6, 96000, 50, 4096, 34560},      // a multiple of the 18-byte block
        {24, 6, 88200, 11, 4096, 144342},     // rounded up to a whole block
        {32, 8, 192000, 50, 131072, 131072},  // a stored ring of a second is kept
        {32, 8, 192000, 2, 4096, 1 << 20},    // 1 MiB a buffer at most
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Channels << " channels, " << c.Rate << " Hz, "
                                        << c.NumBuffers << " x " << c.Stored);
        MakeChain();
        Source->SetPcm(c.Bits, c.Channels, c.Rate);
        Out->SetNumBuffers(c.NumBuffers);
        Out->SetBufferSize(c.Stored);
        Source->Data = Pattern(static_cast<std::size_t>(c.Opened) * 2 + 3 * c.Bits / 8 * c.Channels);
        std::vector<DWORD> lengths;
        Out->OnBufferFilled = [&](TObject*, PWaveHdr H) { lengths.push_back(H->dwBufferLength); };
        Out->Start();
        ASSERT_EQ(Out->GetState(), dsOpen | dsPlaying);
        EXPECT_EQ(Out->GetBufferSize(), c.Opened);
        EXPECT_EQ(Source->GetBufferSize(), c.Opened) << "the chain opens with the same size";
        const int stops = Log.Count("stop");
        ASSERT_TRUE(RunUntil([&] { return Log.Count("stop") > stops; }, 4096));
        EXPECT_EQ(Played(), Source->Data);
        const std::vector<DWORD> want{static_cast<DWORD>(c.Opened), static_cast<DWORD>(c.Opened),
                                      static_cast<DWORD>(3 * c.Bits / 8 * c.Channels)};
        EXPECT_EQ(lengths, want);
        Out->Close();
        EXPECT_EQ(Out->GetBufferSize(), c.Stored) << "the stored size reads back after the close";
        Owner.reset();
    }
}

}  // namespace
