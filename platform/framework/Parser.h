// The text form of stored component descriptions, parsed into a tree.
//
//   object Form1: TForm1                  (also "inherited"; the name is optional)
//     Left = -1000                        integer (decimal, or $hex)
//     Caption = 'Brisko'                  string: 'quoted' parts ('' is a quote) and
//     Hint = 'two' + #13#10 + 'lines'     #code characters, joined directly or by +
//     BorderStyle = bsNone                identifier: an enumeration value, a registered
//     DeviceID = MapperId                 integer name, True/False, a method or
//     BorderIcons = []                    component name, nil
//     Font.Style = [fsBold, fsItalic]     set
//     Data = { 52494646 }                 raw bytes in hex
//     Ratio = 1.5                         floating point
//     Lines = ('a' 'b')                   list of values
//     object MMWavePlayer1: TMMWavePlayer
//       OnStop = MMWavePlayer1Stop
//     end
//   end
//
// Property names may be dotted (Font.Name). Syntax errors raise EParserError
// "<message> on line <n>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TStoredValue {
    enum TKind { vkInteger, vkFloat, vkString, vkIdent, vkSet, vkBinary, vkList };
    TKind Kind = vkInteger;
    std::int64_t Integer = 0;
    double Float = 0;
    std::string Text;                  // vkString: the characters (UTF-8); vkIdent: the name
    std::vector<std::string> Members;  // vkSet
    std::vector<std::uint8_t> Bytes;   // vkBinary
    std::vector<TStoredValue> Items;   // vkList
};

struct TStoredProperty {
    std::string Name;
    TStoredValue Value;
    int Line = 0;
};

struct TStoredObject {
    bool Inherited = false;
    std::string Name;
    std::string ClassName;
    std::vector<TStoredProperty> Properties;  // in stored order
    std::vector<TStoredObject> Children;      // in stored order
    int Line = 0;
};

// Parses one description (one top-level object, nothing after it).
TStoredObject ParseStoredObject(std::string_view Text);
