/*
 * Turns the text form of a component description into a tree in a single pass by recursive
 * descent. Run reads one object; Object reads its header, then properties through Value, then
 * child objects by calling itself. The methods share the position FPos and the line counter FLine,
 * which move together through Advance so that errors name the right line. Identifiers are stored
 * as text and not resolved here. The first error throws, so no partial tree is returned.
 */
#include "platform/framework/Parser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/framework/Classes.h"
#include "platform/framework/SysUtils.h"

namespace {

// The cast matters because the character functions are undefined for negative char values, which
// UTF-8 bytes can be.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits the code into six-bit groups behind a lead byte: 0xE9 becomes C3 A9, since 0xE9 >> 6 is 3
// and the low six bits are 0x29. The caller has already limited Code to 0x10FFFF.
void AppendUtf8(std::string& Out, unsigned long Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

class TTextParser {
public:
    explicit TTextParser(std::string_view Text) : FText(Text) {}

    TStoredObject Run() {
        SkipBlanks();
        TStoredObject root = Object();
        SkipBlanks();
        if (!AtEnd()) Fail("Text after the end of the description");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& What) const {
        throw EParserError(What + " on line " + std::to_string(FLine));
    }

    bool AtEnd() const { return FPos >= FText.size(); }
    // Yields a zero character past the end, so callers can compare without a bounds test. AtEnd is
    // what tells the real end from a zero character in the text.
    char Peek(std::size_t Ahead = 0) const { return FPos + Ahead < FText.size() ? FText[FPos + Ahead] : '\0'; }
    // Must not be called at the end of the text, because it reads the current character to count
    // lines.
    void Advance() {
        if (FText[FPos] == '\n') ++FLine;
        ++FPos;
    }
    void SkipBlanks() {
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(Peek()))) Advance();
    }
    void Expect(char C) {
        SkipBlanks();
        if (Peek() != C) Fail(std::string("'") + C + "' expected");
        Advance();
    }

    // An identifier; with Dotted, also Name.Name...
    std::string Identifier(bool Dotted) {
        SkipBlanks();
        if (!IsIdentStart(Peek())) Fail("Identifier expected");
        std::string s;
        for (;;) {
            while (IsIdentChar(Peek())) {
                s += Peek();
                Advance();
            }
            // The dot is taken only when another identifier follows: Font.Name is read whole,
            // while in "A.5" reading stops before the dot.
            if (Dotted && Peek() == '.' && IsIdentStart(Peek(1))) {
                s += '.';
                Advance();
                continue;
            }
            return s;
        }
    }

    // The next word without consuming it (empty when not an identifier).
    std::string PeekWord() const {
        // Works on local positions, so neither FPos nor FLine moves and the caller can still read
        // the word as a property name.
        std::size_t p = FPos;
        while (p < FText.size() && std::isspace(static_cast<unsigned char>(FText[p]))) ++p;
        std::size_t q = p;
        while (q < FText.size() && IsIdentChar(FText[q])) ++q;
        return p < FText.size() && IsIdentStart(FText[p]) ? std::string(FText.substr(p, q - p)) : std::string();
    }

    // Nesting is bounded so that no text can exhaust the stack.
    static constexpr int MaxDepth = 100;
    // Counts one level for as long as it is in scope. Objects and lists share the count, so 100
    // levels of any mix pass and the next one fails.
    struct TDepth {
        TTextParser& P;
        explicit TDepth(TTextParser& Parser) : P(Parser) {
            if (++P.FDepth > MaxDepth) P.Fail("Nesting too deep");
        }
        ~TDepth() { --P.FDepth; }
    };

    TStoredObject Object() {
        TDepth depth(*this);
        TStoredObject o;
        o.Line = FLine;
        std::string keyword = Identifier(false);
        if (SameText(keyword, "inherited"))
            o.Inherited = true;
        else if (!SameText(keyword, "object") && !SameText(keyword, "inline"))
            Fail("'object' expected");
        // Whether this is the name or the class is known only after looking for a colon: "object
        // A: TB" gives both, "object TB" gives a class and an empty name.
        std::string first = Identifier(false);
        SkipBlanks();
        if (Peek() == ':') {
            Advance();
            o.Name = first;
            o.ClassName = Identifier(false);
        } else {
            o.ClassName = first;
        }
        for (;;) {
            SkipBlanks();
            if (AtEnd()) Fail("'end' expected");
            std::string word = PeekWord();
            if (SameText(word, "end")) {
                // Consumes the word that PeekWord only looked at.
                Identifier(false);
                return o;
            }
            if (SameText(word, "object") || SameText(word, "inherited") || SameText(word, "inline")) {
                o.Children.push_back(Object());
                continue;
            }
            // Enforces the order within an object: all properties first, then the children.
            if (!o.Children.empty()) Fail("A property follows a child object");
            TStoredProperty p;
            p.Line = FLine;
            p.Name = Identifier(true);
            Expect('=');
            p.Value = Value();
            o.Properties.push_back(std::move(p));
        }
    }

    // The first character alone decides the kind, so each reader starts on its own opening
    // character. A number needs a leading digit, sign or $, so ".5" is rejected.
    TStoredValue Value() {
        SkipBlanks();
        char c = Peek();
        if (c == '\'' || c == '#') return StringValue();
        if (c == '[') return SetValue();
        if (c == '{') return BinaryValue();
        if (c == '(') return ListValue();
        if (c == '-' || c == '+' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) return Number();
        if (IsIdentStart(c)) {
            TStoredValue v;
            v.Kind = TStoredValue::vkIdent;
            v.Text = Identifier(true);
            return v;
        }
        Fail("Invalid property value");
    }

    TStoredValue Number() {
        TStoredValue v;
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            Advance();
        }
        if (Peek() == '$') {
            Advance();
            std::string digits;
            while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
                digits += Peek();
                Advance();
            }
            // Sixteen digits fill 64 bits exactly, so the conversion below cannot overflow.
            if (digits.empty() || digits.size() > 16) Fail("Invalid hexadecimal number");
            std::uint64_t u = std::strtoull(digits.c_str(), nullptr, 16);
            // Hexadecimal digits are taken as a bit pattern: sixteen F digits give -1. Negating
            // while unsigned avoids signed overflow, and -$10 gives -16.
            v.Integer = static_cast<std::int64_t>(negative ? 0 - u : u);
            return v;
        }
        std::string digits;
        bool isFloat = false;
        // Collects generously and leaves the exact check to the conversion. A sign is accepted
        // only straight after an exponent letter, so 1e-5 is one number, while "1.5.2" is
        // collected whole and rejected below.
        while (
            std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '.' ||
            ((Peek() == 'e' || Peek() == 'E') && !digits.empty()) ||
            ((Peek() == '-' || Peek() == '+') && !digits.empty() && (digits.back() == 'e' || digits.back() == 'E'))) {
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) isFloat = true;
            digits += Peek();
            Advance();
        }
        if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front()))) Fail("Number expected");
        // The conversion functions set errno on a range error but never clear it, so an old value
        // would look like a failure.
        errno = 0;
        char* end = nullptr;
        if (isFloat) {
            v.Kind = TStoredValue::vkFloat;
            v.Float = std::strtod(digits.c_str(), &end);
            if (negative) v.Float = -v.Float;
        } else {
            std::uint64_t u = std::strtoull(digits.c_str(), &end, 10);
            // The negative range reaches one further: -9223372036854775808 is accepted, the same
            // digits without the sign are not.
            std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
            if (errno == ERANGE || u > limit) Fail("Number out of range");
            v.Integer = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
        }
        // Catches a floating-point value out of range, such as 1e999, and leftover characters,
        // such as the e of "1e".
        if (errno == ERANGE || !end || *end) Fail("Invalid number");
        return v;
    }

    TStoredValue StringValue() {
        TStoredValue v;
        v.Kind = TStoredValue::vkString;
        for (;;) {
            // One run of directly joined parts: 'abc'#13#10'def'
            bool any = false;
            for (;;) {
                if (Peek() == '\'') {
                    Advance();
                    for (;;) {
                        // A quoted part cannot span lines, so a missing quote is reported on the
                        // line where it happened.
                        if (AtEnd() || Peek() == '\n') Fail("Unterminated string");
                        if (Peek() == '\'') {
                            Advance();
                            // A quote followed by another stands for one quote character: 'it''s'
                            // gives it's. The second one falls through to the append below.
                            if (Peek() != '\'') break;
                        }
                        v.Text += Peek();
                        Advance();
                    }
                    any = true;
                } else if (Peek() == '#') {
                    Advance();
                    std::string digits;
                    bool hex = false;
                    if (Peek() == '$') {
                        hex = true;
                        Advance();
                    }
                    while (hex ? std::isxdigit(static_cast<unsigned char>(Peek()))
                               : std::isdigit(static_cast<unsigned char>(Peek()))) {
                        digits += Peek();
                        Advance();
                    }
                    // At most seven digits, so the value fits unsigned long in either base before
                    // the range test.
                    if (digits.empty() || digits.size() > 7) Fail("Invalid character code");
                    unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
                    if (code > 0x10FFFF) Fail("Invalid character code");
                    AppendUtf8(v.Text, code);
                    any = true;
                } else {
                    break;
                }
            }
            // Reached after a '+' with no string part behind it, as the first run starts on a
            // quote or #.
            if (!any) Fail("String expected");
            // A '+' joins the next run, possibly on the next line.
            std::size_t savePos = FPos;
            int saveLine = FLine;
            SkipBlanks();
            if (Peek() != '+') {
                // No further run follows, so the skipped blanks are given back. Position and line
                // are restored together to keep later error lines right.
                FPos = savePos;
                FLine = saveLine;
                return v;
            }
            Advance();
            SkipBlanks();
        }
    }

    TStoredValue SetValue() {
        TStoredValue v;
        v.Kind = TStoredValue::vkSet;
        Expect('[');
        SkipBlanks();
        if (Peek() == ']') {
            Advance();
            return v;
        }
        for (;;) {
            // An identifier is required here after each comma too, so "[a,]" fails while "[]" was
            // accepted above.
            v.Members.push_back(Identifier(false));
            SkipBlanks();
            if (Peek() == ']') {
                Advance();
                return v;
            }
            Expect(',');
        }
    }

    TStoredValue BinaryValue() {
        TStoredValue v;
        v.Kind = TStoredValue::vkBinary;
        Expect('{');
        // The first digit of an unfinished byte, or -1 between bytes. Blanks do not reset it, so
        // "52" and "5 2" both give 5 * 16 + 2 = 0x52.
        int high = -1;
        for (;;) {
            if (AtEnd()) Fail("'}' expected");
            char c = Peek();
            Advance();
            if (c == '}') break;
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("Invalid binary value");
            // Letters of either case map to 10 to 15: F becomes f, and 'f' - 'a' + 10 is 15.
            int d = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
            if (high < 0) {
                high = d;
            } else {
                v.Bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
                high = -1;
            }
        }
        if (high >= 0) Fail("Odd number of hexadecimal digits");
        return v;
    }

    TStoredValue ListValue() {
        // Lists nest through Value without passing through Object, so they need their own depth
        // count.
        TDepth depth(*this);
        TStoredValue v;
        v.Kind = TStoredValue::vkList;
        Expect('(');
        for (;;) {
            SkipBlanks();
            if (AtEnd()) Fail("')' expected");
            if (Peek() == ')') {
                Advance();
                return v;
            }
            // Items are separated by blanks alone: ('a' 'b') holds two strings, ('a' + 'b') one,
            // because StringValue takes the '+' itself.
            v.Items.push_back(Value());
        }
    }

    // Only a view, so the text must stay alive while parsing runs.
    std::string_view FText;
    std::size_t FPos = 0;
    int FLine = 1;
    int FDepth = 0;
};

}  // namespace

// The tree holds its own copies of names, strings and bytes, so the caller may discard Text
// afterwards.
TStoredObject ParseStoredObject(std::string_view Text) { return TTextParser(Text).Run(); }
