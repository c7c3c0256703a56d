// Latency of the wave-out service on the PulseAudio back end, measured at
// a real-time pipe sink whose FIFO this program reads itself, on a thread,
// so that the sink's output and the service's notifications are timed on
// one clock (steady_clock: CLOCK_MONOTONIC).
//
//   wavedev_latency FIFO [RUNS [BUFFERS [BUFFER_BYTES]]]
//
// Each run opens the default device, plays a 2 s 44.1 kHz 16-bit stereo
// sweep through BUFFERS buffers of BUFFER_BYTES (refilled on WOM_DONE, as a
// player does), closes, and reads what the sink rendered. Per run and as
// medians: open -> first sample at the sink, last waveOutWrite -> last
// WOM_DONE, last sample at the sink -> last WOM_DONE, and whether the
// capture holds the stream bit for bit with nothing cut.
//
// A sample counts as played when the FIFO read that holds it returns. The
// sink writes blocks of a fixed size (4096 bytes, 23 ms, on the daemon of
// tests/e2e/lib/pulse.sh) on its clock, about a block ahead of their play
// time, and a sample's place in its block is not counted, so these times
// carry an error of up to about one block. For the last sample the figure
// with its place in the block counted is shown as well.
//
// Exit codes: 0 figures printed (targets met or not); 1 a failure; 2 bad
// arguments.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wavedev/WaveOut.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr DWORD Rate = 44100;
constexpr WORD Channels = 2;
constexpr std::size_t FrameBytes = 4;
constexpr std::size_t StreamFrames = 2 * Rate;
// |sample| above this counts as sound; the sink's silence is exact zeros.
constexpr int Quiet = 64;
// Done within this after the last sample reached the sink.
constexpr double TargetDoneMs = 30;
// Only to fail instead of hanging.
constexpr auto Safety = 10s;

double Ms(TClock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// A sweep from 200 Hz to 2 kHz, cosine left and sine right: no frame is
// silent and no stretch repeats, so an alignment is unique.
std::vector<BYTE> MakeStream() {
    std::vector<BYTE> out(StreamFrames * FrameBytes);
    const double f0 = 200, f1 = 2000, len = static_cast<double>(StreamFrames) / Rate;
    for (std::size_t i = 0; i < StreamFrames; ++i) {
        const double t = static_cast<double>(i) / Rate;
        const double phase = 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * len));
        const auto l = static_cast<std::int16_t>(std::lround(16000 * std::cos(phase)));
        const auto r = static_cast<std::int16_t>(std::lround(16000 * std::sin(phase)));
        std::memcpy(&out[i * FrameBytes], &l, 2);
        std::memcpy(&out[i * FrameBytes + 2], &r, 2);
    }
    return out;
}

bool Sounding(const BYTE* Frame) {
    std::int16_t l, r;
    std::memcpy(&l, Frame, 2);
    std::memcpy(&r, Frame + 2, 2);
    return std::abs(l) > Quiet || std::abs(r) > Quiet;
}

// Reads the sink's FIFO for the program's whole life, keeping every byte
// and the arrival time of every read.
class TSinkReader {
public:
    struct TRead {
        std::size_t End;  // capture offset just past the read
        TClock::time_point At;
    };

    // Room for Seconds of sink output is taken at once: a read is never
    // held up by the capture growing.
    TSinkReader(const char* Path, std::size_t Seconds)
        : Fd(open(Path, O_RDONLY | O_NONBLOCK)), OpenError(Fd < 0 ? errno : 0) {
        Bytes.reserve(Seconds * Rate * FrameBytes);
        Reads.reserve(Seconds * 100);
        if (Fd >= 0) Thread = std::thread([this] { Run(); });
    }
    ~TSinkReader() {
        Stop = true;
        if (Thread.joinable()) Thread.join();
        if (Fd >= 0) close(Fd);
    }
    TSinkReader(const TSinkReader&) = delete;
    TSinkReader& operator=(const TSinkReader&) = delete;

    bool Good() const { return Fd >= 0; }
    int Error() const { return OpenError; }

    std::size_t Size() {
        std::lock_guard<std::mutex> g(Lock);
        return Bytes.size();
    }

    // Bytes From..end and the reads that brought them.
    void Since(std::size_t From, std::vector<BYTE>& Out, std::vector<TRead>& OutReads) {
        std::lock_guard<std::mutex> g(Lock);
        Out.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(From), Bytes.end());
        OutReads.clear();
        for (const TRead& r : Reads)
            if (r.End > From) OutReads.push_back({r.End - From, r.At});
    }

private:
    void Run() {
        std::vector<BYTE> chunk(65536);
        while (!Stop) {
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(Fd, chunk.data(), chunk.size());
            const auto at = TClock::now();
            if (n <= 0) {
                if (n == 0) std::this_thread::sleep_for(5ms);  // no writer (the daemon is gone)
                continue;
            }
            std::lock_guard<std::mutex> g(Lock);
            Bytes.insert(Bytes.end(), chunk.begin(), chunk.begin() + n);
            Reads.push_back({Bytes.size(), at});
        }
    }

    const int Fd;
    const int OpenError;
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::vector<BYTE> Bytes;
    std::vector<TRead> Reads;
    std::thread Thread;
};

// What the device callback reports, for the main thread to refill.
struct TNotes {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<WAVEHDR*> Done;
    std::size_t DoneCount = 0;
    std::size_t DoneBytes = 0;
    TClock::time_point LastDone;
    bool Opened = false;
    bool Closed = false;
};

void DeviceCallback(HWAVEOUT, UINT Message, DWORD_PTR Instance, DWORD_PTR Param1, DWORD_PTR) {
    const auto now = TClock::now();
    auto* n = reinterpret_cast<TNotes*>(Instance);
    {
        std::lock_guard<std::mutex> g(n->Lock);
        if (Message == WOM_DONE) {
            n->Done.push_back(reinterpret_cast<WAVEHDR*>(Param1));
            ++n->DoneCount;
            n->DoneBytes += reinterpret_cast<WAVEHDR*>(Param1)->dwBufferLength;
            n->LastDone = now;
        } else if (Message == WOM_OPEN) {
            n->Opened = true;
        } else if (Message == WOM_CLOSE) {
            n->Closed = true;
        }
    }
    n->Changed.notify_all();
}

struct TRun {
    double OpenCallMs = 0;     // waveOutOpen's own time
    double FirstMs = 0;        // open -> first sample at the sink
    double WriteDoneMs = 0;    // last write -> last WOM_DONE
    double QueuedMs = 0;       // audio not yet done at the last write
    double LateMs = 0;         // last sample at the sink -> last WOM_DONE
    double LateInBlockMs = 0;  // the same, the sample's place in its read counted
    bool Exact = false;        // the stream captured bit for bit, alone
    std::string Detail;
};

// Time at the sink of capture offset At: the arrival of the read holding
// it, plus, with InBlock, its place in that read.
TClock::time_point SinkTime(const std::vector<TSinkReader::TRead>& Reads, std::size_t At, bool InBlock = false) {
    std::size_t start = 0;
    for (const auto& r : Reads) {
        if (At < r.End)
            return r.At + (InBlock ? std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(
                                         static_cast<double>((At - start) / FrameBytes) / Rate))
                                   : TClock::duration::zero());
        start = r.End;
    }
    return Reads.empty() ? TClock::time_point{} : Reads.back().At;
}

// Where Needle occurs in Hay on a frame boundary, if it does.
std::optional<std::size_t> FindFrames(const std::vector<BYTE>& Hay, const BYTE* Needle, std::size_t Bytes) {
    auto at = Hay.begin();
    for (;;) {
        at = std::search(at, Hay.end(), Needle, Needle + Bytes);
        if (at == Hay.end()) return std::nullopt;
        const auto off = static_cast<std::size_t>(at - Hay.begin());
        if (off % FrameBytes == 0) return off;
        ++at;
    }
}

// Compares the capture's sounding span with the stream: equal bytes, or
// how much is missing at either end.
void Compare(const std::vector<BYTE>& Cap, std::size_t First, std::size_t Last, const std::vector<BYTE>& Stream,
             TRun& R) {
    const std::size_t span = Last + FrameBytes - First;
    const auto at = Cap.begin() + static_cast<std::ptrdiff_t>(First);
    if (span == Stream.size() && std::equal(Stream.begin(), Stream.end(), at)) {
        R.Exact = true;
        R.Detail = "exact";
        return;
    }
    // Where the captured span's first and last 10 ms sit in the stream.
    const std::size_t probe = std::min<std::size_t>(Rate / 100 * FrameBytes, span);
    const std::vector<BYTE> head(Cap.begin() + static_cast<std::ptrdiff_t>(First),
                                 Cap.begin() + static_cast<std::ptrdiff_t>(First + probe));
    const std::vector<BYTE> tail(Cap.begin() + static_cast<std::ptrdiff_t>(Last + FrameBytes - probe),
                                 Cap.begin() + static_cast<std::ptrdiff_t>(Last + FrameBytes));
    const auto h = FindFrames(Stream, head.data(), head.size());
    const auto t = FindFrames(Stream, tail.data(), tail.size());
    R.Detail = "captured " + std::to_string(span / FrameBytes) + " of " + std::to_string(Stream.size() / FrameBytes) +
               " frames";
    if (h) R.Detail += ", cut at start " + std::to_string(*h / FrameBytes);
    if (t) R.Detail += ", cut at end " + std::to_string((Stream.size() - *t - tail.size()) / FrameBytes);
    if (!h || !t) R.Detail += ", not bit-exact";
}

bool PlayOnce(TSinkReader& Sink, const std::vector<BYTE>& Stream, std::size_t NumBuffers, std::size_t BufferBytes,
              TRun& R, std::string& Why) {
    TNotes notes;
    const std::size_t from = Sink.Size();
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = Channels;
    f.nSamplesPerSec = Rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(FrameBytes);
    f.nAvgBytesPerSec = Rate * FrameBytes;
    HWAVEOUT h = nullptr;
    const auto opening = TClock::now();
    MMRESULT r = waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&DeviceCallback),
                             reinterpret_cast<DWORD_PTR>(&notes), CALLBACK_FUNCTION);
    const auto opened = TClock::now();
    if (r != MMSYSERR_NOERROR) {
        Why = "waveOutOpen: " + std::to_string(r);
        return false;
    }
    std::vector<WAVEHDR> headers(NumBuffers);
    std::deque<WAVEHDR*> idle;
    for (WAVEHDR& w : headers) {
        if (waveOutPrepareHeader(h, &w, sizeof w) != MMSYSERR_NOERROR) {
            Why = "waveOutPrepareHeader failed";
            return false;
        }
        idle.push_back(&w);
    }
    std::size_t sent = 0, writes = 0;
    TClock::time_point lastWrite;
    const auto deadline = TClock::now() + Safety + std::chrono::seconds(StreamFrames / Rate);
    bool ok = true;
    for (;;) {
        while (!idle.empty() && sent < Stream.size()) {
            WAVEHDR* w = idle.front();
            idle.pop_front();
            w->lpData = reinterpret_cast<HPSTR>(const_cast<BYTE*>(Stream.data() + sent));
            w->dwBufferLength = static_cast<DWORD>(std::min(BufferBytes, Stream.size() - sent));
            lastWrite = TClock::now();
            if ((r = waveOutWrite(h, w, sizeof *w)) != MMSYSERR_NOERROR) {
                Why = "waveOutWrite: " + std::to_string(r);
                ok = false;
                break;
            }
            sent += w->dwBufferLength;
            ++writes;
            if (sent == Stream.size()) {
                std::lock_guard<std::mutex> g(notes.Lock);
                R.QueuedMs = static_cast<double>((sent - notes.DoneBytes) / FrameBytes) * 1000 / Rate;
            }
        }
        if (!ok) break;
        std::unique_lock<std::mutex> l(notes.Lock);
        if (sent == Stream.size() && notes.DoneCount == writes) break;
        if (!notes.Changed.wait_until(l, deadline, [&] { return !notes.Done.empty(); })) {
            Why = "no WOM_DONE for " + std::to_string(writes - notes.DoneCount) + " buffers";
            ok = false;
            break;
        }
        while (!notes.Done.empty()) {
            idle.push_back(notes.Done.front());
            notes.Done.pop_front();
        }
    }
    if (!ok) waveOutReset(h);
    for (WAVEHDR& w : headers) waveOutUnprepareHeader(h, &w, sizeof w);
    if ((r = waveOutClose(h)) != MMSYSERR_NOERROR && ok) {
        Why = "waveOutClose: " + std::to_string(r);
        ok = false;
    }
    if (!ok) return false;
    TClock::time_point lastDone;
    {
        std::lock_guard<std::mutex> g(notes.Lock);
        lastDone = notes.LastDone;
    }
    // The sink renders on after the done report: a report that comes too
    // early shows as sound after it.
    std::this_thread::sleep_for(500ms);

    std::vector<BYTE> cap;
    std::vector<TSinkReader::TRead> reads;
    Sink.Since(from, cap, reads);
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i + FrameBytes <= cap.size(); i += FrameBytes)
        if (Sounding(&cap[i])) {
            if (!first) first = i;
            last = i;
        }
    if (!first) {
        Why = "the sink rendered silence only";
        return false;
    }
    R.OpenCallMs = Ms(opened - opening);
    R.FirstMs = Ms(SinkTime(reads, *first) - opening);
    R.WriteDoneMs = Ms(lastDone - lastWrite);
    R.LateMs = Ms(lastDone - SinkTime(reads, *last));
    R.LateInBlockMs = Ms(lastDone - SinkTime(reads, *last, true));
    Compare(cap, *first, *last, Stream, R);
    return true;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    const std::size_t n = V.size();
    return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

bool ParseCount(const char* Text, std::size_t& Out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(Text, &end, 10);
    if (!end || *end || v == 0) return false;
    Out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t runs = 5, numBuffers = 10, bufferBytes = 2048;
    if (argc < 2 || argc > 5 || (argc > 2 && !ParseCount(argv[2], runs)) ||
        (argc > 3 && !ParseCount(argv[3], numBuffers)) || (argc > 4 && !ParseCount(argv[4], bufferBytes)) ||
        bufferBytes % FrameBytes) {
        std::fprintf(stderr, "usage: wavedev_latency FIFO [RUNS [BUFFERS [BUFFER_BYTES (whole frames)]]]\n");
        return 2;
    }
    if (WaveOutUseBackend(TWaveOutBackend::PulseAudio) != MMSYSERR_NOERROR || waveOutGetNumDevs() == 0) {
        std::fprintf(stderr, "wavedev_latency: no PulseAudio server with a device\n");
        return 1;
    }
    // A run takes the stream's length, the refills' latency and half a second after.
    TSinkReader sink(argv[1], runs * (StreamFrames / Rate + 2) + 2);
    if (!sink.Good()) {
        std::fprintf(stderr, "wavedev_latency: cannot open %s: %s\n", argv[1], std::strerror(sink.Error()));
        return 1;
    }
    // The FIFO's backlog goes first; from then on reads come as the sink renders.
    std::this_thread::sleep_for(300ms);
    const std::vector<BYTE> stream = MakeStream();

    std::printf("wave-out latency, PulseAudio back end -> real-time pipe sink (44.1 kHz s16 stereo)\n");
    std::printf("2 s sweep, %zu buffers of %zu bytes refilled on WOM_DONE, %zu runs\n\n", numBuffers, bufferBytes,
                runs);
    // Times in ms; "queued" is the audio not yet done at the last write.
    std::printf("%4s %8s %12s %11s %7s %12s  %s\n", "run", "open", "open->first", "write->done", "queued",
                "sample->done", "capture");
    std::vector<TRun> done;
    for (std::size_t i = 0; i < runs; ++i) {
        TRun r;
        std::string why;
        if (!PlayOnce(sink, stream, numBuffers, bufferBytes, r, why)) {
            std::fprintf(stderr, "wavedev_latency: run %zu: %s\n", i + 1, why.c_str());
            return 1;
        }
        std::printf("%4zu %8.1f %12.1f %11.1f %7.1f %12.1f  %s\n", i + 1, r.OpenCallMs, r.FirstMs, r.WriteDoneMs,
                    r.QueuedMs, r.LateMs, r.Detail.c_str());
        done.push_back(r);
    }
    auto med = [&](double TRun::*Field) {
        std::vector<double> v;
        for (const TRun& r : done) v.push_back(r.*Field);
        return Median(v);
    };
    const double late = med(&TRun::LateMs);
    const auto exact =
        static_cast<std::size_t>(std::count_if(done.begin(), done.end(), [](const TRun& r) { return r.Exact; }));
    std::printf("\nmedians of %zu runs, ms\n", runs);
    std::printf("  (a) waveOutOpen -> first sample at the sink    %7.1f  (the open call itself %.1f)\n",
                med(&TRun::FirstMs), med(&TRun::OpenCallMs));
    std::printf("  (b) last waveOutWrite -> last WOM_DONE         %7.1f  (audio queued then %.1f)\n",
                med(&TRun::WriteDoneMs), med(&TRun::QueuedMs));
    std::printf("  (c) last sample at the sink -> last WOM_DONE   %7.1f  (its place in its block counted: %.1f)\n",
                late, med(&TRun::LateInBlockMs));
    std::printf("      target: 0 to %.0f ms -> %s\n", TargetDoneMs,
                late >= 0 && late <= TargetDoneMs ? "met" : "MISSED");
    std::printf("  (d) whole stream at the sink, bit-exact, nothing cut: %zu of %zu runs -> %s\n", exact, runs,
                exact == runs ? "met" : "MISSED");
    return 0;
}
