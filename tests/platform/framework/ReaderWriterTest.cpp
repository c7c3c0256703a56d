/*
 * Checks that components can be written as text and read back, and that the parser below them
 * reports bad text with a line number. TStored publishes one property of each kind through its
 * class info, plus a binary block, and the fixture registers its names so the reader can create it
 * from the text. The round trip writes a tree, reads it into a new root and writes that again,
 * expecting equal text. The parser test works on the stored form alone, so its type names need no
 * registration.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/framework/Classes.h"
#include "platform/framework/NamedInts.h"
#include "platform/framework/Parser.h"
#include "platform/framework/Reader.h"
#include "platform/framework/Streams.h"
#include "platform/framework/SysUtils.h"
#include "platform/framework/Writer.h"

namespace {

// A class of its own lets the error test see that the type thrown by a setter survives the trip
// through the reader.
class ERefused : public Exception {
    using Exception::Exception;
};

class TStored : public TComponent {
    BRISKO_CLASS_INFO
public:
    explicit TStored(TComponent* AOwner) : TComponent(AOwner) {}
    std::int32_t Device() const { return FDevice; }
    void SetDevice(std::int32_t V) {
        // One value is refused so that a test can make reading fail in the middle of a component.
        if (V == 666) throw ERefused("refused");
        FDevice = V;
    }
    std::int32_t Mode() const { return FMode; }
    void SetMode(std::int32_t V) { FMode = V; }
    unsigned Flags() const { return FFlags; }
    void SetFlags(unsigned V) { FFlags = V; }
    std::string Text() const { return FText; }
    void SetText(const std::string& V) { FText = V; }
    bool On() const { return FOn; }
    void SetOn(bool V) { FOn = V; }
    TStored* Link() const { return FLink; }
    void SetLink(TStored* V) { FLink = V; }
    // Data is no published property, so it goes through a pair of stream callbacks instead. The
    // last argument is false while Data is empty, which tells the filer that there is nothing to
    // store.
    void DefineProperties(TFiler& Filer) override {
        Filer.DefineBinaryProperty(
            "Data",
            [this](TStream& s) {
                // The stream holds just this block, so its size is the length of the data. The
                // vector must be resized before the read, which fills it in place.
                Data.resize(static_cast<std::size_t>(s.Size()));
                s.ReadBuffer(Data.data(), s.Size());
            },
            [this](TStream& s) { s.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size())); }, !Data.empty());
    }
    std::vector<std::uint8_t> Data;

private:
    std::int32_t FDevice = 0, FMode = 0;
    unsigned FFlags = 0;
    std::string FText;
    bool FOn = false;
    TStored* FLink = nullptr;
};

// Describes the class to the reader and writer: the parent class, the properties with their
// getters and setters, and a function that creates an instance. Enum names are numbered from 0, so
// smThree is 2. Set names stand for bits from the lowest up, so sfA is 1, sfB is 2 and sfC is 4.
// The info is a local static, built on the first call and shared afterwards.
const TClassInfo& TStored::StaticClass() {
    static const TClassInfo info{
        "TStored",
        &TComponent::StaticClass(),
        {
            IntegerProp("Device", &TStored::Device, &TStored::SetDevice, "TStoredDeviceId"),
            EnumProp("Mode", "TStoredMode", {"smOne", "smTwo", "smThree"}, &TStored::Mode, &TStored::SetMode),
            SetProp("Flags", "TStoredFlags", {"sfA", "sfB", "sfC"}, &TStored::Flags, &TStored::SetFlags),
            StringProp("Text", &TStored::Text, &TStored::SetText),
            BooleanProp("On", &TStored::On, &TStored::SetOn),
            ComponentProp("Link", &TStored::Link, &TStored::SetLink),
        },
        [](TComponent* Owner) -> TComponent* { return new TStored(Owner); },
    };
    return info;
}

class ReaderWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The key must match the type name given to IntegerProp for Device, or -1 would not be
        // written as MapperId.
        RegisterIntegerConsts("TStoredDeviceId", {{"MapperId", -1}, {"badDeviceId", -2}});
        // The text names the class only as a string, so it has to be registered before a child
        // object can be created from it.
        RegisterClass(TStored::StaticClass());
    }
};

}  // namespace

TEST_F(ReaderWriterTest, WritesNamesAndReadsTheTextBack) {
    TStored root(nullptr);
    root.SetName("Root");
    root.SetDevice(-1);
    // The child belongs to root through its owner argument, so the test does not delete it.
    auto* a = new TStored(&root);
    a->SetName("A");
    a->SetDevice(3);
    a->SetMode(2);
    // 5 is binary 101, the first and third names of the set, hence [sfA, sfC] in the text.
    a->SetFlags(5);
    a->SetText("it's\r\nfine");
    a->SetOn(true);
    // The link points at the component itself. After reading, it must lead to the new child, not
    // to this one, so the name has to be resolved within the copy.
    a->SetLink(a);
    a->Data = {0x00, 0xFF, 0x10};

    const std::string text = WriteComponentText(root);
    // The root's properties are indented by two spaces and the child's by four. Device is written
    // by name for -1 but as a plain number for 3, which has no registered name.
    EXPECT_NE(text.find("  Device = MapperId\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Device = 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Mode = smThree\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Flags = [sfA, sfC]\n"), std::string::npos) << text;
    // A quote inside the string is doubled, and the carriage return and line feed leave the quotes
    // as #13 and #10.
    EXPECT_NE(text.find("    Text = 'it''s'#13#10'fine'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Link = A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("00FF10"), std::string::npos) << text;

    TStored copy(nullptr);
    ReadComponentText(copy, text);
    EXPECT_EQ(copy.GetName(), "Root");
    EXPECT_EQ(copy.Device(), -1);
    auto* b = dynamic_cast<TStored*>(copy.FindComponent("A"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Device(), 3);
    EXPECT_EQ(b->Mode(), 2);
    EXPECT_EQ(b->Flags(), 5u);
    EXPECT_EQ(b->Text(), "it's\r\nfine");
    EXPECT_TRUE(b->On());
    EXPECT_EQ(b->Link(), b);
    EXPECT_EQ(b->Data, a->Data);
    // Writing the copy again also covers whatever the checks above did not compare.
    EXPECT_EQ(WriteComponentText(copy), text);
}

TEST_F(ReaderWriterTest, AWriterErrorCarriesTheContextAndKeepsItsClass) {
    TStored root(nullptr);
    try {
        ReadComponentText(root,
                          "object X: TStored\n  object P: TStored\n    Mode = smTwo\n    Device = 666\n  end\nend");
        ADD_FAILURE() << "the writer's error was lost";
    } catch (const ERefused& e) {
        // The prefix names the component and property being read when the setter threw. Catching
        // ERefused shows that the message was extended without changing the class of the
        // exception.
        EXPECT_EQ(e.Message(), "Error reading P.Device: refused");
    }
    EXPECT_EQ(root.ComponentCount(), 0) << "the half-read child is gone";
    // Both reading states must be cleared on the error path too, or the root would go on looking
    // half loaded.
    EXPECT_FALSE(root.HasState(csLoading));
    EXPECT_FALSE(root.HasState(csReading));
}

TEST(Parser, ValuesAndSyntaxErrors) {
    TStoredObject o = ParseStoredObject(
        "object X: TY\n"
        "  A = $FF\n  B = -9223372036854775808\n  C = 1.5\n  D = #65#$42'c'\n"
        "  E = ('x' 2 (y))\n  F = []\n  G = {}\n  Font.Name = 'n'\n"
        "  object Z: TW\n  end\n"
        "end");
    ASSERT_EQ(o.Properties.size(), 8u);
    // $ starts a hexadecimal number, so $FF is 255.
    EXPECT_EQ(o.Properties[0].Value.Integer, 255);
    // The lowest 64-bit value has no positive counterpart: 9223372036854775808 is valid only with
    // its minus sign. The same digits without it are a range error in the table below.
    EXPECT_EQ(o.Properties[1].Value.Integer, INT64_MIN);
    EXPECT_EQ(o.Properties[2].Value.Kind, TStoredValue::vkFloat);
    // Character codes and quoted parts join into one string: #65 is A, #$42 is 66 or B, and then
    // comes c.
    EXPECT_EQ(o.Properties[3].Value.Text, "ABc");
    // The nested list counts as one item, so x, 2 and (y) make three.
    EXPECT_EQ(o.Properties[4].Value.Items.size(), 3u);
    EXPECT_EQ(o.Properties[7].Name, "Font.Name");
    EXPECT_EQ(o.Properties[7].Line, 9);
    ASSERT_EQ(o.Children.size(), 1u);
    EXPECT_EQ(o.Children[0].Name, "Z");

    struct Case {
        std::string Text, Message;
    } bad[] = {
        {"", "Identifier expected on line 1"},
        {"object X: TY\n", "'end' expected on line 2"},
        {"object X: TY\n  A = 9223372036854775808\nend", "Number out of range on line 2"},
        {"object X: TY\n  A = {ABC}\nend", "Odd number of hexadecimal digits on line 2"},
        {"object X: TY\n  A = [a b]\nend", "',' expected on line 2"},
        {"object X: TY\n  A 1\nend", "'=' expected on line 2"},
        {"object X: TY\nend\nobject", "Text after the end of the description on line 3"},
        {"thing X: TY\nend", "'object' expected on line 1"},
        {std::string(200, '('), "Identifier expected on line 1"},
        {"object X: TY\n  A = " + std::string(200, '(') + "\nend", "Nesting too deep on line 2"},
    };
    for (const Case& c : bad) {
        try {
            ParseStoredObject(c.Text);
            ADD_FAILURE() << "no error for " << c.Text;
        } catch (const EParserError& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Text;
        }
    }
}
