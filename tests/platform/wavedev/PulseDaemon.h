// A private PulseAudio daemon for tests and benchmarks: its own runtime
// folder in a new temporary directory, no configuration of the machine
// read, and one sink, the default: a module-pipe-sink that renders in real
// time (system clock) into a FIFO. A reader thread keeps the FIFO drained
// and keeps every byte the sink rendered, with the time it arrived.
//
// Start points this process's libpulse clients at the daemon (PULSE_SERVER
// and friends); the destructor stops the daemon by its PID, removes the
// directory and takes the variables back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mmsys/MMSystem.h"
#include "platform/wavedev/PulseBackend.h"
#include "tests/platform/wavedev/DaemonEnv.h"

extern char** environ;

class TPulseDaemon {
public:
    using TClock = std::chrono::steady_clock;

    // The sink's format: what the FIFO receives.
    static constexpr DWORD Rate = 44100;
    static constexpr std::size_t Frame = 4;  // s16le stereo

    // One read from the FIFO: the capture had End bytes at time At.
    struct TArrival {
        TClock::time_point At;
        std::size_t End;
    };

    TPulseDaemon() = default;
    TPulseDaemon(const TPulseDaemon&) = delete;
    TPulseDaemon& operator=(const TPulseDaemon&) = delete;

    ~TPulseDaemon() {
        Stop();
        StopReader();
        RemoveDaemonDir(Dir);
    }

    // Starts the daemon and waits (at most 10 s) until it answers. False,
    // with the reason and the daemon's log, when it does not.
    bool Start(std::string& Why) {
        Dir = MakeDaemonDir("brisko-pulse");
        if (Dir.empty()) return Fail(Why, "no temporary directory");
        for (const char* sub : {"/run", "/state", "/home"}) mkdir((Dir + sub).c_str(), 0700);
        const std::string fifo = Dir + "/sink.fifo";
        if (mkfifo(fifo.c_str(), 0600) != 0) return Fail(Why, "no FIFO");
        // Opened for writing too, so that it never reads as ended.
        Fifo = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (Fifo < 0 || StopFd < 0) return Fail(Why, "cannot open the FIFO");
        {
            std::ofstream pa(Dir + "/default.pa");
            pa << "load-module module-pipe-sink file=" << fifo
               << " sink_name=pipe sink_properties=device.description=Pipe use_system_clock_for_timing=yes"
                  " format=s16le rate=44100 channels=2\n"
               << "set-default-sink pipe\n"
               << "load-module module-native-protocol-unix socket=" << Dir << "/native auth-anonymous=1\n";
        }
        std::ofstream(Dir + "/client.conf").flush();
        Reader = std::thread([this] { Read(); });
        Env.Point("unix:" + Dir + "/native", Dir);
        return Spawn(Why);
    }

    // Starts the daemon again after Kill or Stop, on the same socket and
    // sink (the capture goes on), and waits (at most 10 s) until it answers.
    bool Restart(std::string& Why) { return Pid == 0 && !Dir.empty() && Spawn(Why); }

    // Spawns pulseaudio on Dir's configuration; true once it answers.
    bool Spawn(std::string& Why) {
        std::vector<std::string> env = {
            "HOME=" + Dir + "/home", "XDG_RUNTIME_DIR=" + Dir + "/run", "PULSE_RUNTIME_PATH=" + Dir + "/run",
            "PULSE_STATE_PATH=" + Dir + "/state",
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--system=no",
                                         "--exit-idle-time=-1",
                                         "--enable-memfd=no",
                                         "--disallow-exit",
                                         "--use-pid-file=no",
                                         "--log-target=stderr",
                                         "--log-level=warning",
                                         "-F",
                                         Dir + "/default.pa"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (Dir + "/pulse.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int e = posix_spawnp(&Pid, "pulseaudio", &actions, nullptr, Pointers(args).data(), Pointers(env).data());
        posix_spawn_file_actions_destroy(&actions);
        if (e != 0) {
            Pid = 0;
            return Fail(Why, "pulseaudio cannot be started: " + std::string(std::strerror(e)));
        }

        const auto deadline = TClock::now() + std::chrono::seconds(10);
        while (TClock::now() < deadline) {
            if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = 0;
                break;
            }
            if (PulseServerAnswers()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Fail(Why, "the private daemon did not answer; its log:\n" + Log());
    }

    // Kills the daemon with SIGKILL, as a crash would.
    void Kill() { End(SIGKILL); }
    // Stops it with SIGSTOP, as a hung server: it takes connections (the
    // kernel queues them) and answers nothing. Thaw lets it go on.
    void Freeze() {
        if (Pid > 0) kill(Pid, SIGSTOP);
    }
    void Thaw() {
        if (Pid > 0) kill(Pid, SIGCONT);
    }
    // Stops it with SIGTERM (SIGKILL after 5 s).
    void Stop() { End(SIGTERM); }

    // Every byte the sink rendered until now.
    std::vector<BYTE> Capture() {
        std::lock_guard<std::mutex> g(Lock);
        Drain();
        return Captured;
    }

    // The capture without the silent frames that the sink renders while no
    // stream plays: for a stream without a silent frame, what was played.
    std::vector<BYTE> Sound() {
        const std::vector<BYTE> all = Capture();
        std::vector<BYTE> out;
        for (std::size_t i = 0; i + Frame <= all.size(); i += Frame)
            if (std::any_of(all.begin() + i, all.begin() + i + Frame, [](BYTE b) { return b != 0; }))
                out.insert(out.end(), all.begin() + i, all.begin() + i + Frame);
        return out;
    }

    std::vector<TArrival> Arrivals() {
        std::lock_guard<std::mutex> g(Lock);
        Drain();
        return History;
    }

    std::string Log() const {
        std::ifstream f(Dir + "/pulse.log");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& Strings) {
        std::vector<char*> p;
        for (auto& s : Strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    }

    static bool Fail(std::string& Why, const std::string& Text) {
        Why = Text;
        return false;
    }

    void End(int Signal) {
        if (Pid <= 0) return;
        kill(Pid, Signal);
        kill(Pid, SIGCONT);  // a frozen daemon takes its signal only once thawed
        const auto deadline = TClock::now() + std::chrono::seconds(5);
        while (waitpid(Pid, nullptr, WNOHANG) != Pid) {
            if (TClock::now() > deadline) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Pid = 0;
    }

    void StopReader() {
        if (Reader.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(StopFd, &one, sizeof one);
            Reader.join();
        }
        if (Fifo >= 0) close(Fifo);
        if (StopFd >= 0) close(StopFd);
        Fifo = StopFd = -1;
    }

    void Read() {
        for (;;) {
            pollfd fds[2] = {{Fifo, POLLIN, 0}, {StopFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
            std::lock_guard<std::mutex> g(Lock);
            Drain();
        }
    }

    // Lock held.
    void Drain() {
        BYTE buffer[16384];
        for (;;) {
            const ssize_t n = read(Fifo, buffer, sizeof buffer);
            if (n <= 0) return;
            Captured.insert(Captured.end(), buffer, buffer + n);
            History.push_back({TClock::now(), Captured.size()});
        }
    }

    TPulseClientEnv Env;
    std::string Dir;
    pid_t Pid = 0;
    int Fifo = -1;
    int StopFd = -1;
    std::thread Reader;
    std::mutex Lock;
    std::vector<BYTE> Captured;
    std::vector<TArrival> History;
};
