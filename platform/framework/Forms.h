// The application object with its message loop, forms, the screen cursor
// and the message box.
//
// Start-up: Application->Initialize(); Application->SetTitle(...);
// Application->CreateForm(Form1); Application->Run(); Halt(0). The first form
// created becomes the main form once its creation (stored description and
// OnCreate) is complete; closing the main form ends Run. Halt(code) ends the
// process at once after the normal shutdown: the application's components
// (forms, and what they own) are destroyed, then the process exits, which
// runs the modules' own shutdown work (static destructors, atexit handlers).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/framework/Classes.h"
#include "platform/framework/Messages.h"
#include "platform/mmsys/MMSystem.h"

class TForm;

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// Message box flags and answers (only the OK box is offered).
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr int IDOK = 1;

class TApplication : public TComponent {
    BRISKO_CLASS_INFO
public:
    explicit TApplication(TComponent* AOwner);

    // Makes the calling thread the main thread and clears Terminated.
    void Initialize();
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }
    // The program's path.
    std::string ExeName() const;

    // Creates a form (or other component) of class T owned by the
    // application, constructed with the application as its owner and then
    // Args: Reference is set, the stored description registered for
    // the class (Reader.h) is applied, then a form's OnCreate runs. The first
    // form becomes MainForm after that. When creating or reading raises, the
    // instance is destroyed, Reference is null and the error passes on.
    template <class T, class... TArgs>
    void CreateForm(T*& Reference, TArgs&&... Args) {
        static_assert(std::is_base_of_v<TComponent, T>, "CreateForm needs a component class");
        T* instance = new T(this, std::forward<TArgs>(Args)...);
        Reference = instance;
        try {
            InitComponent(*instance);
        } catch (...) {
            Reference = nullptr;
            delete instance;
            throw;
        }
    }
    TForm* MainForm() const { return FMainForm; }

    // Processes messages until Terminated; returns at once without a main form.
    void Run();
    // Ends Run: posts the quit message to the main thread.
    void Terminate();
    // Set when the main thread's loop took the quit message.
    bool Terminated() const { return FTerminated.load(); }
    // Dispatches every waiting message of the calling thread and, on the main
    // thread, every waiting Synchronize call; a quit message sets Terminated.
    void ProcessMessages();
    // One message, or, when there is none, waits for one.
    void HandleMessage();
    // HasState(csDestroying) tells that the shutdown has begun (Halt, DoneApplication).

    // For use inside a catch block: hands the exception being handled to
    // OnException when assigned, else to ShowException. EAbort is ignored.
    void HandleException(TObject* Sender);
    // Writes one line to stderr: "<Title>: <message>" (line breaks of the
    // message become blanks).
    void ShowException(const std::exception& E);
    // Writes "<Caption>: <Text>" to stderr and answers IDOK.
    int MessageBox(const std::string& Text, const std::string& Caption, UINT Flags = MB_OK);

    TExceptionEvent OnException;

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void InitComponent(TComponent& Instance);
    bool ProcessMessage(TMsg& Msg);

    std::string FTitle;
    TForm* FMainForm = nullptr;
    std::atomic<bool> FTerminated{false};
};

// Exists from the framework's static initialisation to the end of the process.
extern TApplication* Application;

// Destroys the application's components (once); Halt calls it.
void DoneApplication();
// DoneApplication, then ends the process with ExitCode. Code after the call
// is not reached and objects on the caller's stack are not destroyed.
[[noreturn]] void Halt(int ExitCode);

// ---- forms ------------------------------------------------------------------

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
// TBorderIcons: a set of these, as a bit mask (1 << biSystemMenu ...).
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
// TFontStyles: a set of these, as a bit mask.
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// Named integer types of stored form descriptions (NamedInts.h).
inline constexpr const char* TColorTypeName = "TColor";
inline constexpr const char* TFontCharsetTypeName = "TFontCharset";
constexpr std::int32_t clBlack = 0x000000;
constexpr std::int32_t clWhite = 0xFFFFFF;
constexpr std::int32_t clBtnFace = static_cast<std::int32_t>(0xFF00000Fu);
constexpr std::int32_t clWindow = static_cast<std::int32_t>(0xFF000005u);
constexpr std::int32_t clWindowText = static_cast<std::int32_t>(0xFF000008u);
constexpr std::int32_t ANSI_CHARSET = 0;
constexpr std::int32_t DEFAULT_CHARSET = 1;

// A main-loop object with a form's stored properties; nothing is drawn.
//
// Descendants publish their handlers with DefineMethod and their component
// fields with DefineField (usually in their constructor), so that a stored
// description can bind "OnCreate = FormCreate" and create "object
// MMWavePlayer1: TMMWavePlayer" into the field MMWavePlayer1.
class TForm : public TComponent {
    BRISKO_CLASS_INFO
public:
    explicit TForm(TComponent* AOwner);

    // Closing the application's main form terminates the application;
    // closing another form hides it.
    void Close();
    void Show() { FVisible = true; }
    void Hide() { FVisible = false; }

    TNotifyEvent OnCreate;

    void DefineMethod(const std::string& Name, TNotifyEvent Method);
    // The field is cleared when the component it holds is removed from this form.
    template <class T>
    void DefineField(const std::string& Name, T*& Field) {
        static_assert(std::is_base_of_v<TComponent, T>, "a field holds a component");
        FFields[Name] = TField{[&Field](TComponent* c) {
                                   T* typed = dynamic_cast<T*>(c);
                                   if (c && !typed) return false;
                                   Field = typed;
                                   return true;
                               },
                               [&Field]() -> TComponent* { return Field; }};
    }
    TNotifyEvent MethodAddress(std::string_view Name) override;
    bool SetFieldAddress(std::string_view Name, TComponent* Instance) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Stored properties.
    std::int32_t Left() const { return FLeft; }
    void SetLeft(std::int32_t V) { FLeft = V; }
    std::int32_t Top() const { return FTop; }
    void SetTop(std::int32_t V) { FTop = V; }
    std::int32_t Width() const { return FWidth; }
    void SetWidth(std::int32_t V) { FWidth = V; }
    std::int32_t Height() const { return FHeight; }
    void SetHeight(std::int32_t V) { FHeight = V; }
    std::int32_t ClientWidth() const { return FClientWidth; }
    void SetClientWidth(std::int32_t V) { FClientWidth = V; }
    std::int32_t ClientHeight() const { return FClientHeight; }
    void SetClientHeight(std::int32_t V) { FClientHeight = V; }
    std::string Caption() const { return FCaption; }
    void SetCaption(const std::string& V) { FCaption = V; }
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle V) { FBorderStyle = V; }
    unsigned BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(unsigned V) { FBorderIcons = V; }
    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState V) { FWindowState = V; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool V) { FVisible = V; }
    std::int32_t Color() const { return FColor; }
    void SetColor(std::int32_t V) { FColor = V; }
    std::string FontName() const { return FFontName; }
    void SetFontName(const std::string& V) { FFontName = V; }
    std::int32_t FontHeight() const { return FFontHeight; }
    void SetFontHeight(std::int32_t V) { FFontHeight = V; }
    std::int32_t FontCharset() const { return FFontCharset; }
    void SetFontCharset(std::int32_t V) { FFontCharset = V; }
    std::int32_t FontColor() const { return FFontColor; }
    void SetFontColor(std::int32_t V) { FFontColor = V; }
    unsigned FontStyle() const { return FFontStyle; }
    void SetFontStyle(unsigned V) { FFontStyle = V; }
    std::int32_t PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(std::int32_t V) { FPixelsPerInch = V; }
    std::int32_t TextHeight() const { return FTextHeight; }
    void SetTextHeight(std::int32_t V) { FTextHeight = V; }
    bool OldCreateOrder() const { return FOldCreateOrder; }
    void SetOldCreateOrder(bool V) { FOldCreateOrder = V; }

protected:
    friend class TApplication;
    // Raises OnCreate; an exception from the handler goes to the
    // application's exception handler.
    virtual void DoCreate();

private:
    struct NoCase {
        bool operator()(const std::string& A, const std::string& B) const;
    };
    std::map<std::string, TNotifyEvent, NoCase> FMethods;
    struct TField {
        std::function<bool(TComponent*)> Set;
        std::function<TComponent*()> Get;
    };
    std::map<std::string, TField, NoCase> FFields;

    std::int32_t FLeft = 0, FTop = 0, FWidth = 320, FHeight = 240, FClientWidth = 312, FClientHeight = 213;
    std::string FCaption;
    TFormBorderStyle FBorderStyle = bsSizeable;
    unsigned FBorderIcons = (1u << biSystemMenu) | (1u << biMinimize) | (1u << biMaximize);
    TWindowState FWindowState = wsNormal;
    bool FVisible = false;
    std::int32_t FColor = clBtnFace;
    std::string FFontName = "MS Sans Serif";
    std::int32_t FFontHeight = -11, FFontCharset = DEFAULT_CHARSET, FFontColor = clWindowText;
    unsigned FFontStyle = 0;
    std::int32_t FPixelsPerInch = 96, FTextHeight = 13;
    bool FOldCreateOrder = false;
};

// ---- screen -----------------------------------------------------------------

using TCursor = std::int32_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crHourGlass = -11;

// The screen's cursor: a state other code sets and restores; nothing is shown.
class TScreen : public TComponent {
    BRISKO_CLASS_INFO
public:
    explicit TScreen(TComponent* AOwner) : TComponent(AOwner) {}
    TCursor Cursor() const { return FCursor.load(); }
    void SetCursor(TCursor Value) { FCursor = Value; }

private:
    std::atomic<TCursor> FCursor{crDefault};
};

extern TScreen* Screen;
