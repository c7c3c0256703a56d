// Message queues and utility windows.
//
// Every thread that allocates a window or reads messages has one queue.
// PostMessage and PostThreadMessage may be called from any thread; a window
// procedure always runs on the thread that allocated the window, when that
// thread dispatches the message. Messages to a window that was deallocated
// before dispatch are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/kernel/Events.h"
#include "platform/mmsys/MMSystem.h"

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

struct TMsg {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

using TWndMethod = std::function<void(TMessage& Message)>;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// A window whose procedure runs on the calling thread. Its class name is
// "TPUtilWindow" unless one is given.
HWND AllocateHWnd(TWndMethod Method);
HWND AllocateHWnd(TWndMethod Method, const std::string& ClassName);
// The oldest live window of that class name (compared without regard to case), or null.
HWND FindWindow(const std::string& ClassName);
void DeallocateHWnd(HWND Wnd);
bool IsWindow(HWND Wnd);

// Appends to the queue of the window's thread; false when Wnd is unknown.
bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// A message without a window, for the queue of the thread ThreadId.
bool PostThreadMessage(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam);
// Runs the window procedure now when called on the window's thread; otherwise
// posts and returns 0.
LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
void PostQuitMessage(int ExitCode);

// Looks at the calling thread's queue for the oldest message that matches the
// window (null: any) and the range [MsgMin, MsgMax] (both 0: any message);
// removes it with PM_REMOVE.
bool PeekMessage(TMsg& Msg, HWND Wnd, UINT MsgMin, UINT MsgMax, UINT RemoveMsg);
// Waits for a matching message; false when it is WM_QUIT.
bool GetMessage(TMsg& Msg, HWND Wnd, UINT MsgMin, UINT MsgMax);
// Runs the target window's procedure; thread messages are not dispatched.
LRESULT DispatchMessage(const TMsg& Msg);
// Waits until the calling thread's queue receives a message posted after the
// last look at it, or until TimeoutMs pass: WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD MsgWaitForInput(DWORD TimeoutMs);
// Waits for any of the events or for new input as MsgWaitForInput does:
// WAIT_OBJECT_0 + i for event i (an auto-reset event is consumed),
// WAIT_OBJECT_0 + Count for input, WAIT_TIMEOUT, or WAIT_FAILED for a bad list
// (a null entry, or more than MAXIMUM_WAIT_OBJECTS - 1 events).
DWORD MsgWaitForMultipleObjects(const TEvent* const* Events, std::size_t Count, DWORD TimeoutMs);
