// The platform's own words for why a service call failed, carried with the
// call: a back end notes them on the thread that runs the failing step
// (WaveNoteError, WaveBackend.h), the service call in progress on that
// thread takes them, and only a call that fails keeps them, for its caller
// alone (WaveOutLastErrorDetail). Notes made on a device thread travel with
// the command that made them, or stay with the device as the reason it was
// lost.
#pragma once

#include <string>

#include "platform/mmsys/MMSystem.h"

// The notes of this thread since the last take, taken (none are left).
std::string WaveTakeNotes();

// One public service call on this thread: starts with no notes; Done keeps
// them as the thread's latest failure when Result is not MMSYSERR_NOERROR
// (a failure without notes has an empty detail) and leaves the latest
// failure as it was when the call succeeded.
class TWaveCallScope {
public:
    TWaveCallScope();
    ~TWaveCallScope();
    TWaveCallScope(const TWaveCallScope&) = delete;
    TWaveCallScope& operator=(const TWaveCallScope&) = delete;

    MMRESULT Done(MMRESULT Result) noexcept;

private:
    bool FOuter;  // nested scopes (a service call made by another) leave the work to the outer one
};
