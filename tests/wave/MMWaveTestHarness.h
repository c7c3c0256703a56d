// Shared pieces of the wave object and wave file source tests: a temporary
// folder, RIFF/WAVE image builders and a sink that pulls buffers through a
// chain (the source that feeds one is tests/support/TestSource.h).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chain/MMDSPObj.h"
#include "platform/mmsys/MMSystem.h"

namespace wavetest {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brisko-mmwave-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed for " << tmpl;
        FPath = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& Name) const { return (std::filesystem::path(FPath) / Name).string(); }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

inline void Put16(Bytes& B, std::uint32_t V) {
    B.push_back(static_cast<std::uint8_t>(V));
    B.push_back(static_cast<std::uint8_t>(V >> 8));
}
inline void Put32(Bytes& B, std::uint32_t V) {
    Put16(B, V & 0xFFFF);
    Put16(B, V >> 16);
}
inline void PutId(Bytes& B, const char* Id) {
    for (int i = 0; i < 4; ++i) B.push_back(static_cast<std::uint8_t>(Id[i]));
}

// A PCM format record.
inline WAVEFORMATEX PcmFormat(std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = Channels;
    f.nSamplesPerSec = Rate;
    f.wBitsPerSample = Bits;
    f.nBlockAlign = static_cast<std::uint16_t>(Channels * Bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * Rate;
    return f;
}

// 'RIFF' 'WAVE' with a 16-byte PCM 'fmt ' chunk and a 'data' chunk holding Data.
inline Bytes PcmWave(const WAVEFORMATEX& F, const Bytes& Data) {
    Bytes body;
    PutId(body, "WAVE");
    PutId(body, "fmt ");
    Put32(body, 16);
    Put16(body, F.wFormatTag);
    Put16(body, F.nChannels);
    Put32(body, F.nSamplesPerSec);
    Put32(body, F.nAvgBytesPerSec);
    Put16(body, F.nBlockAlign);
    Put16(body, F.wBitsPerSample);
    PutId(body, "data");
    Put32(body, static_cast<std::uint32_t>(Data.size()));
    body.insert(body.end(), Data.begin(), Data.end());
    if (Data.size() % 2) body.push_back(0);
    Bytes out;
    PutId(out, "RIFF");
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Bytes whose value tells their position: byte i of the data is (i * 7 + 3) mod 256.
inline Bytes Pattern(std::size_t N) {
    Bytes b(N);
    for (std::size_t i = 0; i < N; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// 16-bit mono samples whose value is their sample number (little-endian).
inline Bytes Numbered16(std::size_t Samples) {
    Bytes b;
    for (std::size_t i = 0; i < Samples; ++i) Put16(b, static_cast<std::uint32_t>(i));
    return b;
}

inline void WriteFile(const std::string& Path, const Bytes& Content) {
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
}

inline Bytes ReadFile(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One load seen by the sink.
struct TLoad {
    Bytes Data;
    bool MoreBuffers = false;
    std::int32_t LoopPoint = 0;
};

// A sound device at the end of a chain that pulls buffers the way a wave-out
// does: the state walks reach the nodes above it, each Pull is one load with
// dwBufferLength wanted, dwBytesRecorded 0, MoreBuffers false and the loop
// fields kept between loads.
class TTestSink : public TMMCustomSoundComponent {
    BRISKO_CLASS_INFO
public:
    explicit TTestSink(TComponent* AOwner) : TMMCustomSoundComponent(AOwner) {}

    void SetLooping(bool Looping, std::int32_t LoopCount) {
        FHdr.Looping = Looping ? -1 : 0;
        FHdr.LoopCount = LoopCount;
        FHdr.LoopsLeft = LoopCount;
    }

    TLoad Pull(std::uint32_t Size) {
        FBuffer.assign(Size + 16, 0xEE);  // guard bytes behind the buffer
        FHdr.lpData = reinterpret_cast<char*>(FBuffer.data());
        FHdr.dwBufferLength = Size;
        FHdr.dwBytesRecorded = 0;
        FHdr.LoopPoint = 0;
        bool more = false;
        TMMDSPComponent::BufferLoad(&FHdr, more);
        TLoad load;
        EXPECT_LE(FHdr.dwBytesRecorded, Size) << "a load delivered more than was asked for";
        const std::uint32_t n = std::min(FHdr.dwBytesRecorded, Size);
        load.Data.assign(FBuffer.begin(), FBuffer.begin() + n);
        for (std::size_t i = Size; i < FBuffer.size(); ++i)
            EXPECT_EQ(FBuffer[i], 0xEE) << "a load wrote behind its buffer at " << i;
        load.MoreBuffers = more;
        load.LoopPoint = FHdr.LoopPoint;
        return load;
    }

    // Pulls until a load says no more buffers follow (or MaxLoads loads).
    Bytes PullAll(std::uint32_t Size, std::vector<TLoad>* Loads = nullptr, int MaxLoads = 100000) {
        Bytes all;
        for (int i = 0; i < MaxLoads; ++i) {
            TLoad l = Pull(Size);
            all.insert(all.end(), l.Data.begin(), l.Data.end());
            const bool more = l.MoreBuffers;
            if (Loads) Loads->push_back(std::move(l));
            if (!more) break;
        }
        return all;
    }

    TMMWaveHdrEx FHdr{};

private:
    Bytes FBuffer;
};

inline const TClassInfo& TTestSink::StaticClass() {
    static const TClassInfo info = [] {
        TClassInfo c{"TTestSink", &TMMCustomSoundComponent::StaticClass(), {}, {}};
        c.Props.push_back(ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput));
        c.Props.push_back(ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput));
        return c;
    }();
    return info;
}

}  // namespace wavetest
