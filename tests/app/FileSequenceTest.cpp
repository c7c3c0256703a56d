// The file sequence inside the player's chain on the virtual device: a seek
// of the player while the sequence already reads the next file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/FileSequence.h"
#include "chain/MMObj.h"
#include "platform/framework/Forms.h"
#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"
#include "player/MMWPlay.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Plays two generated wave files through a TFileSequence and compares the bytes recorded by the
// virtual device with those of the files. The fixture puts the sequence between the player's wave
// file and its converter, so data runs from wave file through sequence and converter to wave-out.
// Time moves only when the test calls Advance, which makes the moment of the seek repeatable.
void Put(TBytes& V, std::uint32_t X, int N) {
    for (int k = 0; k < N; ++k) V.push_back(static_cast<std::uint8_t>(X >> (8 * k)));
}

// 16-bit stereo 44.1 kHz PCM of Data.
void WriteWave(const std::filesystem::path& Path, const TBytes& Data) {
    TBytes f{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header plus the data.
    Put(f, static_cast<std::uint32_t>(36 + Data.size()), 4);
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(f, 16, 4);
    Put(f, 1, 2);
    Put(f, 2, 2);
    Put(f, 44100, 4);
    Put(f, 44100 * 4, 4);
    Put(f, 4, 2);
    Put(f, 16, 2);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    Put(f, static_cast<std::uint32_t>(Data.size()), 4);
    f.insert(f.end(), Data.begin(), Data.end());
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// Gives the same bytes for the same seed on every run, while different seeds keep the two files
// apart, so misplaced data shows up. The top byte is used because the low bits of such a generator
// repeat quickly.
TBytes Pattern(std::size_t Bytes, unsigned Seed) {
    TBytes v(Bytes);
    std::uint32_t x = 0x9E3779B9u * Seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

// To is exclusive, and the caller must keep From <= To <= V.size().
TBytes Slice(const TBytes& V, std::size_t From, std::size_t To) {
    return {V.begin() + static_cast<std::ptrdiff_t>(From), V.begin() + static_cast<std::ptrdiff_t>(To)};
}

class FileSequenceInPlayer : public ::testing::Test {
protected:
    static constexpr std::int32_t BufferBytes = 4096;

    void SetUp() override {
        MMObjInitialize();
        Application->Initialize();
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
        VirtualWaveSetup(TVirtualWaveSetup{});
        Dir = std::filesystem::temp_directory_path() /
              ("brisko-sequence-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(Dir);
        Owner = std::make_unique<TComponent>(nullptr);
        Player = new TMMWavePlayer(Owner.get());
        Player->SetBufferSize(BufferBytes);
        Player->SetNumBuffers(4);
        // Positions are then in bytes, so the test can use them directly as offsets into its
        // patterns.
        Player->SetTimeFormat(tfByte);
        Player->OnStop = [this](TObject*) { Stopped = true; };
        Sequence = std::make_unique<TFileSequence>(nullptr);
        Sequence->SetInput(Player->WaveFile());
        Player->Converter()->SetInput(Sequence.get());
    }
    void TearDown() override {
        Player->Stop();
        // The converter goes back to the wave file before the sequence is freed, so the chain
        // keeps no pointer to it. Following goes after the sequence, which was given its raw
        // pointer.
        Player->Converter()->SetInput(Player->WaveFile());
        Sequence.reset();
        Following.reset();
        Owner.reset();
        VirtualWaveSetup(TVirtualWaveSetup{});
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    void Advance(std::uint64_t Frames) {
        VirtualWaveAdvance(Frames);
        VirtualWaveSettle();
        // Messages are handled last, once the device has settled, so the player's reactions are
        // done when Advance returns.
        Application->ProcessMessages();
    }
    bool PlayToStop() {
        // 256 frames are 1024 bytes, a quarter of a buffer. The step limit turns a playback that
        // never stops into a failed test instead of a hang.
        for (int step = 0; step < 100000 && !Stopped; ++step) Advance(256);
        return Stopped;
    }
    TBytes Played() const {
        const auto r = VirtualWaveLastRecord().Played;
        return {r.begin(), r.end()};
    }

    std::filesystem::path Dir;
    std::unique_ptr<TComponent> Owner;
    TMMWavePlayer* Player = nullptr;
    std::unique_ptr<TFileSequence> Sequence;
    std::unique_ptr<TMMWave> Following;
    bool Stopped = false;
};

TEST_F(FileSequenceInPlayer, ASeekWhileTheNextFileIsAlreadyQueuedPlaysTheFirstFromThereThenTheNext) {
    // The first file is three buffers, the ring four: the start already
    // reads into the second file, which has not begun to play.
    const TBytes a = Pattern(3 * BufferBytes, 1), b = Pattern(3 * BufferBytes, 2);
    WriteWave(Dir / "a.wav", a);
    WriteWave(Dir / "b.wav", b);
    Following = std::make_unique<TMMWave>();
    Following->SetFileName((Dir / "b.wav").string());
    Player->SetFileName((Dir / "a.wav").string());
    // Only part 1 is given a wave here; for other numbers the part is returned as constructed.
    Sequence->OnPart = [this](std::size_t Part) {
        TFileSequence::TPart p;
        if (Part == 1) p.Wave = Following.get();
        return p;
    };
    Player->Play();
    // At 4 bytes a frame, 4096 / 4 = 1024 frames are exactly one buffer.
    Advance(BufferBytes / 4);  // one buffer of the first file played
    // Without this state the seek would not cross back from the second file, and the test would
    // prove nothing.
    ASSERT_EQ(Sequence->CurrentPart(), 1u) << "the second file is being read";

    Player->SetPosition(2048);
    EXPECT_EQ(Player->GetPosition(), 2048);
    ASSERT_TRUE(PlayToStop());

    // The record keeps what was played before the seek: 4096 bytes, then the first file from 2048
    // (10240 bytes), then the whole second file (12288), 26624 in all.
    TBytes expected = Slice(a, 0, BufferBytes);
    const TBytes rest = Slice(a, 2048, a.size());
    expected.insert(expected.end(), rest.begin(), rest.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Played().size(), expected.size());
    EXPECT_EQ(Played(), expected);
}

}  // namespace
