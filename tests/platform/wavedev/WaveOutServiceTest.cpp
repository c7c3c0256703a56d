// The service's calls and results: devices, capabilities, format checks,
// argument checks, notification targets and error texts (virtual device).
#include <gtest/gtest.h>

#include "platform/framework/Messages.h"
#include "platform/kernel/ThreadId.h"
#include "tests/platform/wavedev/WaveTestSupport.h"

namespace {

// Calls the wave-out functions as a program would and checks the result codes, the header flags
// and the messages that follow. Each case starts on the virtual back end with a default setup,
// which a case can replace through Use before it opens a device. Playback is moved on by
// VirtualWaveAdvance in frames, so a case can look at a header while it is queued and again when
// it is done.
class WaveOutService : public ::testing::Test {
protected:
    void SetUp() override { Use(TVirtualWaveSetup{}); }
    // The back end is selected each time because some cases leave the None back end selected, and
    // there is no TearDown to undo that.
    void Use(const TVirtualWaveSetup& S) {
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
        VirtualWaveSetup(S);
    }
};

TEST_F(WaveOutService, CountsAndDescribesTheDevices) {
    TVirtualWaveSetup s;
    s.DeviceCount = 2;
    s.Name = "A device whose name is longer than thirty-one characters";
    s.Formats = WAVE_FORMAT_4S16 | WAVE_FORMAT_1M08;
    s.Channels = 6;
    Use(s);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::Virtual);
    EXPECT_EQ(waveOutGetNumDevs(), 2u);
    WAVEOUTCAPSA caps{};
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    // The name is cut to leave room for the terminating null within MAXPNAMELEN.
    EXPECT_STREQ(caps.szPname, std::string(s.Name, 0, MAXPNAMELEN - 1).c_str());
    EXPECT_EQ(caps.dwFormats, s.Formats);
    EXPECT_EQ(caps.wChannels, 6);
    // A device number as a signed -1 widened to the pointer-sized id.
    WAVEOUTCAPSA mapper{};
    // The cast sets every bit of the pointer-sized id, where WAVE_MAPPER widened from an unsigned
    // 32-bit value sets only the low half on a 64-bit platform. Both must mean the mapper.
    ASSERT_EQ(waveOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<std::intptr_t>(-1)), &mapper, sizeof mapper),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(mapper.szPname, caps.szPname);
    ASSERT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname).substr(0, 10), "A device w");
    // Two devices have the numbers 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(waveOutGetDevCapsA(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);

    // A short record gets the fields that fit.
    WAVEOUTCAPSA part{};
    part.dwFormats = 0xDEAD;
    // The 8 bytes are the maker, product and version fields before the name. The given size
    // therefore ends just before dwFormats, whose marker value must survive.
    ASSERT_EQ(waveOutGetDevCapsA(0, &part, 8 + MAXPNAMELEN), MMSYSERR_NOERROR);
    EXPECT_EQ(part.dwFormats, 0xDEADu);
    EXPECT_EQ(part.szPname[0], 'A');
}

TEST_F(WaveOutService, WithoutDevicesEveryDeviceIdIsRefused) {
    TVirtualWaveSetup s;
    s.DeviceCount = 0;
    Use(s);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    WAVEOUTCAPSA caps{};
    // The mapper stands for whatever device there is, so its failure says that there is no driver;
    // a plain number is reported as a bad id instead.
    EXPECT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    const WAVEFORMATEX f = PcmFormat();
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveOutService, TheNoneBackendHasNoDevices) {
    ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::None), MMSYSERR_NOERROR);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::None);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
}

TEST_F(WaveOutService, ExtensibleFormatsAreCheckedByTheirSubformat) {
    WAVEFORMATEXTENSIBLE x{};
    x.Format = PcmFormat(2, 48000, 24, WAVE_FORMAT_EXTENSIBLE);
    // The fields after the basic format take 22 bytes: 2 for the valid bits, 4 for the channel
    // mask and 16 for the subformat.
    x.Format.cbSize = 22;
    x.wValidBitsPerSample = 24;
    x.dwChannelMask = 3;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // x is captured by reference, so each call checks the record as the lines before it left it.
    auto query = [&] { return waveOutOpen(nullptr, 0, &x.Format, 0, 0, WAVE_FORMAT_QUERY); };
    EXPECT_EQ(query(), MMSYSERR_NOERROR);
    x.wValidBitsPerSample = 20;  // padded samples are not played as such
    EXPECT_EQ(query(), WAVERR_BADFORMAT);
    // Put back to 24 so that the subformat is the only reason left for the next refusal.
    x.wValidBitsPerSample = 24;
    x.SubFormat.Data1 = 0x55;  // MPEG in an extensible record
    EXPECT_EQ(query(), WAVERR_BADFORMAT);
    x.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    x.Format.wBitsPerSample = 32;
    x.wValidBitsPerSample = 32;
    // Two channels of 4 bytes; the alignment has to follow the new sample size, or the format
    // would be refused for that.
    x.Format.nBlockAlign = 8;
    EXPECT_EQ(query(), MMSYSERR_NOERROR);
    x.Format.cbSize = 10;  // too short for the extensible fields
    EXPECT_EQ(query(), WAVERR_BADFORMAT);
}

TEST_F(WaveOutService, AFormatTheDeviceRefusesIsRefusedInQueryAndOpen) {
    TVirtualWaveSetup s;
    // Both formats below are well formed and differ only in rate, so the refusal comes from the
    // device's own answer.
    s.Accepts = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec <= 48000; };
    Use(s);
    const WAVEFORMATEX ok = PcmFormat(2, 48000), refused = PcmFormat(2, 96000);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &ok, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &refused, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &refused, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    // The refused open must not leave a stream behind on the device.
    EXPECT_EQ(VirtualWaveStreamCount(), 0u);
}

TEST_F(WaveOutService, OpenChecksItsArguments) {
    const WAVEFORMATEX f = PcmFormat();
    HWAVEOUT h = nullptr;
    // A null handle pointer is accepted only with WAVE_FORMAT_QUERY, where nothing is opened.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(nullptr, 0, nullptr, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_INVALPARAM);
    // A callback type needs a usable target: a null function and a number that is no window are
    // both bad parameters, while a callback type that is not accepted is a bad flag.
    EXPECT_EQ(waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, 0, &f, 0x1234, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, 0, &f, 1, 0, 0x00050000), MMSYSERR_INVALFLAG);
    // The default setup has no device 1.
    EXPECT_EQ(waveOutOpen(&h, 1, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(VirtualWaveStreamCount(), 0u);
}

TEST_F(WaveOutService, CallsOnAnUnknownHandleAreRefused) {
    auto bogus = reinterpret_cast<HWAVEOUT>(0x77);
    WAVEHDR hdr{};
    MMTIME t{};
    EXPECT_EQ(waveOutClose(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPrepareHeader(bogus, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(bogus, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetPosition(bogus, &t, sizeof t), MMSYSERR_INVALHANDLE);
    // With both the handle and another argument wrong, the argument is reported: a null header
    // here and a time record that is too short below.
    EXPECT_EQ(waveOutWrite(bogus, nullptr, sizeof hdr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(bogus, &t, 8), MMSYSERR_INVALPARAM);
}

TEST_F(WaveOutService, HeadersMustBePreparedAndAreWrittenOnce) {
    const WAVEFORMATEX f = PcmFormat();
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    TBuffers b(1, 400);
    // A fresh header has no flags set, so the write is refused until it has been prepared.
    EXPECT_EQ(waveOutWrite(h, b[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(h, b[0], sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutPrepareHeader(h, b[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(b[0]->dwFlags, WHDR_PREPARED);
    ASSERT_EQ(waveOutWrite(h, b[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(b[0]->dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_INQUEUE);
    // While the header is queued, it can be neither written again nor prepared again.
    EXPECT_EQ(waveOutWrite(h, b[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutPrepareHeader(h, b[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // 400 bytes of 16-bit stereo are 100 frames, so this plays the buffer exactly to its end.
    VirtualWaveAdvance(100);
    // Done replaces the queued flag and the prepared flag stays, so the header could be written
    // again as it is.
    EXPECT_EQ(b[0]->dwFlags, WHDR_PREPARED | WHDR_DONE);
    ASSERT_EQ(waveOutUnprepareHeader(h, b[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Unpreparing takes away the prepared flag alone.
    EXPECT_EQ(b[0]->dwFlags, WHDR_DONE);
    WAVEHDR noData{};
    // A length without data passes the prepare and is refused by the write. The header never gets
    // into the queue, so the close below still succeeds.
    noData.dwBufferLength = 4;
    ASSERT_EQ(waveOutPrepareHeader(h, &noData, sizeof noData), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(h, &noData, sizeof noData), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutService, TheBackendCannotChangeWhileADeviceIsOpen) {
    const WAVEFORMATEX f = PcmFormat();
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(WaveOutUseBackend(TWaveOutBackend::None), MMSYSERR_ALLOCATED);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::Virtual);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(WaveOutUseBackend(TWaveOutBackend::None), MMSYSERR_NOERROR);
}

// Window notifications reach the window's procedure on the thread that
// owns it, when it pumps; wParam is the handle, lParam the header.
TEST_F(WaveOutService, WindowNotificationsArriveOnTheWindowsThread) {
    std::vector<TMessage> seen;
    const DWORD self = GetCurrentThreadId();
    std::vector<DWORD> threads;
    // The procedure notes the thread it runs on, which is compared with the test's own thread at
    // the end.
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        seen.push_back(m);
        threads.push_back(GetCurrentThreadId());
    });
    const WAVEFORMATEX f = PcmFormat();
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    TBuffers b(2, 400);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Two buffers of 100 frames each: both are done, so the close is not refused.
    VirtualWaveAdvance(200);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // Everything up to the close has happened by now, but the messages wait in this thread's queue
    // until the loop below dispatches them.
    EXPECT_TRUE(seen.empty()) << "a procedure ran before its thread pumped";
    TMsg msg;
    while (PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(msg);
    ASSERT_EQ(seen.size(), 4u);
    const UINT expected[] = {MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_DONE, MM_WOM_CLOSE};
    // Only the done messages carry a header; open and close have 0 there.
    const LPARAM params[] = {0, reinterpret_cast<LPARAM>(b[0]), reinterpret_cast<LPARAM>(b[1]), 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].Msg, expected[i]) << i;
        EXPECT_EQ(seen[i].WParam, reinterpret_cast<WPARAM>(h)) << i;
        EXPECT_EQ(seen[i].LParam, params[i]) << i;
        EXPECT_EQ(threads[i], self) << i;
    }
    // The window has to live until its messages have been dispatched, so it goes last.
    DeallocateHWnd(wnd);
}

TEST_F(WaveOutService, ThreadNotificationsArePostedToTheThread) {
    const WAVEFORMATEX f = PcmFormat();
    HWAVEOUT h = nullptr;
    TMsg msg;
    PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE);  // make sure this thread has a queue
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, GetCurrentThreadId(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    std::vector<UINT> got;
    while (PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
        // Messages posted to a thread belong to no window.
        EXPECT_EQ(msg.hwnd, nullptr);
        EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(h));
        got.push_back(msg.message);
    }
    // No buffer was written, so only open and close arrive.
    EXPECT_EQ(got, (std::vector<UINT>{MM_WOM_OPEN, MM_WOM_CLOSE}));
}

TEST_F(WaveOutService, EveryResultCodeHasAText) {
    char text[MAXERRORLENGTH];
    std::vector<MMRESULT> codes;
    for (MMRESULT c = MMSYSERR_NOERROR; c <= MMSYSERR_LASTERROR; ++c) codes.push_back(c);
    // The wave codes start at a base of their own, so they need a second loop.
    for (MMRESULT c = WAVERR_BASE; c <= WAVERR_LASTERROR; ++c) codes.push_back(c);
    std::vector<std::string> texts;
    for (MMRESULT c : codes) {
        ASSERT_EQ(waveOutGetErrorTextA(c, text, sizeof text), MMSYSERR_NOERROR) << c;
        EXPECT_GT(std::strlen(text), 10u) << c;
        texts.emplace_back(text);
    }
    // Sorting puts equal texts next to each other, where std::unique finds them.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "two codes share a text";

    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, text, 255), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "The device cannot play this wave format.");
    char small[8];
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, small, sizeof small), MMSYSERR_NOERROR);
    // Eight bytes hold seven characters and the terminating null; a text that is cut short still
    // counts as success.
    EXPECT_STREQ(small, "The dev");
    EXPECT_EQ(waveOutGetErrorTextA(999, text, sizeof text), MMSYSERR_BADERRNUM);
    // The buffer still held the text of the earlier call, so an unknown code must empty it and not
    // just fail.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(waveOutGetErrorTextA(0, nullptr, 10), MMSYSERR_INVALPARAM);
}

}  // namespace
