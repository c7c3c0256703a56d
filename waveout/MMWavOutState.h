// The wave-out's playback phase and the counters of its buffer ring.
//
// The published state set (dsClosed, dsOpen, dsPlaying, dsPaused) says what
// a caller sees; the phase says what the ring is doing, and so what a
// completion that comes in means:
//
//   Idle ──Start──▶ Priming ──ring filled──▶ Playing ──source ended──▶ Draining
//     ▲                │ (source ended                │                    │
//     │                │  within the ring) ───────────┼──────────▶ Draining│
//     │                                               ▼                    ▼
//     └──────── stop finished ◀──────────────── Stopping ◀── last buffer played
//   any ──Close──▶ Closing ──device closed──▶ Idle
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
// Only Playing and Draining hand completions to the handler. The control
// thread (the owner's, which is the hidden window's) moves between the
// phases; the completion handler's thread moves Playing to Draining (the
// source ended at a refill) and either of them to Stopping (end of data).
#pragma once

#include <atomic>
#include <cstdint>

enum class TWaveOutPhase : std::uint8_t { Idle, Priming, Playing, Draining, Stopping, Closing };

// The ring's counters and the requests a running handler defers; each field
// says which thread writes it.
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
    // A stop asked for while a handler ran: the handler's end posts it again.
    // Set by the thread that asked (control or handler thread), cleared by
    // the control thread when the stop finishes.
    std::atomic<bool> StopDeferred{false};
    // A close asked for while that stop was deferred: the stop's end closes.
    // Control thread.
    bool CloseDeferred = false;
    // Reset is under way: a Reset from a handler its waits run does nothing.
    // Control thread.
    bool ResetRunning = false;
};
