// Auto-reset and manual-reset events with timed waits on one or several.
//
// An auto-reset event releases one waiter per SetEvent and is reset by the
// wait that sees it; a manual-reset event stays signalled, releasing every
// waiter, until ResetEvent. Any thread may set, reset or wait. An event must
// outlive every wait on it; own one with std::unique_ptr where a handle that
// is "closed" (reset to null) is wanted.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/mmsys/MMSystem.h"

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
// Most handles one WaitForMultipleObjects accepts.
constexpr std::size_t MAXIMUM_WAIT_OBJECTS = 64;

class TEvent {
public:
    TEvent(bool ManualReset, bool InitialState);
    ~TEvent() = default;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // The current state; consumes nothing, not even of an auto-reset event.
    bool IsSignaled() const;
    bool ManualReset() const { return FManualReset; }

private:
    friend DWORD WaitForMultipleObjects(const TEvent* const* Events, std::size_t Count, bool WaitAll, DWORD TimeoutMs);
    bool FManualReset;
    bool FState;  // guarded by the process-wide wait lock
};

// WAIT_OBJECT_0 when the event was (or became) signalled within TimeoutMs
// (INFINITE: no limit; 0: just a test), else WAIT_TIMEOUT.
DWORD WaitForSingleObject(TEvent& Event, DWORD TimeoutMs);

// Waits for any (WaitAll false) or all of the events. Any: WAIT_OBJECT_0 + the
// index of the first signalled event in the list, and only that one is
// consumed. All: WAIT_OBJECT_0 once every event is signalled at the same time,
// and all of them are consumed together. WAIT_TIMEOUT when TimeoutMs passed;
// WAIT_FAILED for no events, more than MAXIMUM_WAIT_OBJECTS or a null entry.
DWORD WaitForMultipleObjects(const TEvent* const* Events, std::size_t Count, bool WaitAll, DWORD TimeoutMs);
DWORD WaitForMultipleObjects(std::initializer_list<TEvent*> Events, bool WaitAll, DWORD TimeoutMs);
