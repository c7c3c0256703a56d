// Decoding of the bytes a terminal sends for single keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/TerminalKeys.h"

namespace {

struct TDecoded {
    std::vector<int> Keys;
    std::size_t Used;
};

TDecoded Decode(const std::string& Bytes, bool Final) {
    TDecoded d;
    d.Used = DecodeKeys(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Final,
                        [&](int K) { d.Keys.push_back(K); });
    return d;
}

TEST(TerminalKeys, BytesBecomeKeysInTheOrderTyped) {
    struct Case {
        const char* Name;
        std::string Bytes;
        std::vector<int> Keys;
    } cases[] = {
        {"printable keys", " p90-+nbq", {' ', 'p', '9', '0', '-', '+', 'n', 'b', 'q'}},
        {"cursor keys (CSI)", "\x1b[A\x1b[B\x1b[C\x1b[D", {KeyUp, KeyDown, KeyRight, KeyLeft}},
        {"cursor keys (SS3, application mode)", "\x1bOA\x1bOD", {KeyUp, KeyLeft}},
        {"a cursor key with a modifier", "\x1b[1;5C", {KeyRight}},
        {"other sequences are dropped", "\x1b[3~x\x1b[15~", {'x'}},
        {"control bytes are dropped", "\r\n\x7f\x01y", {'y'}},
        {"an ESC before a plain key drops only the ESC", "\x1bq", {'q'}},
        {"keys around a sequence", "p\x1b[Cp", {'p', KeyRight, 'p'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDecoded d = Decode(c.Bytes, false);
        EXPECT_EQ(d.Keys, c.Keys);
        EXPECT_EQ(d.Used, c.Bytes.size());
    }
}

TEST(TerminalKeys, ASequenceSplitAcrossReadsIsHeldUntilItsEnd) {
    const std::string whole = "\x1b[1;5D";
    for (std::size_t split = 1; split < whole.size(); ++split) {
        SCOPED_TRACE(split);
        const std::string head = whole.substr(0, split);
        const TDecoded first = Decode("n" + head, false);
        EXPECT_EQ(first.Keys, std::vector<int>{'n'});
        EXPECT_EQ(first.Used, 1u) << "the unfinished sequence stays for the next read";
        const TDecoded rest = Decode(whole, false);
        EXPECT_EQ(rest.Keys, std::vector<int>{KeyLeft});
        const TDecoded timedOut = Decode(head, true);
        EXPECT_TRUE(timedOut.Keys.empty()) << "a sequence that never ends is dropped";
        EXPECT_EQ(timedOut.Used, head.size());
    }
}

}  // namespace
