// Drivers of the real back ends, each over its own private daemon: the
// PulseAudio back end on the daemon's real-time pipe sink, and the ALSA
// back end through a private configuration whose default PCM is a file
// PCM (the bytes written land in a file) over the daemon (for real time).
// What was played is read back after the close: for PulseAudio from the pipe
// sink's capture; for ALSA from the file PCM, which holds exactly what the
// back end gave ALSA (the pulse plugin under it and the server may drop a
// block when a stream is corked early, which is not the back end's doing).
#pragma once

#include <filesystem>
#include <fstream>

#include "tests/platform/wavedev/PipeWireDaemon.h"
#include "tests/platform/wavedev/PulseDaemon.h"
#include "tests/platform/wavedev/WaveTestSupport.h"

class TPulseDriver : public TRealDriver {
public:
    TPulseDriver() : TRealDriver("Pulse", TWaveOutBackend::PulseAudio) {}
    TPulseDriver(std::string Name, TWaveOutBackend Backend) : TRealDriver(std::move(Name), Backend) {}

    bool Select(std::string& Why) override {
        if (!Daemon.Start(Why)) return false;
        return TRealDriver::Select(Why);
    }
    bool Played(std::vector<BYTE>& Bytes) override {
        Bytes = Daemon.Sound();
        return true;
    }

    TPulseDaemon Daemon;
};

// The PulseAudio back end on a private PipeWire graph (pipewire-pulse), its
// pipe sink captured like the daemon's.
class TPipeWireDriver final : public TRealDriver {
public:
    TPipeWireDriver() : TRealDriver("PipeWire", TWaveOutBackend::PulseAudio) {}

    bool Select(std::string& Why) override {
        if (!Daemon.Start(Why)) return false;
        return TRealDriver::Select(Why);
    }
    bool Played(std::vector<BYTE>& Bytes) override {
        Bytes = Daemon.Sound();
        return true;
    }

    TPipeWireDaemon Daemon;
};

// An ALSA configuration in a temporary directory, in force (ALSA_CONFIG_PATH)
// while the object lives.
class TAlsaConfig {
public:
    TAlsaConfig() = default;
    TAlsaConfig(const TAlsaConfig&) = delete;
    TAlsaConfig& operator=(const TAlsaConfig&) = delete;
    ~TAlsaConfig() {
        if (Dir.empty()) return;
        if (Saved)
            setenv("ALSA_CONFIG_PATH", Saved->c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
        std::error_code e;
        std::filesystem::remove_all(Dir, e);
    }

    // Text is the configuration; "@FILE@" in it stands for File().
    bool Write(const std::string& Text) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brisko-alsa.XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        Dir = pattern;
        std::string text = Text;
        for (std::size_t at; (at = text.find("@FILE@")) != std::string::npos;) text.replace(at, 6, File());
        std::ofstream(Dir + "/asound.conf") << text;
        if (const char* v = std::getenv("ALSA_CONFIG_PATH")) Saved = v;
        setenv("ALSA_CONFIG_PATH", (Dir + "/asound.conf").c_str(), 1);
        return true;
    }

    std::string File() const { return Dir + "/played.raw"; }

    std::vector<BYTE> FileBytes() const {
        std::ifstream f(File(), std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string Dir;
    std::optional<std::string> Saved;
};

// A file PCM whose slave does not play: every frame counts as played at once.
inline const char* AlsaFileOverNull = R"(pcm.!default {
    type file
    slave.pcm { type null }
    file "@FILE@"
    format "raw"
}
)";

// A file PCM over the pulse plugin: real time, on the daemon's pipe sink.
inline const char* AlsaFileOverPulse = R"(pcm.!default {
    type file
    slave.pcm { type pulse }
    file "@FILE@"
    format "raw"
}
)";

class TAlsaDriver final : public TPulseDriver {
public:
    TAlsaDriver() : TPulseDriver("Alsa", TWaveOutBackend::Alsa) {}
    bool Select(std::string& Why) override {
        if (!Config.Write(AlsaFileOverPulse)) {
            Why = "no temporary directory";
            return false;
        }
        return TPulseDriver::Select(Why);
    }

    // Complete once the PCM is closed.
    bool Played(std::vector<BYTE>& Bytes) override {
        Bytes = Config.FileBytes();
        return true;
    }

    TAlsaConfig Config;
};
