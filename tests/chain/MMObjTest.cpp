/*
 * Covers the numbered message texts, the two-way mapping between device id names and numbers, the
 * Windows version flags, and how TMMObject notifies and assigns. The name mapping is checked
 * directly and again through a component description, where the DeviceID property is tied to the
 * same name table. The version flags are shared globals that MMObjInitialize recomputes from the
 * current version information, so their test sets a version, initializes again, and clears the
 * override before it ends.
 */
#include "chain/MMObj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/framework/NamedInts.h"
#include "platform/framework/Reader.h"
#include "platform/kernel/Version.h"

TEST(LoadMessage, GivesNumberedTexts) {
    EXPECT_EQ(LoadMessage(61), "Invalid DeviceID");
    EXPECT_EQ(LoadMessage(62), "Invalid WaveFormat");
    EXPECT_EQ(LoadMessage(70), "The actual device can't play this format") << "one apostrophe";
    // 61 + 65536 is 65597, whose low 16 bits are 61 again, so the same text is found.
    EXPECT_EQ(LoadMessage(61 + 65536), "Invalid DeviceID") << "N is taken as 16-bit unsigned";
    // A number without a text gives an empty string, not an error; -1 becomes 65535 in 16 bits and
    // is one of these.
    EXPECT_EQ(LoadMessage(1), "");
    EXPECT_EQ(LoadMessage(-1), "");
}

TEST(DeviceIdNames, ReadWithoutRegardToCaseAndWriteBack) {
    std::int64_t v = 0;
    ASSERT_TRUE(IdentToInt(TMMDeviceIdTypeName, "mapperid", v));
    EXPECT_EQ(v, -1);
    ASSERT_TRUE(IdentToInt(TMMDeviceIdTypeName, "BADDEVICEID", v));
    EXPECT_EQ(v, -2);
    std::string name;
    ASSERT_TRUE(IntToIdent(TMMDeviceIdTypeName, -1, name));
    EXPECT_EQ(name, "MapperId");
    ASSERT_TRUE(IntToIdent(TMMDeviceIdTypeName, -2, name));
    EXPECT_EQ(name, "badDeviceId");
    EXPECT_FALSE(IntToIdent(TMMDeviceIdTypeName, 3, name)) << "other numbers are stored as numbers";
}

namespace {
class TDevice : public TMMNonVisualComponent {
    BRISKO_CLASS_INFO
public:
    explicit TDevice(TComponent* AOwner) : TMMNonVisualComponent(AOwner) {}
    TMMDeviceId DeviceID() const { return FDeviceID; }
    void SetDeviceID(TMMDeviceId V) { FDeviceID = V; }

private:
    TMMDeviceId FDeviceID = 0;
};
// Passing TMMDeviceIdTypeName with the property is what lets a description hold MapperId in place
// of -1; the factory at the end creates the component for the reader.
const TClassInfo& TDevice::StaticClass() {
    static const TClassInfo info{
        "TDevice",
        &TMMNonVisualComponent::StaticClass(),
        {IntegerProp("DeviceID", &TDevice::DeviceID, &TDevice::SetDeviceID, TMMDeviceIdTypeName)},
        [](TComponent* Owner) -> TComponent* { return new TDevice(Owner); }};
    return info;
}
}  // namespace

TEST(DeviceIdNames, AStoredDescriptionLoadsMapperIdAsMinusOne) {
    // Registration has to come before the read, because the description names TDevice only as
    // text.
    RegisterClass(TDevice::StaticClass());
    TMMComponent root(nullptr);
    ReadComponentText(root,
                      "object Root: TMMComponent\n"
                      "  object A: TDevice\n    DeviceID = MAPPERID\n  end\n"
                      "  object B: TDevice\n    DeviceID = badDeviceId\n  end\n"
                      "  object C: TDevice\n    DeviceID = 3\n  end\n"
                      "end\n");
    auto id = [&](const char* n) { return static_cast<TDevice*>(root.FindComponent(n))->DeviceID(); };
    EXPECT_EQ(id("A"), MapperId);
    EXPECT_EQ(id("B"), badDeviceId);
    EXPECT_EQ(id("C"), 3);
}

TEST(SystemFlags, FollowTheVersionInformation) {
    // Minor version 90 sets no flag, so Win98 is not simply anything from 4.10 up, while NT 4
    // counts with minor 0 as well as 1.
    struct Case {
        DWORD platform, major, minor;
        bool win95, win98, nt4;
    } cases[] = {
        {VER_PLATFORM_LINUX, 6, 1, false, false, false},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, true, false, false},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, false, true, false},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, false, false, false},
        {VER_PLATFORM_WIN32_NT, 4, 0, false, false, true},
        {VER_PLATFORM_WIN32_NT, 4, 1, false, false, true},
        {VER_PLATFORM_WIN32_NT, 5, 0, false, false, false},
    };
    EXPECT_FALSE(IsWin95 || IsWin98 || IsWinNT4) << "all false on Linux from start-up on";
    for (const Case& c : cases) {
        TOSVersionInfo v;
        v.dwPlatformId = c.platform;
        v.dwMajorVersion = c.major;
        v.dwMinorVersion = c.minor;
        SetVersionInfoForTesting(v);
        MMObjInitialize();
        EXPECT_EQ(IsWin95, c.win95) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(IsWin98, c.win98) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(IsWinNT4, c.nt4) << c.platform << " " << c.major << "." << c.minor;
    }
    // The flags outlive this test, so the override is removed and they are computed afresh.
    SetVersionInfoForTesting(std::nullopt);
    MMObjInitialize();
    EXPECT_FALSE(IsWin95 || IsWin98 || IsWinNT4);
}

TEST(TMMObject, ChangedRaisesOnChangeWithTheObjectAsSender) {
    TMMObject o;
    o.Changed();  // unassigned: nothing
    std::vector<TObject*> senders;
    o.OnChange = [&](TObject* s) { senders.push_back(s); };
    o.Changed();
    // Comparing the whole list also proves that the handler ran exactly once.
    EXPECT_EQ(senders, (std::vector<TObject*>{&o}));
}

TEST(TMMObject, AssignOfAnUnrelatedObjectRaisesTheConversionError) {
    TMMObject a, b;
    EXPECT_THROW(a.Assign(&b), EConvertError);
    EXPECT_THROW(a.Assign(nullptr), EConvertError);
}
