// The wave player over real wave files on the virtual device, driven one
// clock step at a time from the test's thread (window-callback mode).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/MMObj.h"
#include "convert/MMACM.h"
#include "platform/framework/Forms.h"
#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"
#include "player/MMWPlay.h"

namespace {

// Little-endian, as RIFF fields are stored. X is wider than the two bytes written, so bits above
// 16 are dropped without notice; Put32 masks and shifts so that each half fits.
void Put16(std::vector<std::uint8_t>& V, std::uint32_t X) {
    V.push_back(static_cast<std::uint8_t>(X));
    V.push_back(static_cast<std::uint8_t>(X >> 8));
}
void Put32(std::vector<std::uint8_t>& V, std::uint32_t X) {
    Put16(V, X & 0xFFFF);
    Put16(V, X >> 16);
}

// A canonical PCM wave file holding Data.
void WriteWave(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Data, int Bits = 16,
               int Channels = 2, int Rate = 44100) {
    std::vector<std::uint8_t> f;
    const std::uint32_t align = static_cast<std::uint32_t>(Channels * Bits / 8);
    f.insert(f.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows the field itself: 4 for "WAVE", 8 + 16 for the fmt chunk,
    // 8 for the data chunk's header, then the data and its pad byte. For 1001 data bytes that is
    // 36 + 1001 + 1 = 1038.
    Put32(f, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + Data.size() + (Data.size() & 1)));
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(f, 16);
    Put16(f, 1);
    Put16(f, static_cast<std::uint32_t>(Channels));
    Put32(f, static_cast<std::uint32_t>(Rate));
    Put32(f, static_cast<std::uint32_t>(Rate) * align);
    Put16(f, align);
    Put16(f, static_cast<std::uint32_t>(Bits));
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    Put32(f, static_cast<std::uint32_t>(Data.size()));
    f.insert(f.end(), Data.begin(), Data.end());
    // RIFF chunks start at even offsets, so odd data gets a pad byte. The data chunk's own size,
    // written above, leaves it out, so the pad must not be played.
    if (Data.size() & 1) f.push_back(0);
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before a player opens it.
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// Bytes whose order shows any loss, repetition or reordering.
std::vector<std::uint8_t> Pattern(std::size_t Bytes, unsigned Seed = 1) {
    std::vector<std::uint8_t> v(Bytes);
    std::uint32_t x = 0x9E3779B9u * Seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after a few steps,
        // which could hide a buffer played twice or out of place.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

// Half-open: the byte at To is left out. Nothing is checked here, so a caller needs From <= To <=
// V.size(); a test whose bounds come from played data has to assert its size first.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& V, std::size_t From, std::size_t To) {
    return {V.begin() + static_cast<std::ptrdiff_t>(From), V.begin() + static_cast<std::ptrdiff_t>(To)};
}

// Gives each test a player on a virtual device whose clock moves when the test advances it. A test
// writes a file, loads it, calls Play and then alternates clock steps with message processing; the
// handlers set in SetUp log their names in Events and the buffers' bytes in DataBytes. Played()
// gives what the device itself received, so a test can compare file, callbacks and output byte for
// byte.
class WavePlayer : public ::testing::Test {
protected:
    // 1024 frames of 16-bit stereo, so advancing the clock by 1024 frames plays exactly one
    // buffer. With the four buffers set in SetUp the ring holds 16384 bytes.
    static constexpr std::int32_t BufferBytes = 4096;

    void SetUp() override {
        MMObjInitialize();
        Application->Initialize();
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
        VirtualWaveSetup(TVirtualWaveSetup{});
        // The test's name is part of the path because tests reuse file names such as a.wav and
        // TearDown deletes the whole directory; tests run in parallel would otherwise remove each
        // other's files.
        Dir = std::filesystem::temp_directory_path() /
              ("brisko-player-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
        Owner = std::make_unique<TComponent>(nullptr);
        // Owner deletes the player, so Player is a plain pointer that dangles once Owner is reset.
        // A test that resets Owner itself sets Player to null afterwards.
        Player = new TMMWavePlayer(Owner.get());
        Player->SetBufferSize(BufferBytes);
        Player->SetNumBuffers(4);
        // Positions are then byte offsets into the wave data, so GetPosition can be compared
        // directly with indexes into the test's pattern: 1000 stereo 16-bit frames read as 4000.
        Player->SetTimeFormat(tfByte);
        Player->OnStart = [this](TObject* S) { Seen(S, "start"); };
        Player->OnStop = [this](TObject* S) { Seen(S, "stop"); };
        Player->OnPause = [this](TObject* S) { Seen(S, "pause"); };
        Player->OnRestart = [this](TObject* S) { Seen(S, "restart"); };
        Player->OnChange = [this](TObject* S) { Seen(S, "change"); };
        Player->OnData = [this](TObject* S, PWaveHdr H) {
            EXPECT_EQ(S, Player);
            // Takes dwBytesRecorded, not the buffer's full length, because the last buffer of a
            // file is usually partly filled. A file of 8204 bytes ends with a buffer that holds
            // 12.
            DataBytes.insert(DataBytes.end(), reinterpret_cast<const std::uint8_t*>(H->lpData),
                             reinterpret_cast<const std::uint8_t*>(H->lpData) + H->dwBytesRecorded);
            Seen(S, "data");
        };
    }

    void TearDown() override {
        // The player goes first: it closes its device before the virtual one is set up afresh, and
        // lets go of its file before the directory is removed.
        Owner.reset();
        VirtualWaveSetup(TVirtualWaveSetup{});
        std::error_code ec;
        // The overload with an error code keeps a failed cleanup from throwing out of TearDown and
        // failing a test that passed.
        std::filesystem::remove_all(Dir, ec);
    }

    void Seen(TObject* Sender, const std::string& Name) {
        EXPECT_EQ(Sender, Player) << Name;
        Events.push_back(Name);
    }
    int Count(const std::string& Name) const {
        return static_cast<int>(std::count(Events.begin(), Events.end(), Name));
    }

    std::string File(const std::vector<std::uint8_t>& Data, const std::string& Name = "a.wav", int Bits = 16,
                     int Channels = 2) {
        const auto p = Dir / Name;
        WriteWave(p, Data, Bits, Channels);
        return p.string();
    }

    // Sets the file; the OnChange that follows is not part of what a test checks.
    void Load(const std::string& Path) {
        Player->SetFileName(Path);
        Events.clear();
    }

    // Settling comes before the messages are handled, so that notifications caused by the last
    // clock step are there to be dispatched. The handlers run on the test's thread, which is why
    // Events and DataBytes need no lock.
    void Pump() {
        VirtualWaveSettle();
        Application->ProcessMessages();
    }

    // Runs the device clock until Done holds (bounded so a fault fails the
    // test instead of hanging it).
    template <class Pred>
    bool RunUntil(Pred Done, std::uint64_t Frames = 256) {
        // Handles what is already pending before the clock moves, so a condition that holds by now
        // costs no playing time.
        Pump();
        // At the default 256 frames a step the bound is 25.6 million frames, nearly ten minutes of
        // sound at 44.1 kHz but far less in real time, since the clock is virtual.
        for (int step = 0; step < 100000 && !Done(); ++step) {
            VirtualWaveAdvance(Frames);
            Pump();
        }
        return Done();
    }
    bool PlayToStop() {
        // Looks at all of Events, so a "stop" left from an earlier playback ends the wait at once.
        // Clear Events first, as Load does, or wait for a higher count.
        return RunUntil([this] { return Count("stop") > 0; });
    }
    // Plays Frames frames and handles what they caused.
    void Advance(std::uint64_t Frames) {
        VirtualWaveAdvance(Frames);
        Pump();
    }

    std::vector<std::uint8_t> Played() const {
        // The record belongs to the stream opened last: a second Play starts a new one, while a
        // seek or a pause during playback goes on in the same one.
        const auto r = VirtualWaveLastRecord().Played;
        return {r.begin(), r.end()};
    }

    std::filesystem::path Dir;
    std::unique_ptr<TComponent> Owner;
    TMMWavePlayer* Player = nullptr;
    std::vector<std::string> Events;
    // Load clears Events but not this, so after a second playback in one test it holds the bytes
    // of both.
    std::vector<std::uint8_t> DataBytes;
};

TEST_F(WavePlayer, AFilePlaysToItsEndAndTheDeviceClosesBeforeOnStop) {
    // 13288 bytes: three full buffers and one of 1000 bytes, so the end of the file falls inside a
    // buffer and neither a lost tail nor played filler would go unseen.
    const auto data = Pattern(3 * BufferBytes + 1000);
    Load(File(data));
    Player->Play();
    EXPECT_TRUE(Player->GetState() & dsPlaying);
    ASSERT_TRUE(PlayToStop());

    EXPECT_EQ(Played().size(), data.size());
    EXPECT_EQ(Played(), data);
    EXPECT_EQ(Count("start"), 1);
    EXPECT_EQ(Count("stop"), 1);
    EXPECT_EQ(Events.front(), "start");
    EXPECT_EQ(Events.back(), "stop");
    EXPECT_EQ(Player->GetState(), dsClosed);
    EXPECT_FALSE(VirtualWaveLastRecord().Open);
    // ResetPosition: the chain's close left the wave at 0.
    EXPECT_EQ(Player->GetPosition(), 0);
}

TEST_F(WavePlayer, OnDataIsRaisedOncePerPlayedBufferWithItsHeader) {
    const auto data = Pattern(2 * BufferBytes + 12);
    Load(File(data));
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Count("data"), 3);
    EXPECT_EQ(DataBytes.size(), data.size());
    EXPECT_EQ(DataBytes, data);
}

TEST_F(WavePlayer, AnEightBitMonoFilePlaysAsStored) {
    // At one byte per frame the 4430 bytes are 4430 frames: one full buffer and 334 bytes. A
    // player that assumed 16-bit stereo frames would fail on the format or the length.
    const auto data = Pattern(BufferBytes + 334, 5);
    Load(File(data, "u8.wav", 8, 1));
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    const auto played = Played();
    ASSERT_EQ(played.size(), data.size());
    // Finds the first differing byte, which tells more than two long dumps. The size check above
    // has to be an ASSERT, because mismatch reads data for as long as played lasts.
    const auto diff = std::mismatch(played.begin(), played.end(), data.begin());
    EXPECT_EQ(diff.first, played.end()) << "first difference at byte " << (diff.first - played.begin());
    EXPECT_EQ(VirtualWaveLastRecord().Format.wBitsPerSample, 8);
    EXPECT_EQ(VirtualWaveLastRecord().Format.nChannels, 1);
}

TEST_F(WavePlayer, PlayIsANoOpWhilePlayingAndWithoutAFile) {
    Player->Play();  // no file
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(VirtualWaveStreamCount(), 0u);
    EXPECT_EQ(Player->GetState(), dsClosed);

    const auto data = Pattern(2 * BufferBytes);
    Load(File(data));
    Player->Play();
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Count("start"), 1);
    EXPECT_EQ(VirtualWaveStreamCount(), 1u);
    EXPECT_EQ(Played(), data);
}

TEST_F(WavePlayer, AFileWithoutSamplesStartsNothing) {
    // The file is valid but its data chunk has length 0. Play returns without an error, opens no
    // stream and raises neither start nor stop.
    Load(File({}));
    Player->Play();
    Pump();
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(VirtualWaveStreamCount(), 0u);
}

TEST_F(WavePlayer, StopWhenNothingPlaysRaisesNothing) {
    Load(File(Pattern(1000)));
    Player->Stop();
    Pump();
    EXPECT_TRUE(Events.empty());
}

TEST_F(WavePlayer, StopWhilePlayingClosesTheDeviceThenRaisesOnStop) {
    Load(File(Pattern(8 * BufferBytes)));
    Player->Play();
    Advance(1024);
    Player->Stop();
    // Checked without a Pump in between: Stop has closed the device and raised OnStop by the time
    // it returns.
    EXPECT_EQ(Count("stop"), 1);
    EXPECT_EQ(Player->GetState(), dsClosed);
    EXPECT_FALSE(VirtualWaveLastRecord().Open);
}

TEST_F(WavePlayer, APositionAtTheEndRestartsFromTheBeginning) {
    const auto data = Pattern(2 * BufferBytes + 100);
    // With the reset off, the position stays at 8292, the end of the data, after the first
    // playback. The second Play would find nothing left there, so it has to go back to 0.
    Player->SetResetPosition(false);
    Load(File(data));
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    // At a natural end the stop position is the end of the data.
    EXPECT_EQ(Player->GetPosition(), static_cast<std::int32_t>(data.size()));

    Events.clear();
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), data);
}

TEST_F(WavePlayer, WithoutResetPositionPlayResumesWhereStopLeft) {
    const auto data = Pattern(8 * BufferBytes);
    Player->SetResetPosition(false);
    Load(File(data));
    Player->Play();
    // Stops 96 bytes short of the first buffer's end, while the ring has read further ahead. The
    // position must follow what was played, not what was read or a whole number of buffers.
    Advance(1000);  // 4000 bytes played
    Player->Stop();
    const std::int32_t stopped = Player->GetPosition();
    EXPECT_EQ(stopped, 4000);

    Player->Play();
    // The first "stop" is still in Events, so PlayToStop would return at once; the second one
    // marks the end of this playback.
    ASSERT_TRUE(RunUntil([this] { return Count("stop") > 1; }));
    EXPECT_EQ(Played(), Slice(data, 4000, data.size()));
}

TEST_F(WavePlayer, ASeekWhilePlayingRaisesNoPauseOrRestartAndPlaysOnFromThere) {
    const auto data = Pattern(8 * BufferBytes);
    Load(File(data));
    Player->Play();
    Advance(512);  // 2048 bytes played
    Player->SetPosition(20000);
    EXPECT_EQ(Player->GetPosition(), 20000);
    EXPECT_TRUE(Player->GetState() & dsPlaying);
    EXPECT_FALSE(Player->GetState() & dsPaused);
    ASSERT_TRUE(PlayToStop());

    EXPECT_EQ(Count("pause"), 0);
    EXPECT_EQ(Count("restart"), 0);
    // The device had bytes after 2048 queued when the seek came. They must be dropped: 2048 bytes
    // from before the seek are followed directly by 20000 to 32767, in all 14816 bytes on one
    // stream.
    std::vector<std::uint8_t> expected = Slice(data, 0, 2048);
    const auto tail = Slice(data, 20000, data.size());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Played(), expected);
}

TEST_F(WavePlayer, ASeekTheWaveAdjustsReportsWhereTheWaveStands) {
    // 16-bit stereo: a position inside a sample frame moves to that frame's
    // start, one before the start to 0.
    struct Case {
        const char* Name;
        std::int32_t Asked, Stands;
    } cases[] = {
        {"inside a frame", 4001, 4000},
        {"before the start", -100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto data = Pattern(8 * BufferBytes);
        Load(File(data));
        Player->Play();
        Player->SetPosition(c.Asked);
        EXPECT_EQ(Player->GetPosition(), c.Stands);
        Advance(250);  // 1000 bytes
        // The clock moves 250 frames of 4 bytes, so the position reads 5000 in the first case and
        // 1000 in the second. This shows that it counts on from the adjusted place, not from the
        // one asked for.
        EXPECT_EQ(Player->GetPosition(), c.Stands + 1000);
        ASSERT_TRUE(PlayToStop());
        const auto played = Played();
        ASSERT_GE(played.size(), static_cast<std::size_t>(data.size() - c.Stands));
        // Compares the end of the output, 28768 bytes in the first case, so that the check does
        // not depend on whether anything was played before the seek.
        EXPECT_EQ(Slice(played, played.size() - (data.size() - c.Stands), played.size()),
                  Slice(data, c.Stands, data.size()))
            << "played on from where the position says";
        Events.clear();
    }
}

TEST_F(WavePlayer, ASeekWhilePausedStaysPaused) {
    const auto data = Pattern(8 * BufferBytes);
    Load(File(data));
    Player->Play();
    Advance(256);
    // Pauses the wave-out directly, not through the player; the player's OnPause must be raised
    // all the same.
    Player->WaveOut()->Pause();
    EXPECT_EQ(Count("pause"), 1);
    Player->SetPosition(16000);
    EXPECT_EQ(Player->GetPosition(), 16000);
    EXPECT_TRUE(Player->GetState() & dsPaused);
    Advance(4096);  // a paused device plays nothing
    // Still the 256 frames from before the pause. A seek that restarted the device behind the
    // scenes would have let the 4096 frames above add to this.
    EXPECT_EQ(Played().size(), 1024u);
    EXPECT_EQ(Count("pause"), 1);
    EXPECT_EQ(Count("restart"), 0);

    Player->WaveOut()->Restart();
    ASSERT_TRUE(PlayToStop());
    std::vector<std::uint8_t> expected = Slice(data, 0, 1024);
    const auto tail = Slice(data, 16000, data.size());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Played(), expected);
}

TEST_F(WavePlayer, ASeekWhileClosedMovesOnlyTheWave) {
    const auto data = Pattern(4 * BufferBytes);
    Load(File(data));
    Player->SetPosition(6000);
    EXPECT_EQ(Player->GetPosition(), 6000);
    EXPECT_EQ(VirtualWaveStreamCount(), 0u);
    EXPECT_TRUE(Events.empty());
    // The default reset of the position happens when playback closes, not when it starts, so a
    // position set beforehand is where Play begins.
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), Slice(data, 6000, data.size()));
}

TEST_F(WavePlayer, ANewFileWhilePlayingStopsFirstThenRaisesOnChange) {
    Load(File(Pattern(8 * BufferBytes)));
    Player->Play();
    Advance(512);
    Events.clear();
    // The argument is evaluated first, so the new file is written while a.wav is still playing. It
    // needs another name, or it would overwrite the file being read.
    Player->SetFileName(File(Pattern(100, 2), "b.wav"));
    ASSERT_GE(Events.size(), 2u);
    EXPECT_EQ(Events[0], "stop");
    EXPECT_EQ(Events[1], "change");
    EXPECT_EQ(Player->GetState(), dsClosed);
}

TEST_F(WavePlayer, ADeviceThatRefusesToOpenRaisesOutOfPlayAfterOnStop) {
    TVirtualWaveFaults faults;
    faults.OpenResult = MMSYSERR_ALLOCATED;
    VirtualWaveSetFaults(faults);
    Load(File(Pattern(1000)));
    Events.clear();
    std::vector<std::string> atRaise;
    try {
        Player->Play();
        ADD_FAILURE() << "Play returned";
    } catch (const EMMWaveOutError&) {
        atRaise = Events;
    }
    // A failed start raises OnStop although OnStart never came, so a handler must not count on the
    // two being paired.
    EXPECT_EQ(Count("stop"), 1) << "once, before the error left Play";
    EXPECT_EQ(atRaise, Events);
    EXPECT_EQ(Player->GetState(), dsClosed);
    EXPECT_EQ(Count("start"), 0);
}

TEST_F(WavePlayer, NoDeviceAtAllRaisesOutOfPlay) {
    TVirtualWaveSetup setup;
    setup.DeviceCount = 0;
    VirtualWaveSetup(setup);
    Load(File(Pattern(1000)));
    EXPECT_THROW(Player->Play(), EMMWaveOutError);
    EXPECT_EQ(Player->GetState(), dsClosed);
}

TEST_F(WavePlayer, FileErrorsReachTheCallerAndLeaveThePlayerClosed) {
    EXPECT_ANY_THROW(Player->SetFileName((Dir / "missing.wav").string()));
    const auto junk = Dir / "junk.wav";
    // The temporary stream closes here, so the text is on disk when the player reads it. The file
    // exists but has no RIFF header, unlike the missing one above.
    std::ofstream(junk) << "this is not a wave file at all";
    EXPECT_ANY_THROW(Player->SetFileName(junk.string()));
    EXPECT_EQ(Player->GetState(), dsClosed);
    EXPECT_EQ(VirtualWaveStreamCount(), 0u);
}

TEST_F(WavePlayer, DestroyingAPlayingPlayerClosesTheDevice) {
    Load(File(Pattern(8 * BufferBytes)));
    Player->Play();
    Advance(512);
    Owner.reset();
    // Cleared after the reset, not before: a handler that runs while the player is destroyed still
    // compares its sender with Player in Seen.
    Player = nullptr;
    EXPECT_FALSE(VirtualWaveLastRecord().Open);
}

TEST_F(WavePlayer, ForwardedPropertiesReachTheWaveOut) {
    Player->SetNumBuffers(7);
    Player->SetDeviceID(MapperId);
    Player->SetLooping(true);
    Player->SetLoopCount(3);
    Player->SetCallBackMode(cmWindow);
    EXPECT_EQ(Player->WaveOut()->GetNumBuffers(), 7);
    EXPECT_EQ(Player->WaveOut()->GetDeviceID(), MapperId);
    EXPECT_TRUE(Player->WaveOut()->GetLooping());
    EXPECT_EQ(Player->WaveOut()->GetLoopCount(), 3);
    EXPECT_EQ(Player->GetBufferSize(), BufferBytes);
    EXPECT_EQ(Player->WaveOut()->GetBufferSize(), BufferBytes);
    // The one connection the player accepts: it sits below its own wave-out.
    EXPECT_EQ(Player->GetInput(), Player->WaveOut());
    EXPECT_EQ(Player->WaveOut()->GetOutput(), Player);
}

// ---- a device that takes other formats than the file's -------------------------------

// 16-bit samples of a 1 kHz tone at half scale.
std::vector<std::uint8_t> Tone(int Rate, int Channels, int Frames) {
    std::vector<std::uint8_t> v;
    for (int f = 0; f < Frames; ++f) {
        const auto x = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 1000.0 * f / Rate));
        // Each channel gets the same sample, so mixing channels down cannot cancel the tone, and a
        // mono file spread over two channels has the same pitch in both.
        for (int c = 0; c < Channels; ++c) Put16(v, static_cast<std::uint16_t>(x));
    }
    return v;
}

// Upward zero crossings per second of channel Channel of 16-bit Data.
double Pitch(const std::vector<std::uint8_t>& Data, int Rate, int Channels, int Channel) {
    const std::size_t frames = Data.size() / (2u * Channels);
    int crossings = 0;
    std::int16_t last = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t at = (f * Channels + Channel) * 2;
        const auto x = static_cast<std::int16_t>(Data[at] | (Data[at + 1] << 8));
        // A crossing goes from below zero to zero or above. One second of a 1 kHz tone gives 999,
        // since its start at zero has no negative sample before it; hence the tolerance in the
        // tests that use this.
        if (f > 0 && last < 0 && x >= 0) ++crossings;
        last = x;
    }
    return frames ? crossings * double(Rate) / double(frames) : 0;
}

class DeviceFormats : public WavePlayer {
protected:
    void SetUp() override {
        WavePlayer::SetUp();
        MMACMLoadFrom((std::string(BRISKO_BIN_DIR) + "/" + ACMLibraryName).c_str());
        // The tests need the converter library. A fatal failure in SetUp makes gtest skip the test
        // body, so a library that did not load shows up here and not as a refused format.
        ASSERT_TRUE(ACMUsable());
    }
    void Accept(std::function<bool(const WAVEFORMATEX&)> Accepts) {
        TVirtualWaveSetup setup;
        // The setup is built anew each time, so a predicate from an earlier case does not linger.
        // Call this before Play, while no stream is open.
        setup.Accepts = std::move(Accepts);
        VirtualWaveSetup(setup);
    }
    std::string ToneFile(int Bits, int Channels, int Rate, int Frames) {
        std::vector<std::uint8_t> data = Tone(Rate, Channels, Frames);
        // Each sample gets a zero low byte: 0x1234, stored as 34 12, becomes 00 34 12, which is
        // 0x123400. The tone comes as 16-bit samples, so Bits must be 16 or 24 for the header to
        // match the data.
        if (Bits == 24) {  // the 16-bit samples widened
            std::vector<std::uint8_t> wide;
            for (std::size_t i = 0; i < data.size(); i += 2) wide.insert(wide.end(), {0, data[i], data[i + 1]});
            data = wide;
        }
        const auto p = Dir / ("tone" + std::to_string(Bits) + "-" + std::to_string(Channels) + "-" +
                              std::to_string(Rate) + ".wav");
        WriteWave(p, data, Bits, Channels, Rate);
        return p.string();
    }
};

bool Is(const WAVEFORMATEX& F, WORD Tag, int Bits, int Channels, DWORD Rate) {
    // The tag has to be compared too, because 32-bit float and 32-bit integer samples agree in
    // every other field here.
    return F.wFormatTag == Tag && F.wBitsPerSample == Bits && F.nChannels == Channels && F.nSamplesPerSec == Rate;
}

// Only 16-bit stereo at 44.1 kHz, as the project's test clock PCM: a mono
// 22.05 kHz file plays resampled and on both channels, at its pitch and length.
TEST_F(DeviceFormats, AFormatTheDeviceRefusesPlaysInTheOneItTakes) {
    Accept([](const WAVEFORMATEX& F) { return Is(F, WAVE_FORMAT_PCM, 16, 2, 44100); });
    Load(ToneFile(16, 1, 22050, 22050));
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Player->GetDeviceConversion(), "22050 Hz s16 mono \xE2\x86\x92 44100 Hz s16 stereo");
    const TVirtualWaveRecord r = VirtualWaveLastRecord();
    EXPECT_TRUE(Is(r.Format, WAVE_FORMAT_PCM, 16, 2, 44100));
    const std::vector<std::uint8_t> played(r.Played.begin(), r.Played.end());
    // 22050 frames at 22050 Hz last one second, which is 44100 frames of 4 bytes at the device's
    // rate. The resampler may be a few frames off at the ends.
    EXPECT_NEAR(double(played.size()) / 4, 44100, 4) << "one second";
    EXPECT_NEAR(Pitch(played, 44100, 2, 0), 1000, 5);
    EXPECT_NEAR(Pitch(played, 44100, 2, 1), 1000, 5);
}

// The search order: the file's rate and channels in another sample format,
// then the device's channels, then the nearest rate.
TEST_F(DeviceFormats, TheNearestFormatTheDeviceTakesIsChosen) {
    struct TCase {
        const char* Name;
        int Bits, Channels, Rate;
        std::function<bool(const WAVEFORMATEX&)> Accepts;
        WORD Tag;
        int WantBits, WantChannels;
        DWORD WantRate;
        const char* Conversion;
    };
    const TCase cases[] = {
        {"AnotherSampleFormatBeforeAnotherRate", 16, 2, 48000,
         [](const WAVEFORMATEX& F) {
             return Is(F, WAVE_FORMAT_IEEE_FLOAT, 32, 2, 48000) || Is(F, WAVE_FORMAT_PCM, 16, 2, 44100);
         },
         WAVE_FORMAT_IEEE_FLOAT, 32, 2, 48000, "48000 Hz s16 stereo \xE2\x86\x92 48000 Hz float stereo"},
        {"TheMostPreciseIntegersFirst", 16, 2, 48000,
         [](const WAVEFORMATEX& F) {
             // Refuses just the file's 16 bits and leaves 8, 24 and 32 open at any rate, so the
             // choice of 32 comes from the player's order of preference.
             return F.wFormatTag == WAVE_FORMAT_PCM && F.wBitsPerSample != 16 && F.nChannels == 2;
         },
         WAVE_FORMAT_PCM, 32, 2, 48000, "48000 Hz s16 stereo \xE2\x86\x92 48000 Hz s32 stereo"},
        {"TheDevicesChannelsBeforeAnotherRate", 16, 1, 48000,
         [](const WAVEFORMATEX& F) {
             return Is(F, WAVE_FORMAT_PCM, 16, 2, 48000) || Is(F, WAVE_FORMAT_PCM, 16, 1, 44100);
         },
         WAVE_FORMAT_PCM, 16, 2, 48000, "48000 Hz s16 mono \xE2\x86\x92 48000 Hz s16 stereo"},
        {"TheNearestRate", 24, 2, 96000,
         [](const WAVEFORMATEX& F) {
             // From 96000 the three rates lie 48000, 51900 and 73950 away, so 48000 wins. The
             // sample size changes as well, because this device takes nothing but 16 bits.
             return Is(F, WAVE_FORMAT_PCM, 16, 2, 44100) || Is(F, WAVE_FORMAT_PCM, 16, 2, 48000) ||
                    Is(F, WAVE_FORMAT_PCM, 16, 2, 22050);
         },
         WAVE_FORMAT_PCM, 16, 2, 48000, "96000 Hz s24 stereo \xE2\x86\x92 48000 Hz s16 stereo"},
        {"MoreChannelsMixedDownToStereo", 16, 6, 44100,
         [](const WAVEFORMATEX& F) { return F.nChannels <= 2 && F.wFormatTag == WAVE_FORMAT_PCM; }, WAVE_FORMAT_PCM, 32,
         2, 44100, "44100 Hz s16 6 channels \xE2\x86\x92 44100 Hz s32 stereo"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Accept(c.Accepts);
        Events.clear();
        Load(ToneFile(c.Bits, c.Channels, c.Rate, c.Rate / 10));
        Player->Play();
        ASSERT_TRUE(PlayToStop());
        EXPECT_EQ(Player->GetDeviceConversion(), c.Conversion);
        const TVirtualWaveRecord r = VirtualWaveLastRecord();
        EXPECT_TRUE(Is(r.Format, c.Tag, c.WantBits, c.WantChannels, c.WantRate))
            << r.Format.wFormatTag << " " << r.Format.wBitsPerSample << " bits " << r.Format.nChannels << " ch "
            << r.Format.nSamplesPerSec << " Hz";
        // Dividing by the device's block size gives frames whatever the format. In the 96000 Hz
        // case 9600 frames go in and about 4800 must come out.
        EXPECT_NEAR(double(r.Played.size()) / r.Format.nBlockAlign, c.WantRate / 10.0, 4) << "a tenth of a second";
    }
}

// Where the device takes the file's own format nothing is converted: the
// bytes played are the file's.
TEST_F(DeviceFormats, TheFilesOwnFormatPlaysBitExactWhenTheDeviceTakesIt) {
    // Tests the rate alone, so float or 32-bit samples would be taken too. The file's own 24-bit
    // format must still win, with no conversion reported.
    Accept([](const WAVEFORMATEX& F) { return F.nSamplesPerSec == 96000; });
    const std::string path = ToneFile(24, 2, 96000, 9600);
    Load(path);
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Player->GetDeviceConversion(), "");
    const TVirtualWaveRecord r = VirtualWaveLastRecord();
    EXPECT_TRUE(Is(r.Format, WAVE_FORMAT_PCM, 24, 2, 96000));
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 44u);
    // The data starts at byte 44 because WriteWave puts nothing but a 16-byte fmt chunk before it;
    // the check above keeps that offset inside the file. The data's length is even, so no pad byte
    // follows.
    EXPECT_TRUE(std::vector<std::uint8_t>(file.begin() + 44, file.end()) ==
                std::vector<std::uint8_t>(r.Played.begin(), r.Played.end()));
}

// A device that takes nothing the converter can make keeps the refusal.
TEST_F(DeviceFormats, ADeviceThatTakesNothingUsableStillRefuses) {
    Accept([](const WAVEFORMATEX& F) { return F.nChannels == 5; });
    Load(ToneFile(16, 2, 44100, 4410));
    EXPECT_THROW(Player->Play(), EMMWaveOutError);
    EXPECT_EQ(Player->GetDeviceConversion(), "");
    EXPECT_EQ(Player->GetState(), dsClosed);
}

}  // namespace

// A device that died under the player has no position: a stop still reaches
// the wave-out's stop and close, and destroying the player raises nothing.
TEST_F(WavePlayer, AfterTheDeviceDiedAStopOrTheDestructorStillClosesIt) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "Stop");
        // Both passes end with Owner reset, so the second one builds its own player. It sets just
        // the handler this test counts; the byte time format is not needed here.
        if (!Owner) {
            Owner = std::make_unique<TComponent>(nullptr);
            Player = new TMMWavePlayer(Owner.get());
            Player->SetBufferSize(BufferBytes);
            Player->SetNumBuffers(4);
            Player->OnStop = [this](TObject* S) { Seen(S, "stop"); };
        }
        // Replaces the device killed in the pass before and restarts the stream count, so each
        // pass can expect exactly one stream at its end.
        VirtualWaveSetup(TVirtualWaveSetup{});
        Load(File(Pattern(16 * BufferBytes)));
        Player->Play();
        Advance(512);
        VirtualWaveKill();
        if (destroy) {
            Owner.reset();
            Player = nullptr;
        } else {
            try {
                Player->Stop();
            } catch (const EMMWaveOutError&) {
                // The dead device's error passes on; the device is closed all the same.
            }
            EXPECT_EQ(Player->GetState(), dsClosed);
            EXPECT_EQ(Count("stop"), 1);
            Owner.reset();
            Player = nullptr;
        }
        ASSERT_EQ(VirtualWaveStreamCount(), 1u);
        EXPECT_FALSE(VirtualWaveLastRecord().Open);
    }
}

TEST_F(WavePlayer, PauseHoldsThePositionAndRestartPlaysOnFromIt) {
    const auto data = Pattern(8 * BufferBytes);
    Load(File(data));
    Player->Play();
    Advance(512);  // 2048 bytes
    Player->Pause();
    EXPECT_TRUE(Player->GetState() & dsPaused);
    const std::int32_t held = Player->GetPosition();
    EXPECT_EQ(held, 2048);
    Advance(4096);
    EXPECT_EQ(Player->GetPosition(), held) << "a paused device plays nothing";
    Player->Restart();
    EXPECT_FALSE(Player->GetState() & dsPaused);
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Count("pause"), 1);
    EXPECT_EQ(Count("restart"), 1);
    EXPECT_EQ(Played(), data) << "nothing lost or repeated over the pause";
}

TEST_F(WavePlayer, ASeekAfterTheLastBufferWasQueuedPlaysOnFromTheNewPosition) {
    // Four buffers of ring, five of file: once the fifth is queued the source
    // has ended and the ring only plays out what it holds.
    struct Case {
        const char* Name;
        bool Paused;
    } cases[] = {{"playing", false}, {"paused", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto data = Pattern(5 * BufferBytes);
        Load(File(data));
        Player->Play();
        Advance(BufferBytes / 4);  // one buffer played: the last one is queued
        if (c.Paused) Player->Pause();
        // 8192 is the start of the third buffer, which is already queued, as is the rest of the
        // file. The seek must discard the queue and set the ended source reading again; the output
        // then skips bytes 4096 to 8191.
        Player->SetPosition(8192);
        EXPECT_EQ(Player->GetPosition(), 8192);
        EXPECT_EQ((Player->GetState() & dsPaused) != 0, c.Paused);
        if (c.Paused) Player->Restart();
        ASSERT_TRUE(PlayToStop());
        std::vector<std::uint8_t> expected = Slice(data, 0, BufferBytes);
        const auto tail = Slice(data, 8192, data.size());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(Played(), expected);
        EXPECT_EQ(Count("pause"), c.Paused ? 1 : 0);
        Events.clear();
    }
}

TEST_F(WavePlayer, PauseBeforeTheDeviceOpensIsIgnoredAndPlayStartsNormally) {
    const auto data = Pattern(2 * BufferBytes);
    Load(File(data));
    Player->Pause();
    Player->Restart();
    EXPECT_TRUE(Player->GetState() & dsClosed);
    EXPECT_EQ(Count("pause"), 0);
    // The earlier Pause must leave nothing behind: if Play opened the device paused, no frame
    // would be played and PlayToStop would run into its bound.
    Player->Play();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), data);
}
