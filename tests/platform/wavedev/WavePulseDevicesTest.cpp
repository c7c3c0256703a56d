// The PulseAudio back end's device list over a private daemon: however
// often it is read, it follows the sinks that come and go and the default
// that moves, before a device is opened and while one is open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/platform/wavedev/WaveRealDrivers.h"

namespace {

// pactl talks to the private daemon: the daemon object set PULSE_SERVER.
bool Pactl(const std::string& Args) { return std::system(("pactl " + Args + " >/dev/null 2>&1").c_str()) == 0; }

std::string MapperName() {
    WAVEOUTCAPSA caps{};
    if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR) return {};
    return caps.szPname;
}

// The server tells its clients of a change a moment after the command that
// made it has returned. Only to fail instead of hanging: 10 s.
template <typename P>
bool Eventually(P Done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(WavePulseDevices, TheListFollowsTheServersSinksAndDefault) {
    TPulseDriver d;
    std::string why;
    if (!d.Select(why)) GTEST_SKIP() << why;
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "a device open" : "no device open");
        HWAVEOUT h = nullptr;
        if (open) {
            const WAVEFORMATEX f = PcmFormat();
            ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(waveOutGetNumDevs(), 1u);
            EXPECT_EQ(MapperName(), "Pipe");
        }
        const std::string name = open ? "third" : "second";
        ASSERT_TRUE(
            Pactl("load-module module-null-sink sink_name=" + name + " sink_properties=device.description=New"));
        EXPECT_TRUE(Eventually([] { return waveOutGetNumDevs() == 2; }));
        WAVEOUTCAPSA caps{};
        ASSERT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, "New");
        EXPECT_EQ(MapperName(), "Pipe");
        ASSERT_TRUE(Pactl("set-default-sink " + name));
        EXPECT_TRUE(Eventually([] { return MapperName() == "New"; }));
        ASSERT_TRUE(Pactl("unload-module module-null-sink"));
        EXPECT_TRUE(Eventually([] { return waveOutGetNumDevs() == 1 && MapperName() == "Pipe"; }));
        ASSERT_TRUE(Pactl("set-default-sink pipe"));
        if (h) {
            EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        }
    }
}

}  // namespace
