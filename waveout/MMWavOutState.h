// The wave-out's playback phase, its table of moves, the requests a running
// handler or a finishing stop defers, and the counters of its buffer ring.
//
// The published state set (dsClosed, dsOpen, dsPlaying, dsPaused) says what
// a caller sees; the phase says what the ring is doing, and so what a
// completion that comes in means:
//
//   Idle      nothing queued: closed, or open and not started (again).
//   Priming   Start or Reset fills the ring while the device is paused.
//   Playing   buffers queued; each completion hands its buffer on and
//             refills it from the source.
//   Draining  the source has ended: the queued buffers play out; the
//             completion that leaves the queue empty asks for the stop.
//   Stopping  a stop is under way (asked for by a caller, or posted by the
//             completion handler at the end of the data): completions are
//             counted back and dropped, nothing is queued.
//   Closing   Close is under way, with the stop it makes; like Stopping for
//             completions, and the position reads 0.
//
// The moves (PhaseMoveAllowed; every move goes through the component's
// MovePhase, which asserts it in debug builds):
//
//   Idle               → Priming    Start
//   Playing, Draining  → Priming    Reset
//   Closing            → Priming    Start from OnStop inside Close; a close
//                                   the device refused while Start primed
//   Priming            → Playing    the ring is full and the source has more
//   Priming, Playing   → Draining   the source ended (within the ring, at a refill)
//   any but Closing    → Stopping   a Stop, or the end of the data (Idle:
//                                   a device paused before it was started)
//   any                → Closing    Close, or a failure on the notification thread
//   any                → Idle       the stop has finished, the device has
//                                   closed (or refused to), a new Open
//
// Only Playing and Draining hand completions to the handler. The control
// thread (the owner's, which is the hidden window's) moves between the
// phases; the completion handler's thread moves Playing to Draining (the
// source ended at a refill) and either of them to Stopping (end of data).
#pragma once

#include <atomic>
#include <cstdint>

enum class TWaveOutPhase : std::uint8_t { Idle, Priming, Playing, Draining, Stopping, Closing };

// A set of phases, one bit per phase.
using TWaveOutPhases = std::uint8_t;

constexpr TWaveOutPhases PhaseSet(TWaveOutPhase P) {
    return static_cast<TWaveOutPhases>(1u << static_cast<unsigned>(P));
}

template <class... P>
constexpr TWaveOutPhases PhaseSet(TWaveOutPhase First, P... Rest) {
    return static_cast<TWaveOutPhases>(PhaseSet(First) | PhaseSet(Rest...));
}

constexpr TWaveOutPhases AnyPhase = 0x3F;

constexpr bool PhaseIn(TWaveOutPhase P, TWaveOutPhases Set) { return (PhaseSet(P) & Set) != 0; }

// A stop (a caller's, or the end of the data) moves to Stopping from these:
// a close under way includes the stop and stays Closing.
constexpr TWaveOutPhases StopFrom = AnyPhase & ~PhaseSet(TWaveOutPhase::Closing);

// The table above; staying in a phase is always allowed.
constexpr bool PhaseMoveAllowed(TWaveOutPhase From, TWaveOutPhase To) {
    using P = TWaveOutPhase;
    if (From == To) return true;
    switch (To) {
        case P::Idle:
        case P::Closing:
            return true;
        case P::Priming:
            return PhaseIn(From, PhaseSet(P::Idle, P::Playing, P::Draining, P::Closing));
        case P::Playing:
            return From == P::Priming;
        case P::Draining:
            return PhaseIn(From, PhaseSet(P::Priming, P::Playing));
        case P::Stopping:
            return From != P::Closing;
    }
    return false;
}

// What a running completion handler or a finishing stop leaves to its end;
// one request at a time, the later replacing the earlier (a Close includes
// the stop that was deferred before it).
enum class TWaveOutRequest : std::uint8_t {
    None,
    // A stop asked for while a handler ran: the handler's end posts it again.
    Stop,
    // A close asked for while that stop was deferred, or while a stop
    // finishes: the stop's end closes.
    Close,
    // A start asked for while a stop finishes: the stop's end starts.
    Start,
};

// The ring's counters and the pending request; each field says which
// thread writes it.
struct TWaveOutRingCounters {
    // Buffers written to the device and not yet counted back. Raised where a
    // buffer is queued (the control thread while priming, the handler's
    // thread at a refill); lowered where a completion is counted: the device
    // thread on the direct-callback path, the window's thread on the window
    // path. Zeroed by the control thread when nothing can be queued.
    std::atomic<std::int32_t> Queued{0};
    // Direct-callback path only: completions the device callback posted on
    // that no handler has taken or dropped yet (the end of the data waits for
    // them too). Raised by the device thread, lowered by the thread that
    // takes the message (the window's or the notification thread).
    std::atomic<std::int32_t> Posted{0};
    // Completion handlers running, nested through a handler's own calls.
    // The handler's thread.
    std::atomic<std::int32_t> HandlerDepth{0};
    // The buffers a device reset returned are being counted back: their
    // completions are dropped until Queued reaches 0. Set by the control
    // thread at the reset; cleared by the thread that counts the last one,
    // or by the control thread (Restart, Start, a finished Reset).
    std::atomic<bool> Flushing{false};
    // The request deferred to the end of the handler or of the stop. Set by
    // the thread that asked (control or handler thread), taken by the
    // control thread when the stop finishes.
    std::atomic<TWaveOutRequest> Pending{TWaveOutRequest::None};
    // The stop waits for the buffers the reset returned, handling the
    // window's messages, and releases the ring: a Start or Close made
    // meanwhile (by a message its wait handles) is deferred to its end. Set
    // only on the window path, by the window's thread.
    std::atomic<bool> StopFinishing{false};
    // Counts every priming (Start, Reset) and release (the end of a stop) of
    // the ring: a handler whose buffer a call made from its events took back
    // leaves it alone. Control thread; read by the handler's.
    std::atomic<std::uint32_t> Epoch{0};
    // Counts the Starts: the stop request the end of the data posts carries
    // it, and one left over from an earlier play is dropped. Control thread;
    // read by the handler's.
    std::atomic<std::uint32_t> Session{0};
    // Reset is under way: a Reset from a handler its waits run does nothing.
    // Control thread.
    bool ResetRunning = false;
};
