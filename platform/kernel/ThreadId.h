// Small, stable numeric ids for threads (never reused within a process).
#pragma once

#include "platform/mmsys/MMSystem.h"

DWORD GetCurrentThreadId();
// The process's id.
DWORD GetCurrentProcessId();
