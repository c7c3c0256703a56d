/*
 * Gives the multimedia root classes their class records, looks up numbered message texts and does
 * the module's start-up work. The records and the string table are function-local statics, built
 * on first use, so other modules can ask for them during their own static initialisation.
 * MMObjInitialize runs in that phase too and fills the three system flags; a static initialiser
 * elsewhere that reads the flags may run before it and still see false.
 */
#include "chain/MMObj.h"

#include <cstdint>
#include <map>

#include "platform/framework/NamedInts.h"
#include "platform/kernel/Version.h"

bool IsWin95 = false;
bool IsWin98 = false;
bool IsWinNT4 = false;

const TClassInfo& TMMObject::StaticClass() {
    // The parent's record is fetched while this one is built, so it exists first, whatever order
    // the modules are initialised in.
    static const TClassInfo info{"TMMObject", &TPersistent::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TMMComponent::StaticClass() {
    static const TClassInfo info{"TMMComponent", &TComponent::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TMMNonVisualComponent::StaticClass() {
    static const TClassInfo info{"TMMNonVisualComponent", &TMMComponent::StaticClass(), {}, {}};
    return info;
}

void TMMObject::Changed() {
    if (OnChange) OnChange(this);
}

namespace {
// The program's string table.
const std::map<int, const char*>& StringTable() {
    static const std::map<int, const char*> table{
        {28006, "Unknown"},
        {28060, "Change to property while device was open"},
        {28061, "Invalid DeviceID"},
        {28062, "Invalid WaveFormat"},
        {28064, "Unable to allocate memory for wave header"},
        {28065, "Unable to free header memory"},
        {28070, "The actual device can't play this format"},
        {28080, "Unable to start device"},
        {28081, "Error filling wave buffer"},
        {28086, "Specified error number is out of range (unknown error)"},
        {28088, "Could not create thread"},
        {28089, "Invalid wave format"},
        {28130, "Error reading wave file"},
        {28131, "Can't write to MemoryWave"},
        {28133, "Invalid wave file..."},
        {28137, "Unable to setup file IO buffer"},
        {28138, "Unable to open wave file"},
        {28139, "Unable to create wave file"},
        {28147, "Error seeking file position"},
        {28148, "Wave file size limit reached"},
        {28149, "The stream ended before the end of its data"},
        {28161, "No wave audio playing device found"},
        {28162, "Unable to open device"},
        {28163, "Unable to close device"},
    };
    return table;
}
}  // namespace

std::string LoadMessage(int N) {
    // The cast keeps the low 16 bits: 62 gives 28062, "Invalid WaveFormat", while -1 becomes 65535
    // and gives 93535, which has no entry and yields an empty string.
    int id = 28000 + static_cast<int>(static_cast<std::uint16_t>(N));
    auto it = StringTable().find(id);
    return it == StringTable().end() ? std::string() : std::string(it->second);
}

void MMObjInitialize() {
    RegisterIntegerConsts(TMMDeviceIdTypeName, {{"MapperId", MapperId}, {"badDeviceId", badDeviceId}});
    // On Linux the platform id is none of the two, so all three stay false.
    const TOSVersionInfo v = GetVersionInfo();
    // Windows 95 and 98 share the platform id and major version 4; the minor version, 0 or 10,
    // tells them apart, so at most one of the three flags is set here.
    IsWin95 = v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMajorVersion == 4 && v.dwMinorVersion == 0;
    IsWin98 = v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMajorVersion == 4 && v.dwMinorVersion == 10;
    IsWinNT4 = v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 4;
}

namespace {
// The module's start-up work runs during static initialisation, before main.
[[maybe_unused]] const bool MMObjStarted = (MMObjInitialize(), true);
}  // namespace
