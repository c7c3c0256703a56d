#include "platform/kernel/Events.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// One lock and one condition for all events: a wait on several events then
// needs no per-event waiter lists. Events are set rarely enough (device
// acknowledgements, thread start and stop) that waking every waiter is cheap.
namespace {
struct WaitState {
    std::mutex Lock;
    std::condition_variable Changed;
};
WaitState& State() {
    static WaitState* s = new WaitState;  // usable during static destruction
    return *s;
}
}  // namespace

TEvent::TEvent(bool ManualReset, bool InitialState) : FManualReset(ManualReset), FState(InitialState) {}

void TEvent::SetEvent() {
    WaitState& s = State();
    {
        std::lock_guard<std::mutex> g(s.Lock);
        FState = true;
    }
    s.Changed.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(State().Lock);
    FState = false;
}

bool TEvent::IsSignaled() const {
    std::lock_guard<std::mutex> g(State().Lock);
    return FState;
}

DWORD WaitForSingleObject(TEvent& Event, DWORD TimeoutMs) {
    const TEvent* list[1] = {&Event};
    return WaitForMultipleObjects(list, 1, false, TimeoutMs);
}

DWORD WaitForMultipleObjects(std::initializer_list<TEvent*> Events, bool WaitAll, DWORD TimeoutMs) {
    return WaitForMultipleObjects(Events.begin(), Events.size(), WaitAll, TimeoutMs);
}

DWORD WaitForMultipleObjects(const TEvent* const* Events, std::size_t Count, bool WaitAll, DWORD TimeoutMs) {
    if (!Events || Count == 0 || Count > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    for (std::size_t i = 0; i < Count; ++i)
        if (!Events[i]) return WAIT_FAILED;

    // Returns the result when the wait is satisfied (and consumes), or WAIT_TIMEOUT.
    auto take = [&]() -> DWORD {
        if (WaitAll) {
            for (std::size_t i = 0; i < Count; ++i)
                if (!Events[i]->FState) return WAIT_TIMEOUT;
            for (std::size_t i = 0; i < Count; ++i)
                if (!Events[i]->FManualReset) const_cast<TEvent*>(Events[i])->FState = false;
            return WAIT_OBJECT_0;
        }
        for (std::size_t i = 0; i < Count; ++i)
            if (Events[i]->FState) {
                if (!Events[i]->FManualReset) const_cast<TEvent*>(Events[i])->FState = false;
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            }
        return WAIT_TIMEOUT;
    };

    WaitState& s = State();
    std::unique_lock<std::mutex> g(s.Lock);
    DWORD r = take();
    if (r != WAIT_TIMEOUT || TimeoutMs == 0) return r;
    if (TimeoutMs == INFINITE) {
        for (;;) {
            s.Changed.wait(g);
            if ((r = take()) != WAIT_TIMEOUT) return r;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        bool timedOut = s.Changed.wait_until(g, deadline) == std::cv_status::timeout;
        if ((r = take()) != WAIT_TIMEOUT) return r;
        if (timedOut) return WAIT_TIMEOUT;
    }
}
