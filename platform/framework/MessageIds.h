// The program's private window messages, one table so that no two share an
// id. Each goes to one hidden window of its own; the ids are still kept
// apart, so a message that reaches the wrong window is never taken for
// another. The system's notifications (MM_WOM_OPEN, MM_WOM_DONE, ...,
// platform/mmsys/MMSystem.h) lie below WM_USER and are not listed here.
#pragma once

#include "platform/framework/Messages.h"

// The wave-out's own window: the completion that found the ring empty asks
// for the stop (waveout/).
constexpr UINT MM_WOM_STOP = WM_APP + 0;
// The main form's window: close the form (app/main).
constexpr UINT WM_CLOSE_REQUEST = WM_APP + 1;
// The signal watch's window: a termination signal came (app/Brisko).
constexpr UINT WM_SIGNAL = WM_APP + 2;
// The play session's window: play the next run of files (app/PlaySession).
constexpr UINT WM_NEXT_RUN = WM_APP + 3;
// The play control's window: a key or bus request is queued (app/PlayControl).
constexpr UINT WM_CONTROL = WM_APP + 4;
// The first id after the table.
constexpr UINT WM_PRIVATE_END = WM_APP + 5;

static_assert(MM_WOM_STOP < WM_CLOSE_REQUEST && WM_CLOSE_REQUEST < WM_SIGNAL && WM_SIGNAL < WM_NEXT_RUN &&
                  WM_NEXT_RUN < WM_CONTROL && WM_CONTROL < WM_PRIVATE_END,
              "private message ids must be distinct");
