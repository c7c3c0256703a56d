/*
 * Runs the application's message loop, creates and tracks forms, and reports errors as lines on
 * stderr. A form passes through InitComponent, which applies its stored description, raises
 * OnCreate and may make it the main form; Run then handles messages until a quit message sets
 * FTerminated. Exceptions from message handlers and OnCreate meet in HandleException. Shutdown
 * goes through DoneApplication, which destroys the application's components while the Application
 * object itself remains.
 */
#include "platform/framework/Forms.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/framework/NamedInts.h"
#include "platform/framework/Reader.h"
#include "platform/framework/SysUtils.h"
#include "platform/framework/Threads.h"

// Created without an owner and held by plain pointers, so no static destructor frees them and late
// shutdown code can still reach them.
TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

namespace {
// One line to stderr, written at once. C stdio rather than the standard
// streams: they would start the stream library's locale at start-up.
void WriteErrorLine(std::string Line) {
    Line += '\n';
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fflush(stderr);
}

// Line breaks (CR LF, LF CR, CR, LF) as one '\n' each.
std::string UnifyLineBreaks(const std::string& S) {
    std::string out;
    for (std::size_t i = 0; i < S.size(); ++i) {
        char c = S[i];
        if (c == '\r' || c == '\n') {
            // Two different break characters in a row form one break, two equal ones are two
            // breaks. "a\r\n\nb" becomes "a\n\nb": the CR LF pair gives the first '\n', the
            // remaining LF the second.
            if (i + 1 < S.size() && (S[i + 1] == '\r' || S[i + 1] == '\n') && S[i + 1] != c) ++i;
            out += '\n';
        } else {
            out += c;
        }
    }
    return out;
}
}  // namespace

// ---- TApplication -------------------------------------------------------------

const TClassInfo& TApplication::StaticClass() {
    static const TClassInfo info{"TApplication", &TComponent::StaticClass(), {}, {}};
    return info;
}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void TApplication::Initialize() {
    SetMainThread();
    // Allows Run to be entered again after an earlier quit.
    FTerminated = false;
}

std::string TApplication::ExeName() const { return ParamStr(0); }

void TApplication::InitComponent(TComponent& Instance) {
    // Reading comes first so that OnCreate sees the stored properties and can already be bound by
    // the description. An error here leaves FMainForm untouched and passes to CreateForm, which
    // deletes the instance.
    ReadComponentResource(Instance);
    if (auto* form = dynamic_cast<TForm*>(&Instance)) {
        form->DoCreate();
        // Set after OnCreate, so Close called from the first form's OnCreate just hides it instead
        // of terminating.
        if (!FMainForm) FMainForm = form;
    }
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // Avoids a dangling pointer when the main form is removed; the next form created then takes
    // its place.
    if (Operation == TOperation::opRemove && AComponent == FMainForm) FMainForm = nullptr;
}

bool TApplication::ProcessMessage(TMsg& Msg) {
    if (!PeekMessage(Msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (Msg.message == WM_QUIT) {
        // Still returns true: the quit message counts as handled, and Run notices the flag on its
        // next check.
        FTerminated = true;
    } else if (!Msg.hwnd && Msg.message == WM_NULL) {
        CheckSynchronize();  // the wake-up of a Synchronize call
    } else {
        DispatchMessage(Msg);
    }
    return true;
}

void TApplication::ProcessMessages() {
    TMsg msg;
    while (ProcessMessage(msg)) {
    }
    // Runs Synchronize calls that are still waiting once the queue is empty.
    CheckSynchronize();
}

void TApplication::HandleMessage() {
    TMsg msg;
    // Returns after any work so that Run can test FTerminated before blocking.
    if (ProcessMessage(msg) || CheckSynchronize()) return;
    const TEvent* sync = &SyncEvent();
    // Wakes for a message or for the Synchronize event but handles neither; the next call does
    // that.
    MsgWaitForMultipleObjects(&sync, 1, INFINITE);
}

void TApplication::Run() {
    if (!FMainForm) return;
    FMainForm->Show();
    while (!FTerminated) {
        // The try sits inside the loop, so one failing handler does not end Run.
        try {
            HandleMessage();
        } catch (...) {
            HandleException(this);
        }
    }
}

// Posting, rather than setting FTerminated directly, also wakes a loop that is blocked in
// HandleMessage. Terminated stays false until the loop takes the message.
void TApplication::Terminate() { PostThreadMessage(MainThreadID(), WM_QUIT, 0, 0); }

void TApplication::HandleException(TObject* Sender) {
    std::exception_ptr p = std::current_exception();
    if (!p) return;
    try {
        // Rethrown so that the catch clauses can sort it by type.
        std::rethrow_exception(p);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        if (OnException)
            OnException(Sender, e);
        else
            ShowException(e);
    } catch (...) {
        // Wraps a thrown object of foreign type, since OnException and ShowException need a
        // std::exception.
        Exception e("Unknown exception");
        if (OnException)
            OnException(Sender, e);
        else
            ShowException(e);
    }
}

void TApplication::ShowException(const std::exception& E) {
    // Unifying first turns a CR LF into one blank instead of two: "Disk full\r\nRetry" is written
    // as "Disk full Retry".
    std::string msg = UnifyLineBreaks(E.what());
    for (char& c : msg)
        if (c == '\n') c = ' ';
    std::string title = FTitle.empty() ? ExtractFileName(ExeName()) : FTitle;
    WriteErrorLine(title + ": " + msg);
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, UINT) {
    // Returns without waiting for the user and ignores the flags. Unlike ShowException it keeps
    // line breaks, so the output can span several lines.
    WriteErrorLine(Caption + ": " + UnifyLineBreaks(Text));
    return IDOK;
}

void DoneApplication() {
    // The flag makes a second call do nothing, including one made by a component's destructor
    // during shutdown.
    if (!Application || Application->HasState(csDestroying)) return;
    // Marks the whole tree before the first deletion, so every component can tell that shutdown
    // has begun.
    Application->Destroying();
    Application->DestroyComponents();
}

void Halt(int ExitCode) {
    // Components go before std::exit runs static destructors, so their own destructors can still
    // use static objects.
    DoneApplication();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(ExitCode);
}

// ---- TForm ------------------------------------------------------------------------

bool TForm::NoCase::operator()(const std::string& A, const std::string& B) const {
    // Orders by the first differing letter, then by length: "Form" sorts before "FormCreate",
    // while "formcreate" and "FormCreate" are the same key. Both maps of TForm depend on this
    // being a consistent ordering.
    std::size_t n = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < n; ++i) {
        int a = std::tolower(static_cast<unsigned char>(A[i]));
        int b = std::tolower(static_cast<unsigned char>(B[i]));
        if (a != b) return a < b;
    }
    return A.size() < B.size();
}

const TClassInfo& TForm::StaticClass() {
    static const TClassInfo info = [] {
        // Done inside the one-time initialiser, so the names are registered before anyone can
        // obtain the property table that refers to them.
        RegisterIntegerConsts(TColorTypeName, {{"clBlack", clBlack},
                                               {"clWhite", clWhite},
                                               {"clBtnFace", clBtnFace},
                                               {"clWindow", clWindow},
                                               {"clWindowText", clWindowText}});
        RegisterIntegerConsts(TFontCharsetTypeName,
                              {{"ANSI_CHARSET", ANSI_CHARSET}, {"DEFAULT_CHARSET", DEFAULT_CHARSET}});
        // Must follow the order of TFontStyle, because SetProp ties bit i to Names[i]: fsBold is 1
        // and fsItalic 2, so both together are stored as 3. The other name lists below depend on
        // their enums in the same way.
        const std::vector<std::string> fontStyles{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
        // The dot in names such as "Font.Name" is simply part of the name; these are properties of
        // the form itself, not of a font object.
        return TClassInfo{
            "TForm",
            &TComponent::StaticClass(),
            {
                IntegerProp("Left", &TForm::Left, &TForm::SetLeft),
                IntegerProp("Top", &TForm::Top, &TForm::SetTop),
                IntegerProp("Width", &TForm::Width, &TForm::SetWidth),
                IntegerProp("Height", &TForm::Height, &TForm::SetHeight),
                IntegerProp("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth),
                IntegerProp("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight),
                StringProp("Caption", &TForm::Caption, &TForm::SetCaption),
                EnumProp("BorderStyle", "TFormBorderStyle",
                         {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
                         &TForm::BorderStyle, &TForm::SetBorderStyle),
                SetProp("BorderIcons", "TBorderIcons", {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"},
                        &TForm::BorderIcons, &TForm::SetBorderIcons),
                EnumProp("WindowState", "TWindowState", {"wsNormal", "wsMinimized", "wsMaximized"}, &TForm::WindowState,
                         &TForm::SetWindowState),
                BooleanProp("Visible", &TForm::Visible, &TForm::SetVisible),
                IntegerProp("Color", &TForm::Color, &TForm::SetColor, TColorTypeName),
                StringProp("Font.Name", &TForm::FontName, &TForm::SetFontName),
                IntegerProp("Font.Height", &TForm::FontHeight, &TForm::SetFontHeight),
                IntegerProp("Font.Charset", &TForm::FontCharset, &TForm::SetFontCharset, TFontCharsetTypeName),
                IntegerProp("Font.Color", &TForm::FontColor, &TForm::SetFontColor, TColorTypeName),
                SetProp("Font.Style", "TFontStyles", fontStyles, &TForm::FontStyle, &TForm::SetFontStyle),
                IntegerProp("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch),
                IntegerProp("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight),
                BooleanProp("OldCreateOrder", &TForm::OldCreateOrder, &TForm::SetOldCreateOrder),
                EventProp("OnCreate", &TForm::OnCreate),
            },
            [](TComponent* Owner) -> TComponent* { return new TForm(Owner); },
        };
    }();
    return info;
}

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {}

void TForm::Close() {
    // Neither branch destroys the form; it stays owned until shutdown or an explicit delete.
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    else
        Hide();
}

// A name defined again, in any case, replaces the earlier handler, so a descendant's constructor
// can override its base's entry.
void TForm::DefineMethod(const std::string& Name, TNotifyEvent Method) { FMethods[Name] = std::move(Method); }

TNotifyEvent TForm::MethodAddress(std::string_view Name) {
    auto it = FMethods.find(std::string(Name));
    return it == FMethods.end() ? TNotifyEvent() : it->second;
}

bool TForm::SetFieldAddress(std::string_view Name, TComponent* Instance) {
    auto it = FFields.find(std::string(Name));
    // Also false when the field exists but the component is not of its type; the field then keeps
    // its value.
    return it != FFields.end() && it->second.Set(Instance);
}

void TForm::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != TOperation::opRemove) return;
    for (auto& [name, field] : FFields)
        if (field.Get() == AComponent) field.Set(nullptr);
}

void TForm::DoCreate() {
    if (!OnCreate) return;
    try {
        OnCreate(this);
    } catch (...) {
        // Because the error stops here, CreateForm keeps a form whose OnCreate failed, whereas a
        // reading error destroys it.
        if (Application)
            Application->HandleException(this);
        else
            throw;
    }
}

const TClassInfo& TScreen::StaticClass() {
    static const TClassInfo info{"TScreen", &TComponent::StaticClass(), {}, {}};
    return info;
}
