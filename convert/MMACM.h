// Run-time binding of the codec manager library. Every call into the codec
// manager goes through the entries below; no other module loads the library.
//
// States after start-up (unchanged until shutdown):
//   missing  - library or its acmGetVersion not found: ACMPresent false, all entries null
//   too old  - version below 2.00: ACMPresent true, only acmGetVersion set
//   usable   - version 2.00 or later: ACMPresent true, every entry that was found set
#pragma once

#include "platform/acm/MSAcm.h"
#include "platform/kernel/Library.h"

// Handle of the loaded library; null when none is loaded.
extern HMODULE ACMHandle;
// True once the library is loaded and its acmGetVersion was found (stays true
// when the version proves too old).
extern bool ACMPresent;

// The 29 entries, named like the operations, in look-up order. Null when not found.
extern TacmGetVersion acmGetVersion;
extern TacmMetrics acmMetrics;
extern TacmDriverEnum acmDriverEnum;
extern TacmDriverDetailsA acmDriverDetailsA;
extern TacmDriverAddA acmDriverAddA;
extern TacmDriverRemove acmDriverRemove;
extern TacmDriverOpen acmDriverOpen;
extern TacmDriverClose acmDriverClose;
extern TacmDriverMessage acmDriverMessage;
extern TacmDriverID acmDriverID;
extern TacmDriverPriority acmDriverPriority;
extern TacmFormatTagDetailsA acmFormatTagDetailsA;
extern TacmFormatTagEnumA acmFormatTagEnumA;
extern TacmFormatChooseA acmFormatChooseA;
extern TacmFormatDetailsA acmFormatDetailsA;
extern TacmFormatEnumA acmFormatEnumA;
extern TacmFormatSuggest acmFormatSuggest;
extern TacmFilterTagDetailsA acmFilterTagDetailsA;
extern TacmFilterTagEnumA acmFilterTagEnumA;
extern TacmFilterChooseA acmFilterChooseA;
extern TacmFilterDetailsA acmFilterDetailsA;
extern TacmFilterEnumA acmFilterEnumA;
extern TacmStreamOpen acmStreamOpen;
extern TacmStreamClose acmStreamClose;
extern TacmStreamSize acmStreamSize;
extern TacmStreamConvert acmStreamConvert;
extern TacmStreamReset acmStreamReset;
extern TacmStreamPrepareHeader acmStreamPrepareHeader;
extern TacmStreamUnprepareHeader acmStreamUnprepareHeader;

// The availability rule, evaluated afresh at every call (acmGetVersion is
// called each time): true when ACMPresent, the high word of acmGetVersion() is
// at least 0x0200, and all eight operations the converters call are present
// (acmGetVersion, acmFormatSuggest, acmStreamOpen, acmStreamSize,
// acmStreamPrepareHeader, acmStreamConvert, acmStreamUnprepareHeader,
// acmStreamClose). Consumers test it before using any other entry.
bool ACMUsable();

// Start-up: loads the library by its fixed name (ACMLibraryName), looked for
// next to the executable first, then on the library path, and fills the
// entries. Runs once, before any component exists; silent when the library is
// missing or too old.
void MMACMInitialize();
// Shutdown: releases the library. The state is left as it is.
void MMACMFinalize();

// The start-up load from a given library name or path, starting from the
// initial state (no library, ACMPresent false, every entry null). For tests.
void MMACMLoadFrom(const char* LibraryName);
