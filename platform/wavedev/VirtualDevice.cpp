/*
 * Simulates wave output in memory, with a test deciding when time passes and what fails. The back
 * end opens streams that copy written bytes into a buffer, and Play moves them into a record the
 * test can read, either during the write itself or when the test advances time. Streams, back ends
 * and test controls share one process-wide state under one mutex. The controls keep in step with
 * the device threads through a generation number: they raise it, then sleep until the open streams
 * have seen it and gone back to waiting, or a deadline passes.
 */
#include "platform/wavedev/VirtualDevice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/wavedev/WaveBackend.h"

namespace {

class TVirtualStream;

// Everything virtual, under one lock: the setup, the faults, the records of
// every stream opened since the setup, and the streams open now.
struct TWorld {
    std::mutex Lock;
    // Serves both directions: device threads sleep on it in Wait, test controls in SettleLocked.
    // Signals therefore use notify_all, since notify_one could wake the wrong side and leave the
    // other asleep.
    std::condition_variable Changed;
    TVirtualWaveSetup Setup;
    TVirtualWaveFaults Faults;
    // Shared with the streams, so a setup that clears this list leaves a still open stream a valid
    // record to write to.
    std::vector<std::shared_ptr<TVirtualWaveRecord>> Records;
    // Not owned. The constructor adds a stream and the destructor removes it, both under Lock, so
    // a pointer found here while Lock is held is alive.
    std::vector<TVirtualStream*> Open;
};

TWorld& World() {
    static TWorld* w = new TWorld;  // outlives every static destructor
    return *w;
}

// Longest wait of the test controls for the device threads.
constexpr auto SettleDeadline = std::chrono::seconds(5);

WAVEFORMATEX FormatOf(const TPcmLayout& Layout) {
    WAVEFORMATEX f{};
    f.wFormatTag = Layout.Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = Layout.Channels;
    f.nSamplesPerSec = Layout.Rate;
    f.nBlockAlign = Layout.BlockAlign;
    // Stereo at 16 bits has a BlockAlign of 4, so 44100 Hz gives 176400 bytes per second.
    f.nAvgBytesPerSec = Layout.Rate * Layout.BlockAlign;
    f.wBitsPerSample = Layout.Bits;
    return f;
}

class TVirtualStream final : public TWaveStream {
public:
    // World lock held.
    TVirtualStream(int Device, const TPcmLayout& Layout, const TVirtualWaveSetup& Setup)
        : Layout(Layout),
          Record(std::make_shared<TVirtualWaveRecord>()),
          Instant(Setup.InstantPlay),
          BufferFrames(Setup.BufferFrames),
          Start(Setup.PositionStart) {
        Record->Device = Device;
        Record->Format = FormatOf(Layout);
        Record->Open = true;
        World().Records.push_back(Record);
        World().Open.push_back(this);
    }

    ~TVirtualStream() override {
        // The mutex is not recursive, so a stream must not be destroyed by a thread that already
        // holds it.
        std::lock_guard<std::mutex> g(World().Lock);
        Unregister();
    }

    MMRESULT Writable(std::size_t& Bytes) override {
        std::lock_guard<std::mutex> g(World().Lock);
        if (Dead) return Lost();
        const std::uint64_t ahead = WrittenFrames - PlayedFrames;
        // With BufferFrames at 1000, 300 frames ahead and 4 bytes a frame, 700 frames or 2800
        // bytes are offered. Write does not enforce this limit, so ahead may exceed BufferFrames;
        // the test keeps the unsigned subtraction from wrapping. BufferFrames of 0 means no limit,
        // and a fixed 1048576 frames are offered every time.
        const std::uint64_t room = BufferFrames == 0 ? (1u << 20) : (ahead >= BufferFrames ? 0 : BufferFrames - ahead);
        Bytes = static_cast<std::size_t>(room) * Layout.BlockAlign;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Write(const BYTE* Data, std::size_t Bytes) override {
        std::lock_guard<std::mutex> g(World().Lock);
        if (Dead) return Lost();
        // Read at each write, so the fault also strikes streams already open. Death is final:
        // clearing the fault later does not revive the stream.
        if (World().Faults.WriteResult != MMSYSERR_NOERROR) {
            Die(World().Faults.WriteResult);
            return Lost();
        }
        // Space is reclaimed only once everything buffered has been played, which avoids shifting
        // bytes on every write.
        if (Begin > 0 && Begin == Buffered.size()) {
            Buffered.clear();
            Begin = 0;
        }
        Buffered.insert(Buffered.end(), Data, Data + Bytes);
        // Bytes has to be a whole number of frames, because a remainder would be buffered but not
        // counted.
        WrittenFrames += Bytes / Layout.BlockAlign;
        Record->Written += Bytes;
        // If this play reaches the frame the device dies at, the write still succeeds and the next
        // call reports the loss.
        if (Instant && !Paused) Play(UINT64_MAX);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Played(std::uint64_t& Frames) override {
        std::lock_guard<std::mutex> g(World().Lock);
        // Marks the current generation as seen, even on a dead stream. The device thread has to
        // call this between two waits; otherwise Wait returns at once and the generation never
        // counts as processed.
        Seen = Generation;
        if (Dead) return Lost();
        Frames = PlayedFrames;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Finish() override { return MMSYSERR_NOERROR; }

    MMRESULT Pause() override {
        std::lock_guard<std::mutex> g(World().Lock);
        if (Dead) return Lost();
        if (!Paused) Event(TVirtualWaveEventKind::Pause);
        Paused = true;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Resume() override {
        std::lock_guard<std::mutex> g(World().Lock);
        if (Dead) return Lost();
        if (Paused) Event(TVirtualWaveEventKind::Restart);
        Paused = false;
        // Plays whatever was written during the pause, after the restart event so that the event
        // keeps the offset of the pause.
        if (Instant) Play(UINT64_MAX);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Flush() override {
        std::lock_guard<std::mutex> g(World().Lock);
        if (Dead) return Lost();
        Event(TVirtualWaveEventKind::Reset);
        Buffered.clear();
        Begin = 0;
        // Positions start again from zero, while the record keeps all that was played before the
        // flush.
        WrittenFrames = PlayedFrames = 0;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() override {
        std::lock_guard<std::mutex> g(World().Lock);
        // A refused close changes nothing: the stream stays open and no event is recorded.
        if (World().Faults.CloseResult != MMSYSERR_NOERROR) return World().Faults.CloseResult;
        Event(TVirtualWaveEventKind::Close);
        // Stays among the open streams until the device thread lets it go,
        // so that a settle also waits for a callback that closed it.
        Closed = true;
        Record->Open = false;
        return MMSYSERR_NOERROR;
    }

    void Wait(const TWaitFor&) override {
        std::unique_lock<std::mutex> l(World().Lock);
        if (Dead) Seen = Generation;  // a dead device has nothing left to do
        // Coming back here means the work for the generation last seen is done. If the generation
        // was raised after Played, Processed stays behind and the wait below ends at once for
        // another round.
        Processed = Seen;
        World().Changed.notify_all();
        // No timeout applies. Woken stays set until consumed, so a Wake that comes before the wait
        // is not lost.
        World().Changed.wait(l, [this] { return Woken || Generation != Seen; });
        Woken = false;
    }

    void Wake() override {
        std::lock_guard<std::mutex> g(World().Lock);
        Woken = true;
        World().Changed.notify_all();
    }

    DWORD PositionStart() const override { return Start; }

    // ---- test controls, world lock held ----

    // Plays up to Frames of what is buffered; returns the frames played.
    std::uint64_t Play(std::uint64_t Frames) {
        if (Paused || Dead || Closed) return 0;
        // Counted from the record, not PlayedFrames, so that a flush does not postpone the frame
        // of death.
        const std::uint64_t played = Record->Played.size() / Layout.BlockAlign;
        const std::uint64_t dieAt = World().Faults.DieAtFrame;
        std::uint64_t n = std::min(Frames, WrittenFrames - PlayedFrames);
        // With death at frame 150, 100 frames played and 100 buffered, only 50 are played and the
        // stream then dies below.
        if (dieAt != UINT64_MAX) n = std::min(n, dieAt > played ? dieAt - played : 0);
        const std::size_t bytes = static_cast<std::size_t>(n) * Layout.BlockAlign;
        Record->Played.insert(Record->Played.end(), Buffered.begin() + static_cast<std::ptrdiff_t>(Begin),
                              Buffered.begin() + static_cast<std::ptrdiff_t>(Begin + bytes));
        Begin += bytes;
        PlayedFrames += n;
        if (dieAt != UINT64_MAX && played + n >= dieAt) Die(MMSYSERR_NODRIVER);
        return n;
    }

    std::uint64_t BufferedFrames() const { return WrittenFrames - PlayedFrames; }

    void Bump() { ++Generation; }
    // A closed stream is settled once it is gone.
    bool Settled() const { return !Closed && Processed == Generation; }
    void Kill() {
        if (!Closed) Die(MMSYSERR_NODRIVER);
    }

private:
    // Stamps the event with the byte offset reached in the played data: after 100 frames of 4
    // bytes it is 400.
    void Event(TVirtualWaveEventKind Kind) { Record->Events.push_back({Kind, Record->Played.size()}); }

    void Die(MMRESULT Result) {
        // The first cause of death stands, and one Died event at most is recorded.
        if (Dead) return;
        Dead = true;
        DeadResult = Result;
        LostAt = Record->Played.size() / Layout.BlockAlign;
        Event(TVirtualWaveEventKind::Died);
    }

    // DeadResult, with the device's words for it (on the calling device thread).
    MMRESULT Lost() const {
        WaveNoteError("virtual device: lost after " + std::to_string(LostAt) + " frames");
        return DeadResult;
    }

    void Unregister() {
        auto& open = World().Open;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
        Record->Open = false;
        World().Changed.notify_all();
    }

    const TPcmLayout Layout;
    std::shared_ptr<TVirtualWaveRecord> Record;
    // This and the next two are copied at open, so a later setup does not alter an open stream;
    // faults are read live.
    const bool Instant;
    const DWORD BufferFrames;
    const DWORD Start;
    std::vector<BYTE> Buffered;  // written, not yet played: from Begin on
    std::size_t Begin = 0;
    // Both counts run since the last flush, and PlayedFrames never exceeds WrittenFrames.
    std::uint64_t WrittenFrames = 0;
    std::uint64_t PlayedFrames = 0;
    bool Paused = false;
    bool Dead = false;
    bool Closed = false;
    MMRESULT DeadResult = MMSYSERR_NOERROR;
    std::uint64_t LostAt = 0;  // frames played when it died
    bool Woken = false;
    std::uint64_t Generation = 0;  // bumped by the test controls
    std::uint64_t Seen = 0;        // generation the device thread last looked at
    std::uint64_t Processed = 0;   // generation fully processed
};

class TVirtualBackend final : public TWaveBackend {
public:
    std::size_t DeviceCount() override {
        std::lock_guard<std::mutex> g(World().Lock);
        return World().Setup.DeviceCount;
    }

    // Device n > 0 is named after the setup's name with " n+1" added.
    MMRESULT DeviceInfo(int Device, TWaveDeviceInfo& Info) override {
        std::lock_guard<std::mutex> g(World().Lock);
        const TVirtualWaveSetup& s = World().Setup;
        if (s.DeviceCount == 0) return MMSYSERR_NODRIVER;
        // The cast keeps the comparison signed. A negative Device would otherwise turn into a huge
        // number and be refused, whereas here it is described like device 0.
        if (Device >= static_cast<int>(s.DeviceCount)) return MMSYSERR_BADDEVICEID;
        Info = {};
        Info.Name = Device <= 0 ? s.Name : s.Name + " " + std::to_string(Device + 1);
        Info.DeviceName = "virtual" + std::to_string(std::max(Device, 0));
        Info.Formats = s.Formats;
        Info.Channels = s.Channels;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Query(int, const TPcmLayout& Layout) override {
        std::lock_guard<std::mutex> g(World().Lock);
        return Accepts(Layout) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }

    MMRESULT Open(int Device, const TPcmLayout& Layout, std::unique_ptr<TWaveStream>& Stream) override {
        std::lock_guard<std::mutex> g(World().Lock);
        if (World().Faults.OpenResult != MMSYSERR_NOERROR) {
            WaveNoteError("virtual open: refused by the test");
            return World().Faults.OpenResult;
        }
        if (!Accepts(Layout)) return WAVERR_BADFORMAT;
        Stream = std::make_unique<TVirtualStream>(Device, Layout, World().Setup);
        return MMSYSERR_NOERROR;
    }

private:
    static bool Accepts(const TPcmLayout& Layout) {
        const auto& accepts = World().Setup.Accepts;
        // An empty function accepts every format. It runs with the world lock held, so it must not
        // call the VirtualWave functions, which take the same lock.
        return !accepts || accepts(FormatOf(Layout));
    }
};

// Waits until every open stream has processed the current generation.
void SettleLocked(std::unique_lock<std::mutex>& L) {
    TWorld& w = World();
    for (TVirtualStream* s : w.Open) s->Bump();
    w.Changed.notify_all();
    // The lock is released while waiting, so streams may open, close or be destroyed meanwhile.
    // With no stream open it returns at once; when the deadline passes it returns without telling
    // the caller.
    w.Changed.wait_for(L, SettleDeadline, [&w] {
        return std::all_of(w.Open.begin(), w.Open.end(), [](TVirtualStream* s) { return s->Settled(); });
    });
}

}  // namespace

void VirtualWaveSetup(const TVirtualWaveSetup& Setup) {
    std::lock_guard<std::mutex> g(World().Lock);
    World().Setup = Setup;
    World().Faults = {};
    World().Records.clear();
}

void VirtualWaveSetFaults(const TVirtualWaveFaults& Faults) {
    std::lock_guard<std::mutex> g(World().Lock);
    World().Faults = Faults;
}

void VirtualWaveAdvance(std::uint64_t Frames) {
    std::unique_lock<std::mutex> l(World().Lock);
    SettleLocked(l);
    // Each stream plays what it has, takes in more (it may hold only
    // BufferFrames ahead), and plays on until its share of time is used.
    std::vector<std::pair<TVirtualStream*, std::uint64_t>> left;
    // Streams opened during this call are not in the list and get no time from it.
    for (TVirtualStream* s : World().Open) left.emplace_back(s, Frames);
    for (bool progress = true; progress;) {
        progress = false;
        for (auto& [s, n] : left) {
            // Settling may have let a stream be destroyed, so its pointer is looked up before it
            // is used.
            if (n == 0 || std::find(World().Open.begin(), World().Open.end(), s) == World().Open.end()) continue;
            const std::uint64_t played = s->Play(n);
            if (played == 0) {
                n = 0;  // idle or paused: the time passes unused
                continue;
            }
            n -= played;
            progress = true;
        }
        // Lets the writers refill. With a buffer of 100 frames, an advance of 250 plays 100, 100
        // and 50, provided each refill is full.
        SettleLocked(l);
    }
}

void VirtualWaveSettle() {
    std::unique_lock<std::mutex> l(World().Lock);
    SettleLocked(l);
}

void VirtualWaveKill() {
    std::unique_lock<std::mutex> l(World().Lock);
    for (TVirtualStream* s : World().Open) s->Kill();
    SettleLocked(l);
}

std::size_t VirtualWaveStreamCount() {
    std::lock_guard<std::mutex> g(World().Lock);
    return World().Records.size();
}

TVirtualWaveRecord VirtualWaveRecord(std::size_t Index) {
    std::lock_guard<std::mutex> g(World().Lock);
    const auto& r = World().Records;
    // Returned as a copy made under the lock, so the caller can read it while the stream plays on.
    // An index out of range gives an empty record.
    return Index < r.size() ? *r[Index] : TVirtualWaveRecord{};
}

TVirtualWaveRecord VirtualWaveLastRecord() {
    std::lock_guard<std::mutex> g(World().Lock);
    const auto& r = World().Records;
    return r.empty() ? TVirtualWaveRecord{} : *r.back();
}

// The back end holds no state of its own, so all instances see the same setup, faults and records.
std::shared_ptr<TWaveBackend> CreateVirtualBackend() { return std::make_shared<TVirtualBackend>(); }
