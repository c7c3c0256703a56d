/*
 * Emulates window messaging inside the process: a registry maps window handles to procedures and
 * thread ids to message queues. Posting appends to the queue of the window's thread and then sets
 * that queue's event; the reading thread takes messages out with PeekMessage or GetMessage and
 * hands them to DispatchMessage, which looks the window up again and runs its procedure. One mutex
 * guards the whole registry. It is not recursive, so procedures run, and events are set, only
 * after it is released.
 */
#include "platform/framework/Messages.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/framework/Classes.h"
#include "platform/kernel/ThreadId.h"

namespace {

struct Queue {
    std::deque<TMsg> Messages;
    TEvent NewInput{true, false};  // set by a post, reset by a look at the queue
};

struct Window {
    DWORD ThreadId;
    TWndMethod Method;
    std::string ClassName;
};

// All queues and windows, under one lock. Window handles are never reused.
struct Registry {
    std::mutex Lock;
    std::map<DWORD, std::unique_ptr<Queue>> Queues;
    // Shared ownership lets a procedure that is still running outlive the removal of its window
    // from this map.
    std::map<HWND, std::shared_ptr<Window>> Windows;
    // Starts above zero so that no handle equals null, which stands for "not found" in FindWindow
    // and for "any window" in a message filter.
    std::uintptr_t NextHandle = 0x1000;

    // Creates the queue on first use by either side, poster or reader. The caller must hold Lock.
    Queue& QueueOf(DWORD ThreadId) {
        auto& q = Queues[ThreadId];
        if (!q) q = std::make_unique<Queue>();
        return *q;
    }
};

Registry& Reg() {
    static Registry* r = new Registry;  // outlives every static destructor
    return *r;
}

// A steady clock keeps the stamps unaffected by changes to the system time, so only the difference
// between two stamps has meaning.
DWORD Now() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Matches(const TMsg& m, HWND Wnd, UINT MsgMin, UINT MsgMax) {
    if (Wnd && m.hwnd != Wnd) return false;
    if (MsgMin == 0 && MsgMax == 0) return true;
    return m.message >= MsgMin && m.message <= MsgMax;
}

// A thread that has not read messages yet gets its queue here, so what is posted early waits for
// it.
bool Post(DWORD ThreadId, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    Registry& r = Reg();
    Queue* q;
    {
        std::lock_guard<std::mutex> g(r.Lock);
        q = &r.QueueOf(ThreadId);
        q->Messages.push_back(TMsg{Wnd, Msg, WParam, LParam, Now()});
    }
    // Set once the lock is free: the reader it wakes takes the lock first.
    // A reader that looks in between takes the message already and only
    // wakes once more for nothing. Queues live as long as the process.
    q->NewInput.SetEvent();
    return true;
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) { return AllocateHWnd(std::move(Method), "TPUtilWindow"); }

HWND AllocateHWnd(TWndMethod Method, const std::string& ClassName) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.Lock);
    HWND h = reinterpret_cast<HWND>(r.NextHandle++);
    // The calling thread becomes the owner: posts go to its queue, and SendMessage runs the
    // procedure directly only there.
    r.Windows[h] = std::make_shared<Window>(Window{GetCurrentThreadId(), std::move(Method), ClassName});
    r.QueueOf(GetCurrentThreadId());
    return h;
}

HWND FindWindow(const std::string& ClassName) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.Lock);
    // Handles grow with age, so the map's order is the windows' age.
    for (const auto& [h, w] : r.Windows)
        if (SameText(w->ClassName, ClassName)) return h;
    return nullptr;
}

// An unknown handle is ignored. Messages already queued for the window stay in the queue until
// they are read, and DispatchMessage then finds no window for them.
void DeallocateHWnd(HWND Wnd) {
    Registry& r = Reg();
    // Declared outside the locked block because destroying the procedure can destroy objects it
    // captured, and a destructor that called back into these functions would deadlock on the held
    // mutex.
    std::shared_ptr<Window> w;
    {
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Windows.find(Wnd);
        if (it == r.Windows.end()) return;
        w = std::move(it->second);
        r.Windows.erase(it);
    }
    // w (and its procedure) is released outside the lock.
}

bool IsWindow(HWND Wnd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.Lock);
    return r.Windows.count(Wnd) != 0;
}

bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    DWORD tid;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Windows.find(Wnd);
        if (it == r.Windows.end()) return false;
        tid = it->second->ThreadId;
    }
    // Post takes the lock itself, so the lookup has to release it first. If the window disappears
    // in between, the message is still queued and later dropped at dispatch.
    return Post(tid, Wnd, Msg, WParam, LParam);
}

bool PostThreadMessage(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam) {
    return Post(ThreadId, nullptr, Msg, WParam, LParam);
}

LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    std::shared_ptr<Window> w;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Windows.find(Wnd);
        if (it == r.Windows.end()) return 0;
        // The copy keeps the procedure alive even if it deallocates its own window while it runs.
        w = it->second;
    }
    // The call does not wait for the other thread, so the 0 returned here says nothing about how
    // the message was handled.
    if (w->ThreadId != GetCurrentThreadId()) {
        PostMessage(Wnd, Msg, WParam, LParam);
        return 0;
    }
    TMessage m{Msg, WParam, LParam, 0};
    if (w->Method) w->Method(m);
    return m.Result;
}

void PostQuitMessage(int ExitCode) { Post(GetCurrentThreadId(), nullptr, WM_QUIT, static_cast<WPARAM>(ExitCode), 0); }

bool PeekMessage(TMsg& Msg, HWND Wnd, UINT MsgMin, UINT MsgMax, UINT RemoveMsg) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.Lock);
    Queue& q = r.QueueOf(GetCurrentThreadId());
    // Reset under the same lock as the scan, so a later post sets the event again. A message that
    // stays in the queue, unmatched or only peeked at, does not wake the next wait by itself.
    q.NewInput.ResetEvent();
    for (auto it = q.Messages.begin(); it != q.Messages.end(); ++it) {
        if (!Matches(*it, Wnd, MsgMin, MsgMax)) continue;
        Msg = *it;
        if (RemoveMsg & PM_REMOVE) q.Messages.erase(it);
        return true;
    }
    return false;
}

bool GetMessage(TMsg& Msg, HWND Wnd, UINT MsgMin, UINT MsgMax) {
    Queue* q;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> g(r.Lock);
        q = &r.QueueOf(GetCurrentThreadId());
    }
    // Queues live as long as the process, so q stays valid outside the lock.
    for (;;) {
        if (PeekMessage(Msg, Wnd, MsgMin, MsgMax, PM_REMOVE)) return Msg.message != WM_QUIT;
        // A post that lands between the failed look and this wait leaves the event set, so the
        // wait returns at once. A message that does not match only causes another round.
        WaitForSingleObject(q->NewInput, INFINITE);
    }
}

LRESULT DispatchMessage(const TMsg& Msg) {
    if (!Msg.hwnd) return 0;
    std::shared_ptr<Window> w;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Windows.find(Msg.hwnd);
        if (it == r.Windows.end()) return 0;
        w = it->second;
    }
    TMessage m{Msg.message, Msg.wParam, Msg.lParam, 0};
    if (w->Method) w->Method(m);
    return m.Result;
}

namespace {
TEvent& InputEventOfCaller() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.Lock);
    return r.QueueOf(GetCurrentThreadId()).NewInput;
}
}  // namespace

DWORD MsgWaitForInput(DWORD TimeoutMs) { return WaitForSingleObject(InputEventOfCaller(), TimeoutMs); }

DWORD MsgWaitForMultipleObjects(const TEvent* const* Events, std::size_t Count, DWORD TimeoutMs) {
    // One slot is reserved for the input event, hence >= rather than >. A null Events is accepted
    // when Count is 0.
    if (Count >= MAXIMUM_WAIT_OBJECTS || (Count && !Events)) return WAIT_FAILED;
    const TEvent* list[MAXIMUM_WAIT_OBJECTS];
    for (std::size_t i = 0; i < Count; ++i) {
        if (!Events[i]) return WAIT_FAILED;
        list[i] = Events[i];
    }
    // Placed last so the caller's events keep their own indices: with two events, input is
    // reported as WAIT_OBJECT_0 + 2.
    list[Count] = &InputEventOfCaller();
    return WaitForMultipleObjects(list, Count + 1, false, TimeoutMs);
}
