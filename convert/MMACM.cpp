/*
 * Binds the codec manager library at run time and keeps the outcome in global function pointers.
 * MMACMLoadFrom does the work for MMACMInitialize: it releases what an earlier load still holds,
 * clears every global, loads the library, and looks up acmGetVersion before anything else, because
 * the version decides whether the other entries are looked up at all. HandleHeld, not ACMHandle,
 * records whether there is a reference to release. ACMUsable reads the same globals, so callers
 * need the load to have run first.
 */
#include "convert/MMACM.h"

#include <cerrno>

// These initial values equal what ClearState sets, so ACMUsable answers false before the first
// load too.
HMODULE ACMHandle = nullptr;
bool ACMPresent = false;

TacmGetVersion acmGetVersion = nullptr;
TacmMetrics acmMetrics = nullptr;
TacmDriverEnum acmDriverEnum = nullptr;
TacmDriverDetailsA acmDriverDetailsA = nullptr;
TacmDriverAddA acmDriverAddA = nullptr;
TacmDriverRemove acmDriverRemove = nullptr;
TacmDriverOpen acmDriverOpen = nullptr;
TacmDriverClose acmDriverClose = nullptr;
TacmDriverMessage acmDriverMessage = nullptr;
TacmDriverID acmDriverID = nullptr;
TacmDriverPriority acmDriverPriority = nullptr;
TacmFormatTagDetailsA acmFormatTagDetailsA = nullptr;
TacmFormatTagEnumA acmFormatTagEnumA = nullptr;
TacmFormatChooseA acmFormatChooseA = nullptr;
TacmFormatDetailsA acmFormatDetailsA = nullptr;
TacmFormatEnumA acmFormatEnumA = nullptr;
TacmFormatSuggest acmFormatSuggest = nullptr;
TacmFilterTagDetailsA acmFilterTagDetailsA = nullptr;
TacmFilterTagEnumA acmFilterTagEnumA = nullptr;
TacmFilterChooseA acmFilterChooseA = nullptr;
TacmFilterDetailsA acmFilterDetailsA = nullptr;
TacmFilterEnumA acmFilterEnumA = nullptr;
TacmStreamOpen acmStreamOpen = nullptr;
TacmStreamClose acmStreamClose = nullptr;
TacmStreamSize acmStreamSize = nullptr;
TacmStreamConvert acmStreamConvert = nullptr;
TacmStreamReset acmStreamReset = nullptr;
TacmStreamPrepareHeader acmStreamPrepareHeader = nullptr;
TacmStreamUnprepareHeader acmStreamUnprepareHeader = nullptr;

namespace {

template <class F>
void Lookup(F& Entry, const char* Name) {
    // A name the library does not export gives null and the look-up goes on, so entries can be
    // missing one by one. The cast takes its type from Entry; nothing checks it against the
    // exported function.
    Entry = reinterpret_cast<F>(GetProcAddress(ACMHandle, Name));
}

// Entries 2 to 29, in look-up order.
void LookupOthers() {
    Lookup(acmMetrics, "acmMetrics");
    Lookup(acmDriverEnum, "acmDriverEnum");
    Lookup(acmDriverDetailsA, "acmDriverDetailsA");
    Lookup(acmDriverAddA, "acmDriverAddA");
    Lookup(acmDriverRemove, "acmDriverRemove");
    Lookup(acmDriverOpen, "acmDriverOpen");
    Lookup(acmDriverClose, "acmDriverClose");
    Lookup(acmDriverMessage, "acmDriverMessage");
    Lookup(acmDriverID, "acmDriverID");
    Lookup(acmDriverPriority, "acmDriverPriority");
    Lookup(acmFormatTagDetailsA, "acmFormatTagDetailsA");
    Lookup(acmFormatTagEnumA, "acmFormatTagEnumA");
    Lookup(acmFormatChooseA, "acmFormatChooseA");
    Lookup(acmFormatDetailsA, "acmFormatDetailsA");
    Lookup(acmFormatEnumA, "acmFormatEnumA");
    Lookup(acmFormatSuggest, "acmFormatSuggest");
    Lookup(acmFilterTagDetailsA, "acmFilterTagDetailsA");
    Lookup(acmFilterTagEnumA, "acmFilterTagEnumA");
    Lookup(acmFilterChooseA, "acmFilterChooseA");
    Lookup(acmFilterDetailsA, "acmFilterDetailsA");
    Lookup(acmFilterEnumA, "acmFilterEnumA");
    Lookup(acmStreamOpen, "acmStreamOpen");
    Lookup(acmStreamClose, "acmStreamClose");
    Lookup(acmStreamSize, "acmStreamSize");
    Lookup(acmStreamConvert, "acmStreamConvert");
    Lookup(acmStreamReset, "acmStreamReset");
    Lookup(acmStreamPrepareHeader, "acmStreamPrepareHeader");
    Lookup(acmStreamUnprepareHeader, "acmStreamUnprepareHeader");
}

// The initial state: no library, nothing found.
void ClearState() {
    // The handle is overwritten, not released, so the caller has to free a held library
    // beforehand.
    ACMHandle = nullptr;
    ACMPresent = false;
    acmGetVersion = nullptr;
    acmMetrics = nullptr;
    acmDriverEnum = nullptr;
    acmDriverDetailsA = nullptr;
    acmDriverAddA = nullptr;
    acmDriverRemove = nullptr;
    acmDriverOpen = nullptr;
    acmDriverClose = nullptr;
    acmDriverMessage = nullptr;
    acmDriverID = nullptr;
    acmDriverPriority = nullptr;
    acmFormatTagDetailsA = nullptr;
    acmFormatTagEnumA = nullptr;
    acmFormatChooseA = nullptr;
    acmFormatDetailsA = nullptr;
    acmFormatEnumA = nullptr;
    acmFormatSuggest = nullptr;
    acmFilterTagDetailsA = nullptr;
    acmFilterTagEnumA = nullptr;
    acmFilterChooseA = nullptr;
    acmFilterDetailsA = nullptr;
    acmFilterEnumA = nullptr;
    acmStreamOpen = nullptr;
    acmStreamClose = nullptr;
    acmStreamSize = nullptr;
    acmStreamConvert = nullptr;
    acmStreamReset = nullptr;
    acmStreamPrepareHeader = nullptr;
    acmStreamUnprepareHeader = nullptr;
}

// True while this module holds the reference ACMHandle stands for (shutdown
// releases it but leaves ACMHandle as it is).
bool HandleHeld = false;

// Compared with the high word of the version: 0x04000000 gives 0x0400 and passes, 0x01FF0000 gives
// 0x01FF and fails.
constexpr DWORD MinVersion = 0x0200;

// Needs acmGetVersion to be set; both callers test it first.
DWORD VersionWord() { return acmGetVersion() >> 16; }

}  // namespace

bool ACMUsable() {
    // The version is asked first, every time; the entry check follows.
    if (!ACMPresent || !acmGetVersion || VersionWord() < MinVersion) return false;
    return acmFormatSuggest && acmStreamOpen && acmStreamSize && acmStreamPrepareHeader && acmStreamConvert &&
           acmStreamUnprepareHeader && acmStreamClose;
}

void MMACMLoadFrom(const char* LibraryName) {
    // Tests HandleHeld because ACMHandle stays non-null after MMACMFinalize; freeing by the handle
    // would release the same reference twice.
    if (HandleHeld) FreeLibrary(ACMHandle);
    HandleHeld = false;
    ClearState();
    // A failed load leaves the loader's error text behind; the caller's error
    // state stays as it was.
    const int SavedErrno = errno;
    // A null name takes the same path as a failed load and ends in the cleared state.
    ACMHandle = LibraryName ? LoadLibrary(LibraryName) : nullptr;
    errno = SavedErrno;
    if (!ACMHandle) return;
    Lookup(acmGetVersion, "acmGetVersion");
    if (!acmGetVersion) {
        // HandleHeld is not set yet, so neither a later load nor MMACMFinalize would release this
        // reference; it has to be done here.
        FreeLibrary(ACMHandle);
        ACMHandle = nullptr;
        return;
    }
    // Set before the version test, so that a library that is too old is still released at
    // shutdown.
    HandleHeld = true;
    ACMPresent = true;
    if (VersionWord() < MinVersion) return;
    LookupOthers();
}

void MMACMInitialize() { MMACMLoadFrom(ACMLibraryName); }

// A second call does nothing, as HandleHeld is already false.
void MMACMFinalize() {
    if (HandleHeld) FreeLibrary(ACMHandle);
    HandleHeld = false;
}
