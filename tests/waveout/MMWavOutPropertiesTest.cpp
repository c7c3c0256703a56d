// Properties, the published-property table, format checks, error texts and
// the failures of Open.
#include "WaveOutTestSupport.h"
#include "platform/framework/Reader.h"

namespace {

// Joins the failing call's name to the reason in the component's messages. The tests compare whole
// strings, so line feed before carriage return matters.
const std::string LineEnd = "\n\r";

// Turns the outcome of F into one string, so a single comparison checks both that it raised and
// what it said. The component's own exception gives its bare message. Another exception type gets
// a prefix, so the right text under the wrong type still fails the comparison.
std::string RaisedBy(const std::function<void()>& F) {
    try {
        F();
    } catch (const EMMWaveOutError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "(nothing raised)";
}

using WaveOutProperties = WaveOutFixture;

TEST_F(WaveOutProperties, ConstructionTakesTheDefaultsAndTheFirstDevice) {
    TVirtualWaveSetup setup;
    setup.DeviceCount = 2;
    setup.Name = "Test Speaker";
    MakeChain(setup);
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(Out->GetDeviceCount(), 2);
    EXPECT_EQ(Out->GetDeviceID(), 0);
    EXPECT_EQ(Out->GetNumBuffers(), 10);
    EXPECT_EQ(Out->GetBufferSize(), 2048);
    EXPECT_EQ(Out->GetTimeFormat(), tfByte);
    EXPECT_EQ(Out->GetCallBackMode(), cmWindow);
    EXPECT_FALSE(Out->GetLooping());
    EXPECT_EQ(Out->GetLoopCount(), 0);
    EXPECT_TRUE(Out->GetShowHourGlass());
    EXPECT_NE(Out->GetProductName().find("Test Speaker"), std::string::npos) << Out->GetProductName();
}

TEST_F(WaveOutProperties, DeviceIdOutsideTheDevicesReadsBackAsBad) {
    TVirtualWaveSetup setup;
    setup.DeviceCount = 2;
    MakeChain(setup);
    // With two devices the valid ids are 0 and 1. -1 reads back as the mapper, while 2, -2 and -7
    // all collapse to badDeviceId instead of reading back as written. The closing 0 shows that a
    // good id is accepted again after bad ones.
    struct Case {
        TMMDeviceId Written, Read;
    } cases[] = {{-1, MapperId}, {1, 1}, {2, badDeviceId}, {-2, badDeviceId}, {-7, badDeviceId}, {0, 0}};
    for (const Case& c : cases) {
        Out->SetDeviceID(c.Written);
        EXPECT_EQ(Out->GetDeviceID(), c.Read) << "written " << c.Written;
    }
    // Storing a bad id raises nothing; the failure surfaces at Open. That Open counts one OnError
    // and no OnClose, because it fails before there is a device to close.
    Out->SetDeviceID(5);
    EXPECT_EQ(Out->GetProductName(), "No wave audio playing device found");
    EXPECT_EQ(RaisedBy([&] { Out->Open(); }), "Invalid DeviceID");
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(Log.Count("error"), 1);
    EXPECT_EQ(Log.Count("close"), 0);
    // With no usable device the written name has no effect: the getter still gives the fixed text.
    Out->SetProductName("ignored");
    EXPECT_EQ(Out->GetProductName(), "No wave audio playing device found");
}

TEST_F(WaveOutProperties, NoDeviceMakesEveryIdBadAndOpenFail) {
    TVirtualWaveSetup setup;
    setup.DeviceCount = 0;
    MakeChain(setup);
    EXPECT_EQ(Out->GetDeviceID(), badDeviceId);
    EXPECT_EQ(Out->GetProductName(), "No wave audio playing device found");
    // The mapper is no way round an empty system: with zero devices even MapperId reads back as
    // badDeviceId.
    Out->SetDeviceID(MapperId);
    EXPECT_EQ(Out->GetDeviceID(), badDeviceId);
    EXPECT_EQ(RaisedBy([&] { Out->Open(); }), "No wave audio playing device found");
    EXPECT_EQ(Out->GetState(), dsClosed);
    // Start reports it too, with OnError from Open and from Start.
    EXPECT_EQ(RaisedBy([&] { Out->Start(); }), "No wave audio playing device found");
    EXPECT_EQ(Out->GetState(), dsClosed);
    // One error from the direct Open above, plus two from Start, which goes through Open and then
    // reports the failure itself.
    EXPECT_EQ(Log.Count("error"), 3);
}

TEST_F(WaveOutProperties, NumBuffersAndBufferSizeFollowTheirLimits) {
    MakeChain();
    // Counts below 2 read back as 10, which is both the default and the value held before the
    // write. Too large a count is treated differently: 1000 is cut to the limit of 500.
    for (int v : {1, 0, -3}) {
        Out->SetNumBuffers(v);
        EXPECT_EQ(Out->GetNumBuffers(), 10) << "written " << v;
    }
    Out->SetNumBuffers(1000);
    EXPECT_EQ(Out->GetNumBuffers(), 500);
    Out->SetNumBuffers(2);
    EXPECT_EQ(Out->GetNumBuffers(), 2);
    // Sizes have a floor: 10 is raised to 32. While the device is closed there is no rounding to
    // blocks, so the uneven 4099 below is kept as written.
    Out->SetBufferSize(10);
    EXPECT_EQ(Out->GetBufferSize(), 32);
    Out->SetBufferSize(4099);
    EXPECT_EQ(Out->GetBufferSize(), 4099);
    // Opening fixes the size to whole blocks of the format.
    Out->Open();
    // The blocks here are 4 bytes, so 4099 = 1024 * 4 + 3 loses its last 3 bytes.
    EXPECT_EQ(Out->GetBufferSize(), 4096);
    Out->Close();
    EXPECT_EQ(Log.Count("error"), 0);
}

// LoopsLeft as each load brings it to the source: counted down by the source
// at every wrap, set back to the loop count by either loop setter.
TEST_F(WaveOutProperties, LoopSettersResetTheLoopsLeft) {
    MakeChain();
    Out->SetNumBuffers(2);
    Out->SetLoopCount(3);
    Out->SetLooping(true);
    Source->Data = Pattern(2048);  // one buffer: every load wraps
    // Collects LoopsLeft from every header the source has seen so far, oldest first, so back() is
    // the most recent load.
    auto arrived = [&] {
        std::vector<std::int32_t> left;
        for (const TMMWaveHdrEx& h : Source->Seen) left.push_back(h.LoopsLeft);
        return left;
    };
    Out->Start();
    // Start fills both buffers at once. The first load arrives with the full count of 3, its wrap
    // takes one off, and the second arrives with 2.
    EXPECT_EQ(arrived(), (std::vector<std::int32_t>{3, 2}));
    // Both calls run before any further load, so the source does not see looping switched off.
    // Without the reset the third load would arrive with 1 instead of 3.
    Out->SetLooping(false);
    Out->SetLooping(true);
    ASSERT_TRUE(RunUntil([&] { return Source->Seen.size() >= 3; }));
    EXPECT_EQ(arrived().back(), 3) << "SetLooping";
    // The load after the reset to 3 would bring 2; arriving with 5 shows that the new count takes
    // effect during playback, without a restart.
    Out->SetLoopCount(5);
    ASSERT_TRUE(RunUntil([&] { return Source->Seen.size() >= 4; }));
    EXPECT_EQ(arrived().back(), 5) << "SetLoopCount";
    EXPECT_EQ(Out->GetLoopCount(), 5);
    Out->Stop();
}

TEST_F(WaveOutProperties, WritesWhileOpenAreRefusedWithOneOnError) {
    MakeChain();
    Out->Open();
    ASSERT_EQ(Out->GetState(), dsOpen);
    const std::string refused = "Change to property while device was open";
    struct Case {
        const char* Name;
        std::function<void()> Write;
    } cases[] = {
        {"DeviceID", [&] { Out->SetDeviceID(0); }},
        {"CallBackMode", [&] { Out->SetCallBackMode(cmThread); }},
        {"NumBuffers", [&] { Out->SetNumBuffers(4); }},
        {"BufferSize", [&] { Out->SetBufferSize(1000); }},
    };
    // Running total: each refused write must add exactly one OnError, so a setter that reported
    // twice or not at all fails at its own row.
    int errors = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedBy(c.Write), refused) << c.Name;
        EXPECT_EQ(Log.Count("error"), ++errors) << c.Name;
    }
    // Unchanged values are no change at all.
    Out->SetNumBuffers(10);
    // Writes back what the getter returns, so the value is sure to equal the current one. The 10
    // written before it is also still current, because the refused write of 4 was not stored;
    // otherwise it would have counted as a change.
    Out->SetBufferSize(Out->GetBufferSize());
    EXPECT_EQ(Log.Count("error"), errors);
    EXPECT_EQ(Out->GetState(), dsOpen);
    Out->Close();
    EXPECT_EQ(Out->GetState(), dsClosed);
}

TEST_F(WaveOutProperties, CallbackModeNeedsTheOldestSystemAndWarnsOtherwise) {
    MakeChain();
    Application->SetTitle("wotest");
    // The warning's message box writes to stderr here, so the capture encloses just this one call.
    testing::internal::CaptureStderr();
    Out->SetCallBackMode(cmCallback);
    const std::string err = testing::internal::GetCapturedStderr();
    // The unsupported mode is dropped with a warning, not an exception or OnError, and the earlier
    // mode stays in force. Once IsWin95 is set, the same call below succeeds.
    EXPECT_EQ(Out->GetCallBackMode(), cmWindow);
    // The message box writes "<caption>: <text>"; the text's two lines as the framework shows them.
    EXPECT_EQ(err.rfind("TMMWaveOut: \"CallBacks\" are called at interrupt time !\n", 0), 0u) << err;
    EXPECT_NE(err.find("\nThis is currently only supported under Windows 95\n"), std::string::npos) << err;
    Out->SetCallBackMode(cmThread);
    EXPECT_EQ(Out->GetCallBackMode(), cmThread);
    IsWin95 = true;
    Out->SetCallBackMode(cmCallback);
    EXPECT_EQ(Out->GetCallBackMode(), cmCallback);
    EXPECT_EQ(Log.Count("error"), 0);
}

// The published table as the form reader applies it: every stored value
// reaches the wave-out's own field (names resolved by each property's type)
// and reads back through the table; events stored through the table fire.
TEST_F(WaveOutProperties, AStoredDescriptionReachesEveryPublishedField) {
    // Two devices, so that the id 1 stored by the second description is valid.
    TVirtualWaveSetup setup;
    setup.DeviceCount = 2;
    MakeChain(setup);
    // Every value in this text differs from the constructor's default (6144 against 2048, 7
    // against 10, and so on), so a property that failed to reach its field would show.
    ReadComponentText(*Out,
                      "object Out: TMMWaveOut\n  BufferSize = 6144\n  NumBuffers = 7\n  DeviceID = MapperId\n"
                      "  TimeFormat = tfSample\n  CallBackMode = cmThread\n  Looping = True\n  LoopCount = 4\n"
                      "  ShowHourGlass = False\nend");
    EXPECT_EQ(Out->GetBufferSize(), 6144);
    EXPECT_EQ(Out->GetNumBuffers(), 7);
    EXPECT_EQ(Out->GetDeviceID(), MapperId);
    EXPECT_EQ(Out->GetTimeFormat(), tfSample);
    EXPECT_EQ(Out->GetCallBackMode(), cmThread);
    EXPECT_TRUE(Out->GetLooping());
    EXPECT_EQ(Out->GetLoopCount(), 4);
    EXPECT_FALSE(Out->GetShowHourGlass());
    // A second description changes just the properties it names. The table reads below rely on
    // this: buffer size, buffer count, mode and loop count still hold the values of the first one.
    ReadComponentText(*Out, "object Out: TMMWaveOut\n  DeviceID = 1\n  TimeFormat = tfMillisecond\nend");
    EXPECT_EQ(Out->GetDeviceID(), 1);
    EXPECT_EQ(Out->GetTimeFormat(), tfMillisecond);
    const struct {
        const char* Name;
        std::int64_t Value;
    } reads[] = {{"BufferSize", 6144},          {"NumBuffers", 7},          {"DeviceID", 1},
                 {"TimeFormat", tfMillisecond}, {"CallBackMode", cmThread}, {"LoopCount", 4}};
    // Numbers, ids and enumerations all leave the table as 64-bit integers. std::get throws if a
    // property hands back another alternative, so this checks the stored type as well as the
    // value.
    for (const auto& r : reads)
        EXPECT_EQ(std::get<std::int64_t>(GetPropInfo(*Out, r.Name)->Get(*Out)), r.Value) << r.Name;
    EXPECT_EQ(GetComponentProp(*Out, "Input"), Source);

    // With looping off the single buffer runs out and playback stops by itself; the test never
    // calls Stop.
    Out->SetLooping(false);
    Out->SetCallBackMode(cmWindow);
    Out->SetDeviceID(0);
    std::vector<std::string> fired;
    // The handler captures name by value, since the loop variable moves on before any event fires,
    // and fired by reference so that all four append to one list.
    for (const char* name : {"OnOpen", "OnStart", "OnStop", "OnClose"})
        GetPropInfo(*Out, name)->Set(*Out, TPropValue(TNotifyEvent([&fired, name](TObject*) {
            fired.push_back(name);
        })));
    Source->Data = Pattern(2048);
    Out->Start();
    // Open, start and stop arrive without help; the fourth event needs the explicit Close that
    // follows.
    ASSERT_TRUE(RunUntil([&] { return fired.size() >= 3; }));
    Out->Close();
    EXPECT_EQ(fired, (std::vector<std::string>{"OnOpen", "OnStart", "OnStop", "OnClose"}));
}

TEST_F(WaveOutProperties, CanPlayFormatUsesTheStandardFormatBits) {
    TVirtualWaveSetup setup;
    // Of the twelve standard format bits, 0x0800 stands for 44.1 kHz stereo 16-bit and 0x0010 for
    // 22.05 kHz mono 8-bit.
    setup.Formats = 0x0FFF & ~0x0800u & ~0x0010u;  // no 44 kHz stereo 16-bit, no 11 kHz... 22 kHz mono 8-bit
    MakeChain(setup);
    struct Case {
        int Bits, Channels, Rate;
        bool Playable;
    } cases[] = {
        {16, 2, 44100, false}, {16, 2, 48000, false}, {16, 2, 22051, false}, {16, 2, 22050, true},
        {8, 1, 22050, false},  {8, 1, 11026, false},  {8, 1, 11025, true},   {16, 1, 44100, true},
        {16, 2, 96000, true},  {16, 2, 8000, true},   {8, 2, 32000, true},
    };
    // A rate between two standard ones is judged by the next higher: 22051 Hz stereo 16-bit needs
    // the missing 44.1 kHz bit and fails, while 22050 passes; 11026 Hz mono 8-bit fails on the
    // 22.05 kHz bit. 48000 still falls under the 44.1 kHz bit, but 96000 is accepted although no
    // bit in the mask covers it.
    for (const Case& c : cases) {
        WAVEFORMATEX f{};
        SetPcmFormat(f, c.Bits, c.Channels, c.Rate);
        EXPECT_EQ(Out->CanPlayFormat(0, &f), c.Playable) << c.Bits << " bits, " << c.Channels << " ch, " << c.Rate;
    }
    WAVEFORMATEX f{};
    SetPcmFormat(f, 16, 2, 22050);
    // The same format that device 0 can play is accepted for the mapper but refused for ids 1 and
    // -2. A null format answers false instead of being read.
    EXPECT_TRUE(Out->CanPlayFormat(MapperId, &f));
    EXPECT_FALSE(Out->CanPlayFormat(1, &f));
    EXPECT_FALSE(Out->CanPlayFormat(-2, &f));
    EXPECT_FALSE(Out->CanPlayFormat(0, nullptr));
}

TEST_F(WaveOutProperties, ErrorTextsComeFromTheDeviceService) {
    MakeChain();
    char text[256] = {};
    // The expected text is fetched at run time, so the test does not depend on the service's
    // wording. The length 255 stays inside the zeroed 256-byte array.
    ASSERT_EQ(waveOutGetErrorTextA(MMSYSERR_ALLOCATED, text, 255), MMSYSERR_NOERROR);
    EXPECT_EQ(Out->GetErrorText(MMSYSERR_ALLOCATED), text);
    EXPECT_EQ(Out->GetErrorText(12345), "Specified error number is out of range (unknown error)");
}

// Each failure of Open leaves the component closed. Failures of the
// protected steps call OnError twice and close (OnClose once).
TEST_F(WaveOutProperties, OpenFailuresLeaveTheDeviceClosed) {
    char allocated[256] = {};
    waveOutGetErrorTextA(MMSYSERR_ALLOCATED, allocated, 255);
    // Setup shapes the virtual device before the chain exists, and Prepare changes the finished
    // chain; either may be null. A missing format fails before the protected steps, hence 1 error
    // and 0 closes; the other three cases fail within them, hence 2 and 1.
    struct Case {
        const char* Name;
        std::function<void(TVirtualWaveSetup&)> Setup;
        std::function<void(WaveOutFixture&)> Prepare;  // runs after the chain is made
        std::string Message;
        int Errors, Closes;
    } cases[] = {
        {"no format", nullptr, [this](WaveOutFixture&) { Out->SetInput(nullptr); },
         "WaveOutOpen:" + LineEnd + "Invalid wave format", 1, 0},
        {"format without the capability bit", [](TVirtualWaveSetup& S) { S.Formats = 0x07FF; }, nullptr,
         "WaveOutOpen:" + LineEnd + "The actual device can't play this format", 2, 1},
        {"format refused by the driver",
         [](TVirtualWaveSetup& S) { S.Accepts = [](const WAVEFORMATEX& F) { return F.nChannels == 1; }; }, nullptr,
         "WaveOutOpen:" + LineEnd + "The actual device can't play this format", 2, 1},
        {"open refused", nullptr,
         [](WaveOutFixture&) {
             TVirtualWaveFaults faults;
             faults.OpenResult = MMSYSERR_ALLOCATED;
             VirtualWaveSetFaults(faults);
         },
         "WaveOutOpen:" + LineEnd + allocated, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVirtualWaveSetup setup;
        if (c.Setup) c.Setup(setup);
        MakeChain(setup);
        // The log outlives each chain, so it is emptied for the counts below to belong to this
        // case alone.
        Log.Clear();
        Hook();
        if (c.Prepare) c.Prepare(*this);
        EXPECT_EQ(RaisedBy([&] { Out->Open(); }), c.Message);
        EXPECT_EQ(Out->GetState(), dsClosed);
        EXPECT_EQ(Log.Count("error"), c.Errors);
        EXPECT_EQ(Log.Count("close"), c.Closes);
        EXPECT_EQ(Log.Count("open"), 0);
        Owner.reset();
        // A fault set by Prepare would otherwise carry over and refuse the next case's open.
        VirtualWaveSetFaults(TVirtualWaveFaults{});
    }
}

// A handler that the open's wait runs closes the device again: the open
// ends there, raising, instead of waiting out its deadline for an open
// device that will not come back.
TEST_F(WaveOutProperties, AnOpenClosedFromInsideItsWaitEndsAtOnce) {
    MakeChain();
    Log.Clear();
    // Handled by the open's wait: once the device reports itself open, the
    // handler closes it (until then it comes back behind the device's messages).
    HWND closer = nullptr;
    // Caps the reposting, so a device that never reports itself open cannot keep the handler
    // posting to itself forever.
    int rounds = 0;
    // closer is declared first and captured by reference because the handler posts to its own
    // window; the assignment is done before any message is dispatched to it.
    closer = AllocateHWnd([&](TMessage& M) {
        if (M.Msg != WM_APP + 7) return;
        if (Out->GetState() & dsOpen)
            Out->Close();
        else if (++rounds < 1000000)
            PostMessage(closer, WM_APP + 7, 0, 0);
    });
    // Posted before Open is called, so the message is already queued when the open's wait starts
    // handling messages.
    PostMessage(closer, WM_APP + 7, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string raised = RaisedBy([&] { Out->Open(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    DeallocateHWnd(closer);
    EXPECT_EQ(raised, "WaveOutOpen:" + LineEnd + "Unable to open device");
    // The deadline of the open's wait is 5 s.
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_FALSE(VirtualWaveLastRecord().Open);
    EXPECT_EQ(Log.Count("close"), 1);
    // The device had reported itself open, yet OnOpen is not raised for an open that did not
    // complete, although OnClose is.
    EXPECT_EQ(Log.Count("open"), 0);
}

TEST_F(WaveOutProperties, OpenAndCloseWalkTheChainAndRaiseTheirEvents) {
    MakeChain();
    Out->Open();
    EXPECT_EQ(Out->GetState(), dsOpen);
    EXPECT_TRUE(Source->GetOpened());
    EXPECT_TRUE(VirtualWaveLastRecord().Open);
    // Opening an open device closes it first, which gives the close in the middle of the expected
    // log and the second stream counted at the end.
    Out->Open();  // reopens
    EXPECT_EQ(Out->GetState(), dsOpen);
    Out->Close();
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_FALSE(Source->GetOpened());
    EXPECT_FALSE(VirtualWaveLastRecord().Open);
    Out->Close();  // nothing to do
    EXPECT_EQ(Log.Names(), (std::vector<std::string>{"open", "close", "open", "close"}));
    EXPECT_EQ(VirtualWaveStreamCount(), 2u);
}

TEST_F(WaveOutProperties, AFailingCloseKeepsTheDeviceOpen) {
    MakeChain();
    Out->Open();
    TVirtualWaveFaults faults;
    faults.CloseResult = MMSYSERR_ERROR;
    VirtualWaveSetFaults(faults);
    Out->Close();  // never raises
    // The component keeps its open state when the device refuses to close, and OnClose is held
    // back. That is what lets the second Close, with the fault removed, try again and succeed.
    EXPECT_EQ(Out->GetState(), dsOpen);
    EXPECT_EQ(Log.Count("error"), 1);
    EXPECT_EQ(Log.Count("close"), 0);
    VirtualWaveSetFaults(TVirtualWaveFaults{});
    Out->Close();
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(Log.Count("close"), 1);
}

TEST_F(WaveOutProperties, ANewFormatClosesTheDevice) {
    MakeChain();
    // About 49 buffers of 2048 bytes, far more than the default ring of 10 holds, so playback is
    // still under way when the format changes.
    Source->Data = Pattern(100000);
    Out->Start();
    ASSERT_TRUE(Out->GetState() & dsPlaying);
    // No Close is called here: the source's format change alone makes the wave-out stop and close,
    // each event once. The new format can then be read from the closed component.
    Source->SetPcm(16, 1, 44100);
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Log.Count("close"), 1);
    ASSERT_NE(Out->GetWaveFormat(), nullptr);
    EXPECT_EQ(Out->GetWaveFormat()->nChannels, 1);
}

}  // namespace
