// Roots of the multimedia classes, device-id names, system flags and the
// numbered message texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/Classes.h"
#include "platform/framework/SysUtils.h"

// A plain (non-component) object that reports its changes.
class TMMObject : public TPersistent {
    BRISKO_CLASS_INFO
public:
    TNotifyEvent OnChange;
    virtual void Changed();
};

class TMMComponent : public TComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMComponent(TComponent* AOwner) : TComponent(AOwner) {}
};

class TMMNonVisualComponent : public TMMComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMNonVisualComponent(TComponent* AOwner) : TMMComponent(AOwner) {}
};

using TMMDeviceId = std::int32_t;
constexpr TMMDeviceId MapperId = -1;
constexpr TMMDeviceId badDeviceId = -2;
// Unit of positions and lengths seen from outside the wave object and the wave-out.
enum TMMTimeFormats { tfMillisecond, tfByte, tfSample };
// Channel mode: a wave reports mStereo for two channels, else mMono; a
// converter forcing the channels makes Mode + 1.
enum TMMMode : std::uint8_t { mMono = 0, mStereo = 1 };

// The registered integer-name type of device numbers in stored descriptions.
inline constexpr const char* TMMDeviceIdTypeName = "TMMDeviceId";

// Set once at start-up (all false on Linux); tests may set them.
extern bool IsWin95;
extern bool IsWin98;
extern bool IsWinNT4;

// The text with number 28000 + N (N taken as 16-bit unsigned); empty when absent.
std::string LoadMessage(int N);

// Start-up work: registers the device-id names and sets the system flags from
// the version information. Runs by itself during static initialisation, so
// before the application object is initialised; calling it again is harmless
// (tests do, after changing the version information).
void MMObjInitialize();
