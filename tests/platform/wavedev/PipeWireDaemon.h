// A private PipeWire graph for tests: the one of tests/e2e/lib/pipewire.sh
// (its own dbus daemon, pipewire, wireplumber and pipewire-pulse, a default
// sink "pipe" that renders in real time into a FIFO whose bytes land in a
// capture file), started through that script so that both kinds of test
// run on the same rig.
//
// Start points this process's libpulse clients at the graph's pulse server
// (PULSE_SERVER); the destructor stops every process of the graph by its
// PID, removes the directory and takes the variable back.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mmsys/MMSystem.h"
#include "tests/platform/wavedev/DaemonEnv.h"

class TPipeWireDaemon {
public:
    static constexpr std::size_t Frame = 4;  // s16le stereo at 44.1 kHz

    TPipeWireDaemon() = default;
    TPipeWireDaemon(const TPipeWireDaemon&) = delete;
    TPipeWireDaemon& operator=(const TPipeWireDaemon&) = delete;

    ~TPipeWireDaemon() {
        Stop();
        RemoveDaemonDir(Dir);
    }

    // Starts the graph (the script waits at most 15 s for it). False, with
    // the reason and the graph's log, when it does not come up.
    bool Start(std::string& Why) {
        for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"}) {
            if (!OnPath(tool)) {
                Why = std::string(tool) + " is not installed";
                return false;
            }
        }
        Dir = MakeDaemonDir("brisko-pw");
        if (Dir.empty()) {
            Why = "no temporary directory";
            return false;
        }
        // The script's processes outlive the shell; their PIDs and the
        // server's address come back on its output.
        const std::string script = std::string(BRISKO_SOURCE_DIR) + "/tests/e2e/lib/pipewire.sh";
        // A watcher stops the graph should this process end without its
        // destructor (killed, or aborted by a failed check).
        const std::string command = "PIPEWIRE_OWNER=" + std::to_string(getpid()) +
                                    " bash -c '. \"$0\" && pipewire_start \"$1\" >/dev/null 2>\"$1/start.log\" && "
                                    "echo \"$PULSE_SERVER\" && echo \"$PULSE_CAPTURE\" && "
                                    "echo $PIPEWIRE_WATCH_PID $PIPEWIRE_PULSE_PID $PIPEWIRE_WP_PID $PIPEWIRE_PID "
                                    "$PIPEWIRE_DBUS_PID $PULSE_READER_PID' '" +
                                    script + "' '" + Dir + "' </dev/null";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        std::istringstream lines(out);
        std::string server, pids;
        std::getline(lines, server);
        std::getline(lines, CaptureFile);
        std::getline(lines, pids);
        std::istringstream pidList(pids);
        for (pid_t pid; pidList >> pid;) Pids.push_back(pid);
        if (server.empty() || Pids.size() != 6) {
            std::ifstream log(Dir + "/start.log");
            Why = "the private PipeWire graph did not come up:\n" +
                  std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
            return false;
        }
        std::ofstream(Dir + "/client.conf").flush();
        Env.Point(server, Dir);
        return true;
    }

    // Every byte the sink rendered until now (the reader copies the FIFO
    // into the capture file as it comes).
    std::vector<BYTE> Capture() const {
        std::ifstream f(CaptureFile, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // The capture without its silent frames: for a stream without a silent
    // frame, what was played. The sink renders its last cycle a moment
    // after the stream has gone: this waits until the capture stops growing.
    std::vector<BYTE> Sound() const {
        std::vector<BYTE> all = Capture();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            std::vector<BYTE> now = Capture();
            if (now.size() == all.size()) break;
            all = std::move(now);
        }
        std::vector<BYTE> out;
        for (std::size_t i = 0; i + Frame <= all.size(); i += Frame)
            if (std::any_of(all.begin() + i, all.begin() + i + Frame, [](BYTE b) { return b != 0; }))
                out.insert(out.end(), all.begin() + i, all.begin() + i + Frame);
        return out;
    }

private:
    static bool OnPath(const char* Tool) {
        const char* path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string d; std::getline(dirs, d, ':');)
            if (access((d + "/" + Tool).c_str(), X_OK) == 0) return true;
        return false;
    }

    static bool Alive(pid_t Pid) {
        if (kill(Pid, 0) != 0) return false;
        // An orphan that has ended but is not reaped yet counts as gone.
        std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');
        return close == std::string::npos || close + 2 >= all.size() || all[close + 2] != 'Z';
    }

    // The processes in the script's order (the watcher, then the pulse
    // server first), each by its PID, with SIGKILL after 5 s.
    void Stop() {
        for (pid_t pid : Pids) {
            kill(pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (Alive(pid)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid, SIGKILL);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        Pids.clear();
    }

    std::string Dir;
    std::string CaptureFile;
    std::vector<pid_t> Pids;
    TPulseClientEnv Env;
};
