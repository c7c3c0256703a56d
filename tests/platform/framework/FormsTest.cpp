/*
 * Builds a form from a text description and checks what the reader, the application object and the
 * message loop do with it. A recorder component logs each setter call, so the order in which
 * stored values, references and Loaded arrive can be compared with a list. The form publishes its
 * handlers and its field by name, and the description refers to them by those names. The tests
 * share the global Application, Screen, class registry and resource table, so the fixture resets
 * the application around each test, and a test that replaces the description puts it back.
 */
#include "platform/framework/Forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/framework/NamedInts.h"
#include "platform/framework/Reader.h"
#include "platform/framework/Streams.h"
#include "platform/framework/SysUtils.h"
#include "platform/framework/Threads.h"
#include "platform/kernel/ThreadId.h"

namespace {

// Links the DeviceID property to the constants registered under the same name, so that the
// description can say mapperid instead of a number.
inline constexpr const char* TTestDeviceIdTypeName = "TTestDeviceId";

// A component whose writers note each call, in order.
class TRecorder : public TComponent {
    BRISKO_CLASS_INFO
public:
    explicit TRecorder(TComponent* AOwner) : TComponent(AOwner) {}
    // The order must match the names given to EnumProp below, as the position is the value: tmByte
    // is 1 and is logged as Mode=1.
    enum TTestMode { tmSample, tmByte, tmMillisecond };

    std::int32_t BufferSize() const { return FBufferSize; }
    void SetBufferSize(std::int32_t V) {
        Calls.push_back("BufferSize=" + std::to_string(V));
        FBufferSize = V;
    }
    std::int32_t DeviceID() const { return FDeviceID; }
    void SetDeviceID(std::int32_t V) {
        Calls.push_back("DeviceID=" + std::to_string(V));
        FDeviceID = V;
    }
    TTestMode Mode() const { return FMode; }
    void SetMode(TTestMode V) {
        Calls.push_back("Mode=" + std::to_string(V));
        FMode = V;
    }
    bool Looping() const { return FLooping; }
    void SetLooping(bool V) {
        Calls.push_back(std::string("Looping=") + (V ? "true" : "false"));
        FLooping = V;
    }
    std::string Label() const { return FLabel; }
    void SetLabel(const std::string& V) {
        Calls.push_back("Label=" + V);
        FLabel = V;
    }
    // A set stored as bits in the order of the names given to SetProp: rpBits is 1, rpChannels 2
    // and rpSampleRate 4.
    unsigned Params() const { return FParams; }
    void SetParams(unsigned V) {
        Calls.push_back("Params=" + std::to_string(V));
        FParams = V;
    }
    TRecorder* Peer() const { return FPeer; }
    void SetPeer(TRecorder* V) {
        // Logs the peer's name, so the peer must have been named before the reference is set.
        Calls.push_back("Peer=" + (V ? V->GetName() : std::string("nil")));
        FPeer = V;
    }
    void Loaded() override {
        // Taken before the inherited call, so it shows the state in which the reader calls Loaded.
        StateAtLoaded = ComponentState();
        TComponent::Loaded();
        Calls.push_back("Loaded");
    }
    // Data is no published property; the reader finds it through this definition. The read
    // callback gets the bytes as a stream and sizes the buffer to fit. There is no write callback.
    void DefineProperties(TFiler& Filer) override {
        Filer.DefineBinaryProperty(
            "Data",
            [this](TStream& s) {
                Data.resize(static_cast<std::size_t>(s.Size()));
                s.ReadBuffer(Data.data(), s.Size());
                Calls.push_back("Data");
            },
            nullptr, !Data.empty());
    }

    TNotifyEvent OnStop;
    std::vector<std::string> Calls;
    std::vector<std::uint8_t> Data;
    TComponentState StateAtLoaded = 0;

private:
    // Each default differs from the value stored for Recorder1, so a property the reader skipped
    // would show.
    std::int32_t FBufferSize = 2048;
    std::int32_t FDeviceID = 0;
    TTestMode FMode = tmSample;
    bool FLooping = true;
    std::string FLabel;
    unsigned FParams = 0;
    TRecorder* FPeer = nullptr;
};

// The class record is built on the first call and then shared. It names the parent class, the
// published properties with their getters and setters, and the function that creates a component
// for a given owner. Mode is published as TimeFormat, which is the name the description must use.
const TClassInfo& TRecorder::StaticClass() {
    static const TClassInfo info{
        "TRecorder",
        &TComponent::StaticClass(),
        {
            EventProp("OnStop", &TRecorder::OnStop),
            IntegerProp("BufferSize", &TRecorder::BufferSize, &TRecorder::SetBufferSize),
            IntegerProp("DeviceID", &TRecorder::DeviceID, &TRecorder::SetDeviceID, TTestDeviceIdTypeName),
            EnumProp("TimeFormat", "TTestMode", {"tmSample", "tmByte", "tmMillisecond"}, &TRecorder::Mode,
                     &TRecorder::SetMode),
            BooleanProp("Looping", &TRecorder::Looping, &TRecorder::SetLooping),
            StringProp("Label", &TRecorder::Label, &TRecorder::SetLabel),
            SetProp("Params", "TTestParams", {"rpBits", "rpChannels", "rpSampleRate"}, &TRecorder::Params,
                    &TRecorder::SetParams),
            ComponentProp("Peer", &TRecorder::Peer, &TRecorder::SetPeer),
        },
        [](TComponent* Owner) -> TComponent* { return new TRecorder(Owner); },
    };
    return info;
}

// A main form with two published handlers and a published field.
class TTestForm : public TForm {
    BRISKO_CLASS_INFO
public:
    explicit TTestForm(TComponent* AOwner) : TForm(AOwner) {
        // The description's handlers and components are matched against these names. A handler
        // that is not defined makes the reading fail, as the NoSuchHandler case below shows.
        DefineMethod("FormCreate", [this](TObject* s) { FormCreate(s); });
        DefineMethod("Recorder1Stop", [this](TObject* s) { StopSender = s; });
        DefineField("Recorder1", Recorder1);
    }
    void FormCreate(TObject* Sender) {
        CreateSender = Sender;
        // A copy, since the log may grow later: it holds what had happened by the time OnCreate
        // ran.
        RecorderCallsAtCreate = Recorder1 ? Recorder1->Calls : std::vector<std::string>{};
        WasMainFormAtCreate = Application->MainForm() == this;
        if (CloseInCreate) Close();
        if (ThrowInCreate) throw Exception("create failed");
    }

    TRecorder* Recorder1 = nullptr;
    TObject* CreateSender = nullptr;
    TObject* StopSender = nullptr;
    std::vector<std::string> RecorderCallsAtCreate;
    // Starts as true so that the test's check for false also fails if OnCreate did not run.
    bool WasMainFormAtCreate = true;
    // Static, because CreateForm makes the form itself and runs OnCreate before the test has an
    // object to set them on. SetUp turns both off again.
    static inline bool CloseInCreate = false;
    static inline bool ThrowInCreate = false;
};

const TClassInfo& TTestForm::StaticClass() {
    static const TClassInfo info{"TTestForm", &TForm::StaticClass(), {}, {}};
    return info;
}

// The stored form, chosen to cover the syntax. Names such as TMBYTE and mapperid differ in case
// from the registered ones. The Label joins a doubled quote, the character code $41, which is A,
// and a continued line into "it's ABC". The two recorders refer to each other, so Recorder1 names
// a component that does not exist yet when it is read.
const char* const TestFormText = R"(object Form1: TTestForm
  Left = -1000
  Top = -1000
  BorderIcons = []
  BorderStyle = bsNone
  Caption = 'Brisko'
  ClientHeight = 24
  ClientWidth = 104
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  WindowState = wsMinimized
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Recorder1: TRecorder
    OnStop = Recorder1Stop
    BufferSize = 4096
    DeviceID = mapperid
    TimeFormat = TMBYTE
    Looping = False
    Label = 'it''s ' + #$41'B'
      + 'C'
    Params = [rpBits, RPSAMPLERATE]
    Peer = Recorder2
    Data = {
      52494646 00}
  end
  object Recorder2: TRecorder
    Peer = Recorder1
  end
end
)";

class FormsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Registered once for the whole suite, before any form is read.
        RegisterIntegerConsts(TTestDeviceIdTypeName, {{"MapperId", -1}, {"badDeviceId", -2}});
        RegisterClass(TRecorder::StaticClass());
        RegisterResource("TTestForm", TestFormText);
    }
    void SetUp() override {
        Application->Initialize();
        TTestForm::CloseInCreate = false;
        TTestForm::ThrowInCreate = false;
        Drain();
    }
    void TearDown() override {
        // Form may be null here. A test that deletes the form itself must set it to null, or it
        // would be deleted twice.
        delete Form;
        Drain();
        Application->Initialize();
    }
    // Takes the waiting messages off the queue without dispatching them, so none reaches the next
    // test.
    static void Drain() {
        TMsg m;
        while (PeekMessage(m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    TTestForm* Form = nullptr;
};

}  // namespace

TEST_F(FormsTest, CreateFormAppliesTheStoredDescriptionInOrderThenRaisesOnCreate) {
    Application->CreateForm(Form);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->GetName(), "Form1");
    EXPECT_EQ(Form->Left(), -1000);
    EXPECT_EQ(Form->Top(), -1000);
    EXPECT_EQ(Form->ClientWidth(), 104);
    EXPECT_EQ(Form->ClientHeight(), 24);
    EXPECT_EQ(Form->BorderStyle(), bsNone);
    EXPECT_EQ(Form->BorderIcons(), 0u);
    EXPECT_EQ(Form->Caption(), "Brisko");
    EXPECT_EQ(Form->WindowState(), wsMinimized);
    EXPECT_EQ(Form->FontCharset(), DEFAULT_CHARSET);
    EXPECT_EQ(Form->FontColor(), clWindowText);
    EXPECT_EQ(Form->FontName(), "MS Sans Serif");

    ASSERT_NE(Form->Recorder1, nullptr) << "the published field takes the created component";
    TRecorder* r = Form->Recorder1;
    EXPECT_EQ(r->GetOwner(), Form);
    EXPECT_EQ(r->GetName(), "Recorder1");
    auto* r2 = dynamic_cast<TRecorder*>(Form->FindComponent("Recorder2"));
    ASSERT_NE(r2, nullptr);
    // Plain properties follow the text. Peer comes after Data although it stands before it,
    // because the reference waits until Recorder2 exists; Loaded is last. mapperid gives -1, and
    // rpBits with rpSampleRate gives 1 + 4 = 5.
    const std::vector<std::string> expected{
        "BufferSize=4096", "DeviceID=-1", "Mode=1",         "Looping=false", "Label=it's ABC",
        "Params=5",        "Data",        "Peer=Recorder2", "Loaded",
    };
    EXPECT_EQ(r->Calls, expected);
    EXPECT_EQ(r->Data, (std::vector<std::uint8_t>{0x52, 0x49, 0x46, 0x46, 0x00}));
    EXPECT_EQ(r2->Calls, (std::vector<std::string>{"Peer=Recorder1", "Loaded"}));
    EXPECT_EQ(r->StateAtLoaded & (csLoading | csReading), static_cast<unsigned>(csLoading))
        << "Loaded runs after reading, still loading";
    EXPECT_FALSE(r->HasState(csLoading));

    ASSERT_TRUE(r->OnStop);
    r->OnStop(r);
    EXPECT_EQ(Form->StopSender, r) << "the event is bound to the form's method";

    EXPECT_EQ(Form->CreateSender, Form);
    EXPECT_EQ(Form->RecorderCallsAtCreate, expected) << "OnCreate runs after the components are loaded";
    EXPECT_FALSE(Form->WasMainFormAtCreate) << "the form becomes the main form only after its creation";
    EXPECT_EQ(Application->MainForm(), Form);

    // Deleted ahead of its owner: the form must drop the component both from its field and from
    // what it destroys itself in TearDown.
    delete r;
    EXPECT_EQ(Form->Recorder1, nullptr) << "the field forgets a destroyed component";
}

TEST_F(FormsTest, ClosingTheMainFormEndsTheMessageLoop) {
    Application->CreateForm(Form);
    ASSERT_EQ(Application->MainForm(), Form);
    int handled = 0;
    // The first message only counts; the second closes the form from inside the loop. Both are
    // posted before Run, which does not return until the application ends.
    HWND w = AllocateHWnd([&](TMessage& m) {
        ++handled;
        if (m.Msg == WM_USER + 1) Form->Close();
    });
    PostMessage(w, WM_USER, 0, 0);
    PostMessage(w, WM_USER + 1, 0, 0);
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(handled, 2);
    EXPECT_TRUE(Form->Visible()) << "Run shows the main form";
    // The window goes before the test returns, as its handler refers to local variables.
    DeallocateHWnd(w);
    delete Form;
    Form = nullptr;
    EXPECT_EQ(Application->MainForm(), nullptr) << "a destroyed main form is forgotten";
}

TEST_F(FormsTest, ClosingTheFormInsideOnCreateDoesNotEndTheApplication) {
    TTestForm::CloseInCreate = true;
    Application->CreateForm(Form);
    // Handles whatever the early Close may have queued, so a delayed end of the application would
    // show as well.
    Application->ProcessMessages();
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(Application->MainForm(), Form);
}

TEST_F(FormsTest, AnExceptionOfOnCreateGoesToTheExceptionHandler) {
    TTestForm::ThrowInCreate = true;
    Application->SetTitle("Brisko");
    TObject* sender = nullptr;
    std::string message;
    Application->OnException = [&](TObject* s, const std::exception& e) {
        sender = s;
        message = e.what();
    };
    Application->CreateForm(Form);
    // Cleared at once, because the handler refers to local variables of this test.
    Application->OnException = nullptr;
    ASSERT_NE(Form, nullptr) << "the form is still created";
    EXPECT_EQ(sender, Form);
    EXPECT_EQ(message, "create failed");
}

// The line break inside the exception's text becomes one space, so the report stays on one line,
// while MessageBox keeps its break. Abort's exception leaves no trace in the expected text.
TEST_F(FormsTest, ShowExceptionWritesOneLineToStderr) {
    Application->SetTitle("Brisko");
    testing::internal::CaptureStderr();
    try {
        throw Exception("WaveOutOpen:\n\rUnable to open device");
    } catch (...) {
        Application->HandleException(nullptr);
    }
    try {
        Abort();
    } catch (...) {
        Application->HandleException(nullptr);
    }
    Application->MessageBox("\"CallBacks\" are called\n\rsecond", "TMMWaveOut");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Brisko: WaveOutOpen: Unable to open device\nTMMWaveOut: \"CallBacks\" are called\nsecond\n");
}

TEST_F(FormsTest, ABadDescriptionFailsCreateFormAndLeavesNothingBehind) {
    struct Case {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"object Form1: TTestForm\n  Nope = 1\nend", "Error reading Form1.Nope: Property Nope does not exist"},
        {"object Form1: TTestForm\n  object R: TRecorder\n    DeviceID = Mapper\n  end\nend",
         "Error reading R.DeviceID: Invalid property value"},
        {"object Form1: TTestForm\n  object R: TRecorder\n    TimeFormat = tfByte\n  end\nend",
         "Error reading R.TimeFormat: Invalid property value"},
        {"object Form1: TTestForm\n  object R: TRecorder\n    OnStop = NoSuchHandler\n  end\nend",
         "Error reading R.OnStop: Method NoSuchHandler not found"},
        {"object Form1: TTestForm\n  object R: TRecorder\n    Peer = Ghost\n  end\nend",
         "Error reading R.Peer: unresolved reference to Ghost"},
        {"object Form1: TTestForm\n  object R: TNoSuchClass\n  end\nend", "Class TNoSuchClass not found"},
        {"object Form1: TOtherForm\nend",
         "Error reading TTestForm: the description is of class TOtherForm, not TTestForm"},
        {"object Form1: TTestForm\n  Caption = 'open\nend", "Unterminated string on line 2"},
    };
    for (const Case& c : cases) {
        // Replaces the description under the same name, so the next CreateForm reads the faulty
        // one.
        RegisterResource("TTestForm", c.Text);
        // A marker that is not null and is not dereferenced: the check for null below then proves
        // that the failed CreateForm wrote the variable.
        Form = reinterpret_cast<TTestForm*>(1);
        int before = Application->ComponentCount();
        try {
            Application->CreateForm(Form);
            ADD_FAILURE() << "no error for " << c.Text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Text;
        }
        EXPECT_EQ(Form, nullptr);
        // The half-built form must no longer be owned by the application.
        EXPECT_EQ(Application->ComponentCount(), before);
    }
    RegisterResource("TTestForm", TestFormText);
}

TEST_F(FormsTest, TheMainThreadRunsSynchronizedCallsWhileProcessingMessages) {
    class TWorker : public TThread {
    public:
        DWORD RanOn = 0;

    protected:
        void Execute() override {
            // The call is run by the main thread while it processes messages, so RanOn takes that
            // thread's id and not the worker's.
            Synchronize([this] { RanOn = GetCurrentThreadId(); });
        }
    } worker;
    worker.Start();
    // Up to 600 rounds, each waiting for input before handling it. Waiting on the worker first
    // would leave nobody to process its call here.
    for (int i = 0; i < 600 && worker.RanOn == 0; ++i) {
        MsgWaitForInput(100);
        Application->ProcessMessages();
    }
    worker.WaitFor();
    EXPECT_EQ(worker.RanOn, GetCurrentThreadId());
}

TEST(Halt, RunsTheShutdownAndEndsWithTheCode) {
    // This style starts the test program anew for the child instead of only forking, which matters
    // once a process has had threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class TNoisy : public TComponent {
    public:
        explicit TNoisy(TComponent* AOwner) : TComponent(AOwner) {}
        // Written to stderr because EXPECT_EXIT matches the pattern against the child's stderr.
        ~TNoisy() override { std::fputs("noisy destroyed\n", stderr); }
    };
    // The block runs in a child process, so Halt ends that one. Nothing deletes the component
    // directly: its text can appear only if Halt destroys what Application owns before it exits
    // with 3.
    EXPECT_EXIT(
        {
            new TNoisy(Application);
            Halt(3);
        },
        ::testing::ExitedWithCode(3), "noisy destroyed");
}

TEST(Screen, TheCursorIsAState) {
    TCursor saved = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
    EXPECT_EQ(Screen->Cursor(), crHourGlass);
    // Put back because Screen is shared by the whole program; the last check also tells that the
    // test began with the default cursor.
    Screen->SetCursor(saved);
    EXPECT_EQ(Screen->Cursor(), crDefault);
}
