#include "platform/wavedev/PulseBackend.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/wavedev/ErrorDetail.h"
#include "platform/wavedev/WaveBackend.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A refused connection answers at once; this bounds a server that hangs.
constexpr auto ConnectDeadline = 2s;
// First pause before a refused connection is tried again, and the longest.
constexpr auto ConnectBackoff = 5ms;
constexpr auto ConnectBackoffLimit = 80ms;
// Replies to single requests (stream creation, flush, timing).
constexpr auto ReplyDeadline = 2s;
// Longest wait of the device thread for a timing reply before it looks
// at its queue again (the reply is still taken later).
constexpr auto TimingReplyWait = 200ms;
// Target length of the server's buffer for our stream, and the least it
// asks for at a time: the server gives the sink (tlength - 2 minreq) / 2 of
// it, 10 ms, and asks for data at most every 190 ms.
constexpr pa_usec_t TargetLengthUs = 400000;
constexpr pa_usec_t MinRequestUs = 190000;
// What the server holds before it starts the stream (and again after an
// underrun): a live stream sounds as soon as its first buffers are there.
constexpr pa_usec_t StartThresholdUs = 20000;
// Longest sleep of the device thread while it asks the server for the
// position.
constexpr auto PollLimit = 20ms;
// A remote server's buffer: this plus four round trips of the link, and
// no more than the limit, to which it also grows after an underrun.
constexpr pa_usec_t RemoteBaseUs = 400000;
constexpr pa_usec_t RemoteTargetLimitUs = 4000000;
// Kept of what was written beyond the server's buffer, to go on from on a
// new connection: the sink's latency, and some of what the count took on
// by the clock since the last timing report (older frames played by then).
constexpr pa_usec_t ReplayMarginUs = 250000;
// First pause between two attempts at a lost server, and the longest.
constexpr auto ReviveBackoff = 20ms;
constexpr auto ReviveBackoffLimit = 100ms;
// A drain is given the time the data needs plus this.
constexpr auto DrainMargin = 3s;
// A stream whose server neither reads on nor asks for data for this long
// while data waits to be played has stopped: a device error.
constexpr auto StallLimit = 2s;
// Longest sleep of the device thread while data is queued, and while it
// waits only for commands: long enough to cost nothing, short enough that
// a server that stops answering is noticed.
constexpr auto BusyWaitLimit = 250ms;
constexpr auto IdleWaitLimit = 1s;
// Least time between two timing requests of the device thread.
constexpr auto TimingGap = 2ms;
// Age of the timing info past which the device thread asks for a new one
// rather than count on from it.
constexpr auto TimingRefresh = 1s;
// Added to a count's end: a sink's clock may run a little slower than its
// nominal rate (0.1% over TimingRefresh is 1 ms), and a buffer is done
// only once its last frame has played.
constexpr auto CountMargin = 1ms;

// True when a local server socket that libpulse would try takes a
// connection or has its listen queue full: a refusal from there is a busy
// server, not a missing one.
bool ServerListening() {
    std::vector<std::string> paths;
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
        // Entries apart by white space, each "{machine}unix:/path" or a path.
        constexpr const char* Blank = " \t\n\v\f\r";
        const std::string_view list(server);
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t start = list.find_first_not_of(Blank, at);
            if (start == std::string_view::npos) break;
            at = std::min(list.find_first_of(Blank, start), list.size());
            std::string entry(list.substr(start, at - start));
            if (entry.front() == '{')
                entry.erase(0, entry.find('}') == std::string::npos ? entry.size() : entry.find('}') + 1);
            if (entry.rfind("unix:", 0) == 0) entry.erase(0, 5);
            if (!entry.empty() && entry.front() == '/') paths.push_back(entry);
        }
    } else {
        if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime)
            paths.push_back(std::string(runtime) + "/native");
        else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
            paths.push_back(std::string(xdg) + "/pulse/native");
        paths.emplace_back("/var/run/pulse/native");
    }
    for (const std::string& path : paths) {
        sockaddr_un addr{};
        if (path.size() >= sizeof addr.sun_path) continue;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool listening =
            connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
        close(fd);
        if (listening) return true;
    }
    return false;
}

// How long a stream may wait for a lost server to come back (0: not at all).
std::atomic<std::int64_t> ReconnectWindowMs{3000};

std::string MsText(TClock::duration D) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(D).count()) + " ms";
}

// What a callback reports to a sleep of the connection's thread.
enum TPulseEvent : unsigned {
    peState = 1,  // the context or the stream changed state
    peSpace = 2,  // the server asks for data
    peDrain = 4,  // a drain ended
    peReply = 8,  // any other reply
};

// One connection to the server on its own main loop, run by the thread
// that waits on it: the caller's during connect and queries, the device
// thread for a stream. Callbacks run inside those waits, on that thread,
// so nothing here takes a lock; only Wake comes from other threads. A
// sleep ends only on the kinds of event it armed, so that the server's
// other messages do not end it.
class TPulseConnection {
public:
    TPulseConnection() = default;
    TPulseConnection(const TPulseConnection&) = delete;
    TPulseConnection& operator=(const TPulseConnection&) = delete;

    ~TPulseConnection() {
        Release();
        if (WakeFd >= 0) close(WakeFd);
    }

    // Connects within the connect deadline. A server whose listen queue is
    // full refuses at once: that is tried again after a short back-off while
    // the deadline lasts.
    MMRESULT Connect() {
        const auto deadline = TClock::now() + ConnectDeadline;
        std::minstd_rand jitter(static_cast<std::uint32_t>(getpid()) ^
                                static_cast<std::uint32_t>(TClock::now().time_since_epoch().count()));
        for (auto backoff = ConnectBackoff;; backoff = std::min(backoff * 2, ConnectBackoffLimit)) {
            bool refused = false;
            const MMRESULT r = ConnectOnce(deadline, refused);
            if (r == MMSYSERR_NOERROR || !refused || !ServerListening()) return r;
            const auto pause = backoff + std::chrono::milliseconds(jitter() % (backoff.count() + 1));
            if (TClock::now() + pause >= deadline) return r;
            Release();
            std::this_thread::sleep_for(pause);
        }
    }

    // Drops the connection and makes one again, once, by Deadline (the same
    // server, or whichever libpulse's rules now find). Wakes stay armed.
    MMRESULT Reconnect(TClock::time_point Deadline) {
        Release();
        bool refused = false;
        return ConnectOnce(Deadline, refused);
    }

    // Sleeps until Deadline or a Wake, without running the loop (there may
    // be none).
    void Doze(TClock::time_point Deadline) {
        if (WakeFd >= 0 && !Woken.load()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
            pollfd p{WakeFd, POLLIN, 0};
            if (left > 0) poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = read(WakeFd, &count, sizeof count);
        }
        Woken = false;
    }

    // About one round trip to the server: the connection took three (the
    // socket's, the authentication's and the client name's).
    TClock::duration RoundTrip() const { return ConnectedIn / 3; }

    // The server took the connection but did not answer within the deadline.
    bool Unresponsive() const { return Silent; }

    // Notes the call with the context's error text.
    void NoteError(const char* Call) {
        WaveNoteError(std::string(Call) + ": " + pa_strerror(pa_context_errno(Context)));
    }

    bool Good() const { return Context && pa_context_get_state(Context) == PA_CONTEXT_READY; }

    // Runs the loop until Done() holds, Deadline passes or, with Wakeable,
    // Wake is called. True when Done.
    template <typename P>
    bool WaitUntil(P Done, TClock::time_point Deadline, bool Wakeable = false) {
        for (;;) {
            if (Done()) return true;
            if (Wakeable && Woken.exchange(false)) return false;
            if (TClock::now() >= Deadline || !Iterate(Deadline)) return Done();
        }
    }

    // Runs the loop until an event of the kinds in Mask, a Wake or
    // Deadline; true when Deadline passed. Called after looking at what the
    // sleep waits for: whatever comes from then on is seen.
    bool Sleep(unsigned Mask, TClock::time_point Deadline) {
        Armed = Mask;
        Hit = false;
        const bool hit = WaitUntil([this] { return Hit; }, Deadline, true);
        Armed = 0;
        return !hit && TClock::now() >= Deadline;
    }

    // Takes in whatever the server has sent, without waiting.
    void Dispatch() {
        for (int i = 0; i < DispatchPasses && pa_mainloop_iterate(Loop, 0, nullptr) > 0; ++i) {
        }
        LastRun = TClock::now();
    }

    // Dispatch, when the loop has not run for a while (its thread was busy
    // elsewhere).
    void CatchUp() {
        if (TClock::now() - LastRun >= CatchUpAge) Dispatch();
    }

    void Signal(unsigned Kind) {
        if (Kind & Armed) Hit = true;
    }

    // Makes the current or the next sleep or wakeable wait return. Any thread.
    void Wake() {
        if (Woken.exchange(true) || WakeFd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(WakeFd, &one, sizeof one);
    }

    // Waits for an operation to end; unrefs it.
    bool Finish(pa_operation* Op) {
        if (!Op) return false;
        const bool done = WaitUntil([&] { return pa_operation_get_state(Op) != PA_OPERATION_RUNNING || !Good(); },
                                    TClock::now() + ReplyDeadline);
        const bool ok = done && pa_operation_get_state(Op) == PA_OPERATION_DONE;
        if (pa_operation_get_state(Op) == PA_OPERATION_RUNNING) pa_operation_cancel(Op);
        pa_operation_unref(Op);
        return ok;
    }

    pa_context* Context = nullptr;

private:
    // Dispatch takes no more passes than this to take in what has arrived;
    // CatchUp dispatches when the loop has not run for CatchUpAge.
    static constexpr int DispatchPasses = 16;
    static constexpr auto CatchUpAge = 100ms;

    // One pass of the loop: waits for an event, no later than Deadline.
    // False when the loop cannot run.
    bool Iterate(TClock::time_point Deadline) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(Deadline - TClock::now()).count();
        const int timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
        const bool ran =
            pa_mainloop_prepare(Loop, timeout) >= 0 && pa_mainloop_poll(Loop) >= 0 && pa_mainloop_dispatch(Loop) >= 0;
        LastRun = TClock::now();
        return ran;
    }

    MMRESULT ConnectOnce(TClock::time_point Deadline, bool& Refused) {
        Loop = pa_mainloop_new();
        if (!Loop) return MMSYSERR_NOMEM;
        pa_mainloop_api* api = pa_mainloop_get_api(Loop);
        if (WakeFd < 0) WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (WakeFd < 0 || !api->io_new(
                              api, WakeFd, PA_IO_EVENT_INPUT,
                              [](pa_mainloop_api*, pa_io_event*, int Fd, pa_io_event_flags_t, void*) {
                                  std::uint64_t count;
                                  [[maybe_unused]] const ssize_t n = read(Fd, &count, sizeof count);
                              },
                              nullptr))
            return MMSYSERR_NOMEM;
        Context = pa_context_new(api, "Brisko");
        if (!Context) return MMSYSERR_NOMEM;
        const auto start = TClock::now();
        pa_context_set_state_callback(
            Context, [](pa_context*, void* Self) { static_cast<TPulseConnection*>(Self)->Signal(peState); }, this);
        if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            Refused = pa_context_errno(Context) == PA_ERR_CONNECTIONREFUSED;
            NoteError("pa_context_connect");
            return MMSYSERR_NODRIVER;
        }
        WaitUntil(
            [this] {
                return !PA_CONTEXT_IS_GOOD(pa_context_get_state(Context)) ||
                       pa_context_get_state(Context) == PA_CONTEXT_READY;
            },
            Deadline);
        const pa_context_state_t state = pa_context_get_state(Context);
        ConnectedIn = TClock::now() - start;
        if (state == PA_CONTEXT_READY) return MMSYSERR_NOERROR;
        if (PA_CONTEXT_IS_GOOD(state)) {
            Silent = state != PA_CONTEXT_CONNECTING;
            WaveNoteError("pa_context_connect: the server did not answer within " + MsText(ConnectDeadline));
        } else {
            Refused = pa_context_errno(Context) == PA_ERR_CONNECTIONREFUSED;
            NoteError("pa_context_connect");
        }
        return MMSYSERR_NODRIVER;
    }

    void Release() {
        if (Context) {
            pa_context_set_state_callback(Context, nullptr, nullptr);
            pa_context_disconnect(Context);
            pa_context_unref(Context);
            Context = nullptr;
        }
        if (Loop) pa_mainloop_free(Loop);
        Loop = nullptr;
    }

    pa_mainloop* Loop = nullptr;
    int WakeFd = -1;  // readable after a Wake, until the loop reads it
    std::atomic<bool> Woken{false};
    bool Silent = false;
    TClock::duration ConnectedIn{};
    unsigned Armed = 0;  // the kinds that end the current sleep
    bool Hit = false;
    TClock::time_point LastRun = TClock::now();
};

struct TSink {
    std::string Name;
    std::string Description;
    WORD Channels = 2;
};

struct TSinkList {
    std::vector<TSink> Sinks;
    std::string Default;
};

// The server's sinks, in index order, and the name of its default sink.
MMRESULT ListSinks(TPulseConnection& C, TSinkList& List) {
    pa_operation* sinks = pa_context_get_sink_info_list(
        C.Context,
        [](pa_context*, const pa_sink_info* Info, int Eol, void* Self) {
            if (!Eol && Info)
                static_cast<TSinkList*>(Self)->Sinks.push_back(
                    {Info->name ? Info->name : "", Info->description ? Info->description : "",
                     static_cast<WORD>(std::clamp<int>(Info->sample_spec.channels, 1, 8))});
        },
        &List);
    pa_operation* server = pa_context_get_server_info(
        C.Context,
        [](pa_context*, const pa_server_info* Info, void* Self) {
            if (Info && Info->default_sink_name) static_cast<TSinkList*>(Self)->Default = Info->default_sink_name;
        },
        &List);
    // Both operations are waited for, whatever the first one gave.
    const bool sinksDone = C.Finish(sinks);
    const bool serverDone = C.Finish(server);
    if (sinksDone && serverDone) return MMSYSERR_NOERROR;
    const char* call = sinksDone ? "pa_context_get_server_info" : "pa_context_get_sink_info_list";
    if (C.Good())
        WaveNoteError(std::string(call) + ": the server did not answer within " + MsText(ReplyDeadline));
    else
        C.NoteError(call);
    return MMSYSERR_NODRIVER;
}

pa_sample_format_t FormatOf(const TPcmLayout& Layout) {
    if (Layout.Float) return PA_SAMPLE_FLOAT32LE;
    switch (Layout.Bits) {
        case 8:
            return PA_SAMPLE_U8;
        case 16:
            return PA_SAMPLE_S16LE;
        case 24:
            return PA_SAMPLE_S24LE;
        default:
            return PA_SAMPLE_S32LE;
    }
}

pa_sample_spec SampleSpecOf(const TPcmLayout& Layout) {
    pa_sample_spec s;
    s.format = FormatOf(Layout);
    s.rate = Layout.Rate;
    s.channels = static_cast<std::uint8_t>(Layout.Channels);
    return s;
}

class TPulseStream final : public TWaveStream {
public:
    TPulseStream(std::unique_ptr<TPulseConnection> Connection, const TPcmLayout& Layout)
        : C(std::move(Connection)), Layout(Layout), Sample(SampleSpecOf(Layout)) {}

    ~TPulseStream() override { Release(); }

    // Creates and connects the stream to Sink (empty: the default sink).
    // The server-side buffer suits the link: a local server gets a short
    // one, a remote one enough to ride out the round trip and its jitter.
    MMRESULT Connect(const std::string& Sink) {
        SinkName = Sink;
        Window = std::chrono::milliseconds(ReconnectWindowMs.load());
        TargetBytes = pa_usec_to_bytes(TargetLengthUs, &Sample);
        Remote = !pa_context_is_local(C->Context);
        if (Remote) {
            const auto trip = C->RoundTrip();
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(trip).count();
            TargetBytes =
                std::max(TargetBytes, pa_usec_to_bytes(static_cast<pa_usec_t>(RemoteBaseUs + 4 * us), &Sample));
            TargetBytes = std::min(TargetBytes, pa_usec_to_bytes(RemoteTargetLimitUs, &Sample));
        }
        if (const MMRESULT r = ConnectStream(SinkName, false); r != MMSYSERR_NOERROR) return r;
        // What the server was handed and may not have played, to go on from
        // on a new connection: its buffer and then some (ReplayMarginUs).
        if (Window.count() > 0) {
            const std::size_t longest = Remote ? pa_usec_to_bytes(RemoteTargetLimitUs, &Sample) : TargetBytes;
            const std::size_t n = longest + pa_usec_to_bytes(ReplayMarginUs, &Sample);
            Replay.Allocate(n - n % Layout.BlockAlign);
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Writable(std::size_t& Bytes) override {
        C->CatchUp();
        if (Away()) {
            Bytes = 0;
            return AwayResult();
        }
        if (!Good()) return Lost("pa_stream_writable_size");
        if (GrowOwed) Grow();
        if (!KnowRoom()) return Lost("pa_stream_writable_size");
        Bytes = *Room - *Room % Layout.BlockAlign;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Write(const BYTE* Data, std::size_t Bytes) override {
        if (!Good()) return Lost("pa_stream_write");
        // Nothing was waiting to be played: the server's silence so far was
        // no stall.
        if (Written <= LastPlayed) MovedAt = TClock::now();
        // New data plays on without a gap while the server still holds more
        // than the sink's latency of ours; otherwise the count stops here
        // until the server reports again.
        if (Base.Running && Contiguous && ServerRead(TClock::now()) + Base.Latency < static_cast<std::int64_t>(Written))
            Base.Cap = Written + Bytes;
        else
            Contiguous = false;
        if (Room) *Room -= std::min(*Room, Bytes);
        FinishWanted = false;
        Keep(Data, Bytes);
        Written += Bytes;
        // Into a block the library lends: the buffers of one look go to the
        // server in as few writes as its blocks allow.
        while (Bytes > 0) {
            if (!Block) {
                void* block = nullptr;
                std::size_t size = static_cast<std::size_t>(-1);
                if (pa_stream_begin_write(Stream, &block, &size) < 0 || !block) return Lost("pa_stream_begin_write");
                Block = static_cast<BYTE*>(block);
                BlockSize = size - size % Layout.BlockAlign;
                BlockFill = 0;
            }
            const std::size_t n = std::min(Bytes, BlockSize - BlockFill);
            std::memcpy(Block + BlockFill, Data, n);
            BlockFill += n;
            Data += n;
            Bytes -= n;
            if (BlockFill == BlockSize)
                if (const MMRESULT r = Commit(); r != MMSYSERR_NOERROR) return r;
        }
        return MMSYSERR_NOERROR;
    }

    // From the last timing info (see TakeTiming), counted on at the
    // sample rate while the stream plays on without a gap.
    MMRESULT Played(std::uint64_t& Frames) override {
        C->CatchUp();
        if (const MMRESULT r = Commit(); r != MMSYSERR_NOERROR) return r;
        if (Away()) {
            Frames = LastPlayed / Layout.BlockAlign;
            return AwayResult();
        }
        if (!Good()) return Lost("pa_stream_update_timing_info");
        const auto now = TClock::now();
        if (TimingOp && now - TimingRequested > ReplyDeadline) return Silent("pa_stream_update_timing_info");
        Update(now);
        if (!Corked && (Written > LastPlayed || WantsSpace) && now - MovedAt > StallLimit) {
            WaveNoteError("pa_stream: the server has not played on for " + MsText(StallLimit) + " with data queued");
            return MMSYSERR_ERROR;
        }
        if (DrainOp && !Drained && !Corked && now > DrainDeadline) {
            WaveNoteError("pa_stream_drain: no reply by " + MsText(DrainDeadline - DrainRequested) +
                          " after the request");
            return MMSYSERR_ERROR;
        }
        Frames = LastPlayed / Layout.BlockAlign;
        return MMSYSERR_NOERROR;
    }

    // Triggers the stream (it may hold less than its start threshold) and
    // drains it; the drain's reply says the sink has taken everything. A
    // drain still pending covers what was written since: the server answers
    // only its latest drain request of a stream, and one replaced would hold
    // its reply slot (and a time-out event of the loop) until it timed out.
    MMRESULT Finish() override {
        FinishWanted = true;
        if (Away()) return MMSYSERR_NOERROR;
        if (!Good()) return Lost("pa_stream_drain");
        if (const MMRESULT r = Commit(); r != MMSYSERR_NOERROR) return r;
        if (Corked || Written == 0) return MMSYSERR_NOERROR;
        const auto pending = std::chrono::microseconds(pa_bytes_to_usec(Written - LastPlayed, &Sample));
        if (DrainOp && !Drained && pa_operation_get_state(DrainOp) == PA_OPERATION_RUNNING) {
            DrainDeadline = TClock::now() + pending + DrainMargin;
            return MMSYSERR_NOERROR;
        }
        if (pa_operation* op = pa_stream_trigger(Stream, nullptr, nullptr)) pa_operation_unref(op);
        CancelDrain();
        Drained = false;
        DrainOp = pa_stream_drain(
            Stream,
            [](pa_stream*, int Success, void* Self) {
                auto* s = static_cast<TPulseStream*>(Self);
                s->Drained = true;
                if (Success) s->DrainedUpTo = s->Confirmed = std::max(s->DrainedUpTo, s->DrainWritten);
                s->C->Signal(peDrain);
            },
            this);
        DrainWritten = Written;
        DrainRequested = TClock::now();
        DrainDeadline = DrainRequested + pending + DrainMargin;
        return DrainOp ? MMSYSERR_NOERROR : Lost("pa_stream_drain");
    }

    MMRESULT Pause() override { return Cork(true); }
    MMRESULT Resume() override { return Cork(false); }

    MMRESULT Flush() override {
        CancelBlock();
        FinishWanted = false;
        if (Away()) {
            Base = {};
            Written = LastPlayed = Confirmed = 0;
            DrainWritten = DrainedUpTo = 0;
            return MMSYSERR_NOERROR;
        }
        // A timing reply still on its way would be taken for the flush's.
        if (!C->WaitUntil([this] { return !TimingOp || !Good(); }, TClock::now() + ReplyDeadline))
            return Silent("pa_stream_update_timing_info");
        if (!Good()) return Lost("pa_stream_flush");
        CancelDrain();
        ++Generation;
        Base = {};
        Room.reset();
        // The flush moves the server's write index back to its read index:
        // positions count from there on. The server answers in order, so
        // timing info asked for with the flush is the flushed stream's.
        pa_operation* flush = pa_stream_flush(Stream, nullptr, nullptr);
        if (flush) RequestTiming();
        if (!C->Finish(flush)) return Good() ? Silent("pa_stream_flush") : Lost("pa_stream_flush");
        if (!Good()) return Lost("pa_stream_update_timing_info");
        const bool answered = C->WaitUntil([this] { return !TimingOp || !Good(); }, TClock::now() + ReplyDeadline);
        if (!answered) return Silent("pa_stream_update_timing_info");
        const pa_timing_info* t = pa_stream_get_timing_info(Stream);
        if (!Good() || !t) return Lost("pa_stream_update_timing_info");
        Origin = t->write_index_corrupt ? t->read_index : t->write_index;
        Written = 0;
        LastPlayed = Confirmed = 0;
        DrainWritten = DrainedUpTo = 0;
        MovedRead = 0;
        MovedAt = TClock::now();
        TakeTiming(false);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() override {
        Release();
        return MMSYSERR_NOERROR;
    }

    // With a buffer waiting to play out: sleeps until the count from the
    // timing info reaches it (plus the slack allowed); when the count cannot
    // tell, until the timing info says it should have, then asks the server
    // for fresh timing info.
    // With data waiting for room: until the server asks for more.
    void Wait(const TWaitFor& What) override {
        const auto now = TClock::now();
        if (Away()) {
            if (now >= *AwayUntil) {
                // The next look at the stream fails it; a dead one waits for commands.
                if (!What.Space && !What.Target) C->Doze(now + IdleWaitLimit);
                return;
            }
            if (now >= NextTry) {
                Revive();
                if (!AwayUntil) return;
            }
            C->Doze(std::min(NextTry, *AwayUntil));
            return;
        }
        WantsSpace = What.Space;
        unsigned armed = peState;
        if (!Good() || Commit() != MMSYSERR_NOERROR) {
            // The next look at the stream fails it; a dead one waits for commands.
            if (What.Space || What.Target) return;
            armed = 0;
        }
        auto until = now + (What.Space || What.Target ? BusyWaitLimit : IdleWaitLimit);
        bool ask = false;
        if (armed && What.Space) {
            if (KnowRoom() && *Room >= Layout.BlockAlign) return;
            armed |= peSpace;
        }
        if (armed && !Corked && What.Target) {
            const std::uint64_t target = What.TargetFrames * Layout.BlockAlign;
            if (DrainOp && !Drained) armed |= peDrain;  // its answer counts the rest played
            if (auto at = ReachedAt(target, now)) {
                *at += std::chrono::duration_cast<TClock::duration>(
                    std::chrono::microseconds(pa_bytes_to_usec(What.SlackFrames * Layout.BlockAlign, &Sample)));
                until = std::min(until, *at);
            } else {
                auto left = std::chrono::duration_cast<TClock::duration>(std::chrono::microseconds(
                    pa_bytes_to_usec(target > LastPlayed ? target - LastPlayed : 0, &Sample)));
                if (Drained) left = TClock::duration::zero();  // the sink has it all
                const auto since = now - TimingArrived;
                until = std::min(until, now + std::clamp<TClock::duration>(left - since, TimingGap - since, PollLimit));
                ask = true;
                armed |= peDrain;
            }
        }
        if (until > now && !C->Sleep(armed, until)) return;
        if (!ask || !Good() || Corked) return;
        if (!TimingOp) RequestTiming();
        C->WaitUntil([this] { return !TimingOp || !Good(); }, TClock::now() + TimingReplyWait, true);
    }

    void Wake() override { C->Wake(); }

private:
    MMRESULT ConnectStream(const std::string& Sink, bool StartCorked) {
        pa_channel_map map;
        pa_channel_map_init_extend(&map, Sample.channels, PA_CHANNEL_MAP_WAVEEX);
        Stream = pa_stream_new(C->Context, "Playback", &Sample, &map);
        if (!Stream) return WAVERR_BADFORMAT;
        pa_stream_set_state_callback(
            Stream, [](pa_stream*, void* Self) { static_cast<TPulseStream*>(Self)->C->Signal(peState); }, this);
        pa_stream_set_write_callback(
            Stream,
            [](pa_stream*, std::size_t, void* Self) {
                auto* s = static_cast<TPulseStream*>(Self);
                s->MovedAt = TClock::now();  // the server has read on
                s->Room.reset();             // and asks for more
                s->C->Signal(peSpace);
            },
            this);
        // The server has played everything it had: what is written from
        // now on follows a gap. Over a link, one while more is to come means
        // the buffer is too short for it.
        pa_stream_set_underflow_callback(
            Stream,
            [](pa_stream*, void* Self) {
                auto* s = static_cast<TPulseStream*>(Self);
                s->Contiguous = false;
                if (s->Remote && !s->FinishWanted) s->GrowOwed = true;
            },
            this);
        pa_buffer_attr attr = AttrFor(TargetBytes);
        auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (StartCorked ? PA_STREAM_START_CORKED : 0));
        if (pa_stream_connect_playback(Stream, Sink.empty() ? nullptr : Sink.c_str(), &attr, flags, nullptr, nullptr) <
            0)
            return Lost("pa_stream_connect_playback");
        const bool ready = C->WaitUntil(
            [this] {
                return !PA_STREAM_IS_GOOD(pa_stream_get_state(Stream)) ||
                       pa_stream_get_state(Stream) == PA_STREAM_READY;
            },
            TClock::now() + ReplyDeadline);
        if (Good()) return MMSYSERR_NOERROR;
        if (!ready) return Silent("pa_stream_connect_playback");
        return Lost("pa_stream_connect_playback");
    }

    pa_buffer_attr AttrFor(std::size_t Target) const {
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(Target);
        // Over a link the server starts on half its buffer (the client may
        // hold less than the whole to hand over at once), locally as soon
        // as the first buffers are there.
        attr.prebuf = static_cast<std::uint32_t>(Remote ? Target / 2 : pa_usec_to_bytes(StartThresholdUs, &Sample));
        // Locally the server asks seldom; over a link it asks early enough
        // that the answer arrives before its buffer runs low.
        attr.minreq = static_cast<std::uint32_t>(Remote ? Target / 4 : pa_usec_to_bytes(MinRequestUs, &Sample));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        return attr;
    }

    // After an underrun while more was to come: a longer buffer, up to the
    // limit of a remote link.
    void Grow() {
        GrowOwed = false;
        const std::size_t limit = pa_usec_to_bytes(RemoteTargetLimitUs, &Sample);
        if (!Good() || TargetBytes >= limit) return;
        TargetBytes = std::min(limit, TargetBytes * 3 / 2);
        const pa_buffer_attr attr = AttrFor(TargetBytes);
        if (pa_operation* op = pa_stream_set_buffer_attr(Stream, &attr, nullptr, nullptr)) pa_operation_unref(op);
    }

    // ---- a lost connection ----
    // While Away the stream keeps its own state (count, pause, what is to be
    // finished) and waits for a server; the device sees a stream that plays
    // on slowly. Away ends with a new stream that goes on from the first
    // frame the old server had not reported played, or, past the window,
    // with the stream failed.

    // True when the stream is away (entering that state when the connection
    // has just been lost and a window is set).
    bool Away() {
        if (AwayUntil) return true;
        if (Window.count() <= 0 || Replay.empty() || Good() || !Stream) return false;
        const pa_stream_state_t st = pa_stream_get_state(Stream);
        if (C->Good() && st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return false;
        const char* why = C->Context ? pa_strerror(pa_context_errno(C->Context)) : nullptr;
        LostReason = why ? why : "connection lost";
        Release();
        AwayUntil = TClock::now() + Window;
        NextTry = TClock::now();
        Backoff = ReviveBackoff;
        return true;
    }

    // Past the window: the stream fails as a lost one does.
    MMRESULT AwayResult() {
        if (TClock::now() < *AwayUntil) return MMSYSERR_NOERROR;
        WaveNoteError("pa_context_connect: the server went away (" + LostReason + ") and did not come back within " +
                      MsText(Window));
        return MMSYSERR_NODRIVER;
    }

    // One attempt at a new connection and stream; on success the frames
    // from the resume point on are handed to it again.
    void Revive() {
        const auto now = TClock::now();
        const auto deadline = std::min(*AwayUntil, now + ConnectDeadline);
        // (Failures here are noted by no one: Lost sees the stream away.)
        bool ok = C->Reconnect(deadline) == MMSYSERR_NOERROR;
        if (ok) {
            ConnectStream(SinkName, Corked);
            if (!Good()) {
                Release();
                // The sink asked for may be gone with the old server.
                if (!SinkName.empty() && C->Good()) ConnectStream("", Corked);
                ok = Good();
                if (!ok) Release();
            }
        }
        if (!ok) {
            NextTry = TClock::now() + Backoff;
            Backoff = std::min<TClock::duration>(Backoff * 2, ReviveBackoffLimit);
            return;
        }
        // From the last frame reported played, or the oldest kept.
        std::uint64_t from = std::max(Confirmed, Written > Replay.size() ? Written - Replay.size() : 0);
        from = std::min(from - from % Layout.BlockAlign, Written);
        // The new server's index 0 is the resume point.
        Origin = -static_cast<std::int64_t>(from);
        Base = {};
        Room.reset();
        Contiguous = false;
        ++Generation;
        MovedRead = 0;
        MovedAt = TClock::now();
        AwayUntil.reset();
        WaveTakeNotes();  // the failed attempts' words are no failure now
        const bool sent =
            ReplayRuns(from, static_cast<std::size_t>(Written - from), [this](std::size_t At, std::size_t N) {
                return pa_stream_write(Stream, Replay.data() + At, N, nullptr, 0, PA_SEEK_RELATIVE) >= 0;
            });
        if (!sent) return;
        if (FinishWanted && !Corked) {
            FinishWanted = false;
            Finish();
        }
    }

    // Keeps the bytes written, by their offset in the stream.
    void Keep(const BYTE* Data, std::size_t Bytes) {
        if (Replay.empty()) return;
        std::uint64_t at = Written;
        if (Bytes > Replay.size()) {
            Data += Bytes - Replay.size();
            at += Bytes - Replay.size();
            Bytes = Replay.size();
        }
        ReplayRuns(at, Bytes, [this, &Data](std::size_t At, std::size_t N) {
            std::memcpy(Replay.data() + At, Data, N);
            Data += N;
            return true;
        });
    }

    // Calls Each(offset, length) for the runs of Replay that hold the Bytes
    // from stream offset At on, in order, until one returns false.
    template <typename F>
    bool ReplayRuns(std::uint64_t At, std::size_t Bytes, F Each) const {
        while (Bytes > 0) {
            const std::size_t offset = static_cast<std::size_t>(At % Replay.size());
            const std::size_t n = std::min(Bytes, Replay.size() - offset);
            if (!Each(offset, n)) return false;
            At += n;
            Bytes -= n;
        }
        return true;
    }

    // The position at the last timing info, in bytes since open or flush.
    struct TBase {
        bool Valid = false;
        bool Running = false;  // playing on from here at the sample rate
        std::int64_t Played = 0;
        std::int64_t Read = 0;     // the server's read index
        std::int64_t Latency = 0;  // the sink's
        std::uint64_t Cap = 0;     // written without a gap: the count stops here
        TClock::time_point At;
    };

    bool Good() const { return C->Good() && Stream && pa_stream_get_state(Stream) == PA_STREAM_READY; }

    // What the server has asked for and not been given yet: asked of the
    // library only after the server's last request (the write callback), as
    // our writes alone take from it. False when the library cannot tell.
    bool KnowRoom() {
        if (Room) return true;
        const std::size_t n = pa_stream_writable_size(Stream);
        if (n == static_cast<std::size_t>(-1)) return false;
        Room = n;
        return true;
    }

    // Sends the block being filled. Called before anything that must
    // follow the data written so far, and before the thread sleeps.
    MMRESULT Commit() {
        if (!Block) return MMSYSERR_NOERROR;
        const int r = pa_stream_write(Stream, Block, BlockFill, nullptr, 0, PA_SEEK_RELATIVE);
        Block = nullptr;
        return r < 0 ? Lost("pa_stream_write") : MMSYSERR_NOERROR;
    }

    void CancelBlock() {
        if (Block && Stream) pa_stream_cancel_write(Stream);
        Block = nullptr;
    }

    // The stream or its connection failed in Call: notes the library's text,
    // unless the stream is to wait for the server's return (Away).
    MMRESULT Lost(const char* Call) {
        if (Away()) return MMSYSERR_NOERROR;
        C->NoteError(Call);
        return MMSYSERR_NODRIVER;
    }

    // The server did not answer Call in time.
    MMRESULT Silent(const char* Call) {
        WaveNoteError(std::string(Call) + ": the server did not answer within " + MsText(ReplyDeadline));
        return MMSYSERR_NODRIVER;
    }

    std::int64_t Since(TClock::time_point Now) const {
        if (Now <= Base.At) return 0;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Now - Base.At).count();
        return static_cast<std::int64_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(us), &Sample));
    }

    std::int64_t ServerRead(TClock::time_point Now) const { return Base.Read + Since(Now); }

    // The count at Now: the position at the timing info, plus the time
    // since while the stream plays on.
    void Update(TClock::time_point Now) {
        std::int64_t played = Base.Valid ? Base.Played : 0;
        if (Base.Valid && Base.Running) played = std::min(played + Since(Now), static_cast<std::int64_t>(Base.Cap));
        // The last frame written counts once the drain asked for it is over.
        const std::uint64_t limit =
            DrainOp && !Drained && Written >= Layout.BlockAlign ? Written - Layout.BlockAlign : Written;
        std::uint64_t clamped = played <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(played), limit);
        // The server answered the drain once its sink had taken every frame
        // asked for: they play out whether the stream stays or not.
        clamped = std::max(clamped, std::min(DrainedUpTo, Written));
        LastPlayed = std::max(LastPlayed, clamped - clamped % Layout.BlockAlign);
    }

    // When the count reaches Target, if it can tell (the stream plays on
    // without a gap up to there, from timing info young enough).
    std::optional<TClock::time_point> ReachedAt(std::uint64_t Target, TClock::time_point Now) const {
        if (LastPlayed >= Target) return Now;
        if (!Base.Valid || !Base.Running || Target > Base.Cap || Now - Base.At > TimingRefresh) return std::nullopt;
        const std::int64_t left = static_cast<std::int64_t>(Target) - Base.Played;
        if (left <= 0) return Now;
        const pa_usec_t us = pa_bytes_to_usec(static_cast<std::uint64_t>(left), &Sample) + 1;
        return Base.At + std::chrono::duration_cast<TClock::duration>(std::chrono::microseconds(us)) + CountMargin;
    }

    void RequestTiming() {
        TimingRequested = TClock::now();
        TimingGeneration = Generation;
        TimingWritten = Written;
        TimingOp = pa_stream_update_timing_info(
            Stream,
            [](pa_stream*, int Success, void* Self) {
                auto* s = static_cast<TPulseStream*>(Self);
                if (s->TimingOp) pa_operation_unref(s->TimingOp);
                s->TimingOp = nullptr;
                s->TimingArrived = TClock::now();
                if (Success) s->TakeTiming(s->TimingGeneration == s->Generation);
                s->C->Signal(peReply);
            },
            this);
    }

    // The timing info, arrived just now: the server's read index less what
    // the sink still holds of ours (its latency, but no more than was handed
    // to it since it started playing again; after an underrun, less the
    // silence it has taken since). Counted on from here only when it was
    // asked for since the last cork, flush or gap and the stream plays with
    // the sink's whole latency of ours in it. Fresh: nothing of that kind
    // happened since it was asked for.
    void TakeTiming(bool Fresh) {
        Update(TClock::now());
        const pa_timing_info* t = pa_stream_get_timing_info(Stream);
        if (!t || t->read_index_corrupt) {
            Base.Valid = false;
            return;
        }
        const auto latency = static_cast<std::int64_t>(pa_usec_to_bytes(t->sink_usec, &Sample));
        std::int64_t held = latency;
        if (t->since_underrun >= 0)
            held = t->playing ? std::min(latency, t->since_underrun)
                              : std::max<std::int64_t>(0, latency - t->since_underrun);
        Base.Valid = true;
        Base.Played = std::min<std::int64_t>(std::max<std::int64_t>(0, t->read_index - held - Origin),
                                             static_cast<std::int64_t>(Written));
        Base.Read = t->read_index - Origin;
        Confirmed = std::max(Confirmed, static_cast<std::uint64_t>(Base.Played));
        if (Base.Read != MovedRead) {
            MovedRead = Base.Read;
            MovedAt = TimingArrived;
        }
        Base.Latency = latency;
        Base.At = TimingArrived;
        Base.Running = Fresh && !Corked && t->playing && t->since_underrun >= latency;
        // The info is the server's at about the request: what was written
        // later plays on without a gap only when the server held enough then
        // to last past the reply.
        const std::uint64_t asked = std::min(TimingWritten, Written);
        const auto trip =
            std::chrono::duration_cast<std::chrono::microseconds>(TimingArrived - TimingRequested).count();
        const auto reserve = static_cast<std::int64_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(std::max<std::int64_t>(0, trip)), &Sample));
        Contiguous = Base.Read + latency + reserve < static_cast<std::int64_t>(asked);
        Base.Cap = Contiguous ? Written : asked;
        Update(Base.At);
    }

    // A drain is never left pending on a corked or flushed stream: its
    // reply would not come.
    void CancelDrain() {
        if (!DrainOp) return;
        if (pa_operation_get_state(DrainOp) == PA_OPERATION_RUNNING) pa_operation_cancel(DrainOp);
        pa_operation_unref(DrainOp);
        DrainOp = nullptr;
        Drained = false;
    }

    MMRESULT Cork(bool On) {
        if (Away()) {
            Corked = On;
            return MMSYSERR_NOERROR;
        }
        if (!Good()) return Lost("pa_stream_cork");
        if (const MMRESULT r = Commit(); r != MMSYSERR_NOERROR) return r;
        if (Corked == On) return MMSYSERR_NOERROR;
        if (On) CancelDrain();
        pa_operation* op = pa_stream_cork(Stream, On ? 1 : 0, nullptr, nullptr);
        if (!op) return Lost("pa_stream_cork");
        pa_operation_unref(op);
        // The count holds where it is until the server reports again.
        const auto now = TClock::now();
        Update(now);
        if (Base.Valid && Base.Running) {
            Base.Played = static_cast<std::int64_t>(LastPlayed);
            Base.At = now;
            Base.Running = false;
        }
        ++Generation;
        Corked = On;
        if (!On) MovedAt = now;
        return MMSYSERR_NOERROR;
    }

    void Release() {
        if (!C) return;
        CancelBlock();
        CancelDrain();
        if (TimingOp) {
            if (pa_operation_get_state(TimingOp) == PA_OPERATION_RUNNING) pa_operation_cancel(TimingOp);
            pa_operation_unref(TimingOp);
            TimingOp = nullptr;
        }
        if (Stream) {
            pa_stream_set_state_callback(Stream, nullptr, nullptr);
            pa_stream_set_write_callback(Stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(Stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(Stream))) pa_stream_disconnect(Stream);
            pa_stream_unref(Stream);
            Stream = nullptr;
        }
    }

    std::unique_ptr<TPulseConnection> C;
    const TPcmLayout Layout;
    const pa_sample_spec Sample;
    pa_stream* Stream = nullptr;
    std::optional<std::size_t> Room;  // see KnowRoom
    std::uint64_t Written = 0;        // bytes since open or flush
    BYTE* Block = nullptr;            // lent by pa_stream_begin_write, not yet sent
    std::size_t BlockSize = 0;
    std::size_t BlockFill = 0;
    std::uint64_t LastPlayed = 0;  // bytes since open or flush
    std::int64_t Origin = 0;       // server index of the last flush
    bool Corked = false;
    pa_operation* DrainOp = nullptr;
    bool Drained = false;
    std::uint64_t DrainWritten = 0;  // Written at the drain request
    std::uint64_t DrainedUpTo = 0;   // bytes a drain's answer has counted played
    TClock::time_point DrainRequested;
    TClock::time_point DrainDeadline;
    // The server's read index at its last move, and when it last moved or
    // asked for data: no move for StallLimit while data waits to be played
    // (in the server or for room in it) is a stall.
    std::int64_t MovedRead = 0;
    TClock::time_point MovedAt = TClock::now();
    bool WantsSpace = false;  // the device thread has more to write
    pa_operation* TimingOp = nullptr;
    TClock::time_point TimingRequested;
    TClock::time_point TimingArrived;
    TBase Base;
    bool Contiguous = true;              // no gap since the timing info
    std::uint64_t Generation = 0;        // counts corks, uncorks and flushes
    std::uint64_t TimingGeneration = 0;  // at the last timing request
    std::uint64_t TimingWritten = 0;     // Written then
    // Reconnection (Away) and the server-side buffer.
    std::string SinkName;  // as opened; empty: the default sink
    std::chrono::milliseconds Window{0};
    bool Remote = false;
    std::size_t TargetBytes = 0;  // the buffer asked of the server
    bool GrowOwed = false;        // it ran dry while more was to come
    bool FinishWanted = false;    // Finish was called and nothing written since
    std::uint64_t Confirmed = 0;  // bytes the server has reported played
    // The latest bytes written, by stream offset. Left uninitialised: only
    // bytes written are read back, and its pages are touched as they are.
    struct {
        std::unique_ptr<BYTE[]> Bytes;
        std::size_t Size = 0;
        BYTE* data() const { return Bytes.get(); }
        std::size_t size() const { return Size; }
        bool empty() const { return Size == 0; }
        void Allocate(std::size_t N) {
            Bytes = std::make_unique_for_overwrite<BYTE[]>(N);
            Size = N;
        }
    } Replay;
    std::optional<TClock::time_point> AwayUntil;
    TClock::time_point NextTry;
    TClock::duration Backoff = ReviveBackoff;
    std::string LostReason;
};

class TPulseBackend final : public TWaveBackend {
public:
    TPulseBackend() = default;
    explicit TPulseBackend(std::unique_ptr<TPulseConnection> First) : Control(std::move(First)) {}

    std::size_t DeviceCount() override {
        TSinkList list;
        return Sinks(list) == MMSYSERR_NOERROR ? list.Sinks.size() : 0;
    }

    MMRESULT DeviceInfo(int Device, TWaveDeviceInfo& Info) override {
        TSinkList list;
        if (const MMRESULT r = Sinks(list); r != MMSYSERR_NOERROR) return r;
        const TSink* sink = nullptr;
        if (Device < 0) {
            for (const TSink& s : list.Sinks)
                if (s.Name == list.Default) sink = &s;
            if (!sink && !list.Sinks.empty()) sink = &list.Sinks.front();
        } else if (static_cast<std::size_t>(Device) < list.Sinks.size()) {
            sink = &list.Sinks[static_cast<std::size_t>(Device)];
        }
        if (!sink) return Device < 0 ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
        Info.Name = sink->Description.empty() ? sink->Name : sink->Description;
        Info.DeviceName = sink->Name;
        Info.Formats = StandardFormats([](const TPcmLayout&) { return true; });  // the server converts
        Info.Channels = sink->Channels;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Query(int, const TPcmLayout& Layout) override {
        const pa_sample_spec s = SampleSpecOf(Layout);
        return pa_sample_spec_valid(&s) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }

    MMRESULT Open(int Device, const TPcmLayout& Layout, std::unique_ptr<TWaveStream>& Stream) override {
        if (Query(Device, Layout) != MMSYSERR_NOERROR) return WAVERR_BADFORMAT;
        std::string sink;
        MMRESULT r;
        if (Device >= 0) {
            TSinkList list;
            if ((r = Sinks(list)) != MMSYSERR_NOERROR) return r;
            if (static_cast<std::size_t>(Device) >= list.Sinks.size()) return MMSYSERR_BADDEVICEID;
            sink = list.Sinks[static_cast<std::size_t>(Device)].Name;
        }
        // The queries' connection, when it is still good, becomes the
        // stream's: the next query makes a new one.
        std::unique_ptr<TPulseConnection> c = TakeControl();
        if (!c) {
            c = std::make_unique<TPulseConnection>();
            if ((r = c->Connect()) != MMSYSERR_NOERROR) return r;
        }
        auto s = std::make_unique<TPulseStream>(std::move(c), Layout);
        if ((r = s->Connect(sink)) != MMSYSERR_NOERROR) return r;
        Stream = std::move(s);
        return MMSYSERR_NOERROR;
    }

private:
    // The sink list over one connection kept for these queries (a program
    // asks several times before it opens); made again once it has failed.
    // The list itself is kept until the server reports a change of a sink
    // or of its default.
    MMRESULT Sinks(TSinkList& List) {
        std::lock_guard<std::mutex> g(ControlLock);
        // What the server sent since the last query: a change of the sinks,
        // or the end of the connection.
        if (Control) Control->Dispatch();
        if (Control && !Control->Good()) DropControl();
        if (!Control) {
            auto c = std::make_unique<TPulseConnection>();
            if (const MMRESULT r = c->Connect(); r != MMSYSERR_NOERROR) return r;
            Control = std::move(c);
        }
        if (!Subscribed) Subscribe();
        if (Known && !Changed) {
            List.Sinks = Known->Sinks;
            List.Default = Known->Default;
            return MMSYSERR_NOERROR;
        }
        // A change reported from here on makes this list stale.
        Changed = false;
        const MMRESULT r = ListSinks(*Control, List);
        if (r != MMSYSERR_NOERROR) {
            DropControl();
            return r;
        }
        if (Subscribed) Known = List;
        return r;
    }

    // Sink and server events on the control connection, asked for before
    // a list is: the server takes requests in order. ControlLock held.
    void Subscribe() {
        pa_context_set_subscribe_callback(
            Control->Context,
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* Self) {
                static_cast<TPulseBackend*>(Self)->Changed = true;
            },
            this);
        pa_operation* op = pa_context_subscribe(
            Control->Context,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
            nullptr);
        Subscribed = op != nullptr;
        if (op) pa_operation_unref(op);
    }

    // ControlLock held.
    void DropControl() {
        if (Control) pa_context_set_subscribe_callback(Control->Context, nullptr, nullptr);
        Control.reset();
        Known.reset();
        Subscribed = false;
    }

    // The control connection for a stream, when it is still good: nothing
    // keeps the list fresh once it is gone.
    std::unique_ptr<TPulseConnection> TakeControl() {
        std::lock_guard<std::mutex> g(ControlLock);
        std::unique_ptr<TPulseConnection> c;
        if (Control && Control->Good()) {
            pa_context_set_subscribe_callback(Control->Context, nullptr, nullptr);
            c = std::move(Control);
        }
        DropControl();
        return c;
    }

    std::mutex ControlLock;
    bool Changed = false;  // set while the control connection's loop runs
    bool Subscribed = false;
    std::optional<TSinkList> Known;
    std::unique_ptr<TPulseConnection> Control;
};

}  // namespace

void PulseSetReconnectWindow(std::chrono::milliseconds Window) {
    ReconnectWindowMs = std::max<std::int64_t>(0, Window.count());
}

bool PulseServerAnswers() {
    TPulseConnection c;
    return c.Connect() == MMSYSERR_NOERROR;
}

std::shared_ptr<TWaveBackend> CreatePulseBackend() { return std::make_shared<TPulseBackend>(); }

std::shared_ptr<TWaveBackend> ConnectPulseBackend(bool* Unresponsive) {
    auto c = std::make_unique<TPulseConnection>();
    if (Unresponsive) *Unresponsive = false;
    if (c->Connect() != MMSYSERR_NOERROR) {
        if (Unresponsive) *Unresponsive = c->Unresponsive();
        return nullptr;
    }
    return std::make_shared<TPulseBackend>(std::move(c));
}
