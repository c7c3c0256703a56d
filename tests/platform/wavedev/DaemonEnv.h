// What the private sound daemons of the tests (PulseDaemon.h,
// PipeWireDaemon.h) share: the temporary directory they live in and the
// client variables that point this process's libpulse at them.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

// A new directory under $TMPDIR (or /tmp) named Prefix.XXXXXX; empty when
// none could be made.
inline std::string MakeDaemonDir(const char* Prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + Prefix + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

// Removes such a directory with all it holds (nothing when Dir is empty).
inline void RemoveDaemonDir(const std::string& Dir) {
    if (Dir.empty()) return;
    std::error_code e;
    std::filesystem::remove_all(Dir, e);
}

// PULSE_SERVER, PULSE_COOKIE and PULSE_CLIENTCONFIG: Point saves them and
// points them at a daemon; the destructor takes them back as they were.
class TPulseClientEnv {
public:
    TPulseClientEnv() = default;
    TPulseClientEnv(const TPulseClientEnv&) = delete;
    TPulseClientEnv& operator=(const TPulseClientEnv&) = delete;

    ~TPulseClientEnv() {
        for (std::size_t i = 0; Set && i < std::size(Variables); ++i) {
            if (Saved[i])
                setenv(Variables[i], Saved[i]->c_str(), 1);
            else
                unsetenv(Variables[i]);
        }
    }

    // The cookie and client configuration are Dir/cookie and Dir/client.conf.
    void Point(const std::string& Server, const std::string& Dir) {
        for (std::size_t i = 0; i < std::size(Variables); ++i)
            if (const char* v = std::getenv(Variables[i])) Saved[i] = v;
        Set = true;
        setenv("PULSE_SERVER", Server.c_str(), 1);
        setenv("PULSE_COOKIE", (Dir + "/cookie").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (Dir + "/client.conf").c_str(), 1);
    }

private:
    static constexpr const char* Variables[] = {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"};

    std::optional<std::string> Saved[std::size(Variables)];
    bool Set = false;
};
