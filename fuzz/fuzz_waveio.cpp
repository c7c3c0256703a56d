// Feeds arbitrary bytes to the wave parser as a memory image; when the parse
// succeeds, checks that the data it found lie inside the image, reopens the
// wave, seeks and reads the whole data (never more than the parse found, and
// never failing: a memory image cannot shrink), and walks what the parse kept
// (format extra bytes, INFO texts, DISP data).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chain/MMUtils.h"
#include "wave/MMPCMSup.h"
#include "wave/MMWaveIO.h"

namespace {

// Reads until the block says the data are done; a read moves at least one
// byte or ends, so the loop is bounded by the image size.
std::size_t ReadToEnd(PWaveIOBlock Block, std::vector<char>& Buffer) {
    std::size_t total = 0;
    for (;;) {
        std::int32_t n = WaveIORead(Block, Buffer.data(), static_cast<std::int32_t>(Buffer.size()));
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

volatile std::size_t Sink;

void Check(bool Holds) {
    if (!Holds) std::abort();
}

void WalkLists(const TWaveIOBlock* Block) {
    if (const TInfoList* info = Block->InfoList) {
        for (const TInfoNode* n = info->FirstNode; n; n = n->Next)
            if (n->Offset > 0) Sink = Sink + std::strlen(info->Data + n->Offset);
    }
    if (const TDispList* disp = Block->DispList) {
        for (const TDispNode* n = disp->FirstNode; n; n = n->Next)
            if (n->DataSize > 0)
                Sink = Sink + static_cast<unsigned char>(n->Data[n->DataSize - 1]) + std::strlen(n->Data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0 || Size > 16u * 1024 * 1024) return 0;
    PWaveIOBlock block = nullptr;
    if (WaveIOOpenMemory(block, Data, static_cast<std::int32_t>(Size)) != 0) return 0;

    Check(block->DataOffset >= 12 && block->DataBytes >= 0);
    Check(block->DataOffset + block->DataBytes <= block->FileSize);
    Check(block->FileSize == static_cast<std::int64_t>(Size));
    if (block->Format.wFormatTag == WAVE_FORMAT_PCM) Check(block->DataBytes % block->Format.nBlockAlign == 0);
    WaveFormatSize(&block->Format);
    WAVEFORMATEX* copy = CopyWaveFormat(&block->Format);
    FreeAndClear(copy);
    WalkLists(block);
    const std::int64_t samples = block->DataSamples;
    WaveSamplesToBytesLong(&block->Format, samples);
    WaveSamplesToMsLong(&block->Format, samples);
    WaveSamplesToBytes(&block->Format, static_cast<std::int32_t>(samples));
    WaveSamplesToBytes64(&block->Format, samples);
    WaveSamplesToMs64(&block->Format, samples);

    std::vector<char> buffer(4096);
    if (WaveIOReopen(block) == 0) {
        WaveIOSetBuffer(block, 512);
        Check(static_cast<std::int64_t>(ReadToEnd(block, buffer)) == block->DataBytes);
        Check(!block->ReadFailed);
        WaveIOSeek(block, samples / 2);
        ReadToEnd(block, buffer);
        WaveIOSeek(block, samples);
        ReadToEnd(block, buffer);
        WaveIOClose(block);
    }
    // A narrower range, read again after a reopen.
    block->FirstSample = samples / 3;
    block->LastSample = samples / 3 + samples / 4;
    block->Position = 0;
    if (WaveIOReopen(block) == 0) {
        ReadToEnd(block, buffer);
        WaveIOClose(block);
    }
    WaveIOFree(block);
    return 0;
}
