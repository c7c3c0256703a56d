/*
 * Checks the integer helpers that multiply two numbers and divide by a third, plus a
 * floating-point remainder, against fixed inputs and results. The three integer forms share two
 * rules: a quotient outside the result type is clamped to the nearer limit, and a zero divisor
 * gives 0. They part at exact halves, where MulDivRound and MulDivRound64 go away from zero while
 * MulDiv64 goes to the even neighbour, so swapping one for another changes results.
 */
#include "chain/MMMath.h"
#include "chain/MMMulDiv.h"

#include <gtest/gtest.h>

#include <limits>

TEST(MulDivRound, RoundsHalvesAwayFromZero) {
    struct Case {
        std::int32_t a, b, c, want;
    } cases[] = {
        {7, 1, 2, 4},
        {5, 1, 4, 1},
        {-7, 1, 2, -4},
        {6, 1, 4, 2},
        {44100, 1000, 44100, 1000},
        {-5, 1, 2, -3},
        {5, 1, 2, 3},
        {7, 1, -2, -4},
        {-7, 1, -2, 4},
        {5, 1, -4, -1},
        {0, 123, 7, 0},
        // The 64-bit product: 2^31 * 1000 / 3000 does not fit 32 bits before the division.
        {std::numeric_limits<std::int32_t>::max(), 1000, 3000, 715827882},
    };
    for (auto& k : cases) EXPECT_EQ(MulDivRound(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
}

TEST(MulDivRound, LargeDivisorsStillRound) {
    // R = C - 1 is near 2^31 here; doubling it must not overflow.
    const std::int32_t c = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(MulDivRound(c - 1, 1, c), 1);
    EXPECT_EQ(MulDivRound(-(c - 1), 1, c), -1);
    EXPECT_EQ(MulDivRound(1, 1, c), 0);
    EXPECT_EQ(MulDivRound(0x40000001, 1, 0x7FFFFFFE), 1) << "just above a half";
}

TEST(MulDivRound, ADivisorOfZeroGivesZero) { EXPECT_EQ(MulDivRound(5, 7, 0), 0); }

TEST(MulDivRound, SaturatesInsteadOfWrapping) {
    constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
    // 97391873 ms at 44.1 kHz are 4294981599 samples: the low 32 bits would be 14303.
    EXPECT_EQ(MulDivRound(97391873, 44100, 1000), top);
    EXPECT_EQ(MulDivRound(-97391873, 44100, 1000), bottom);
    EXPECT_EQ(MulDivRound(top, top, 1), top);
    // The limit applies to the quotient, not the product: 2147483647 * 2 exceeds 32 signed bits,
    // but dividing by 2 brings it back into range.
    EXPECT_EQ(MulDivRound(top, 2, 2), top) << "a result that fits is kept";
    EXPECT_EQ(MulDivRound(bottom, 1, -1), top) << "-INT32_MIN does not fit";
}

// The last row is a tie at the top of the range: (2^63 - 1) / 2 = 2^62 - 0.5 goes up to 2^62,
// written as max / 2 + 1 because integer division drops the half.
TEST(MulDivRound64, RoundsLikeTheThirtyTwoBitFormOverTheWholeRange) {
    struct Case {
        std::int64_t a, b, c, want;
    } cases[] = {
        {7, 1, 2, 4},
        {-7, 1, 2, -4},
        {5, 1, -4, -1},
        {0, 9, 7, 0},
        {97391873, 44100, 1000, 4294981599LL},
        // 3 GiB of 16-bit stereo at 48 kHz: the product passes 2^63 / 2^31 many times over.
        {3221225472LL, 48000, 192000, 805306368LL},
        {std::numeric_limits<std::int64_t>::max(), 3, 6, std::numeric_limits<std::int64_t>::max() / 2 + 1},
    };
    for (auto& k : cases) EXPECT_EQ(MulDivRound64(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
    EXPECT_EQ(MulDivRound64(std::numeric_limits<std::int64_t>::max(), 4, 2), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(MulDivRound64(std::numeric_limits<std::int64_t>::max(), -4, 2), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(MulDivRound64(1, 2, 0), 0);
}

// Ties alone look at parity: 2.5 gives 2 and 3.5 gives 4, while 20 / 3 = 6.67 simply goes to the
// nearest, 7.
TEST(MulDiv64, RoundsHalvesToEven) {
    struct Case {
        std::int64_t a, b, c, want;
    } cases[] = {
        {5, 1, 2, 2},
        {7, 1, 2, 4},
        {-5, 1, 2, -2},
        {-7, 1, 2, -4},
        {3, 1, 2, 2},
        {1, 1, 2, 0},
        {4294967296LL * 3, 1000, 3, 4294967296000LL},
        {10, 1, 3, 3},
        {20, 1, 3, 7},
        {5, 1, -2, -2},
    };
    for (auto& k : cases) EXPECT_EQ(MulDiv64(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
}

TEST(MulDiv64, SaturatesBeyondTheRangeAndGivesZeroForNoDivisor) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(MulDiv64(big, 4, 2), big);
    EXPECT_EQ(MulDiv64(big, -4, 2), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(MulDiv64(1, 2, 0), 0);
}

// The quotient is cut toward zero, so -7.5 = -3 * 2 - 1.5, and the divisor's sign has no effect.
TEST(FloatMod, KeepsTheSignOfTheDividend) {
    EXPECT_DOUBLE_EQ(static_cast<double>(FloatMod(7.5L, 2.0L)), 1.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(FloatMod(-7.5L, 2.0L)), -1.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(FloatMod(7.5L, -2.0L)), 1.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(FloatMod(6.0L, 2.0L)), 0.0);
}
