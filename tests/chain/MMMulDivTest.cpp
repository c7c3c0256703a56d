#include "chain/MMMulDiv.h"
#include "chain/MMMath.h"

#include <gtest/gtest.h>

TEST(MulDivRound, RoundsHalvesAwayFromZero) {
    struct Case { int a, b, c, want; } cases[] = {
        {7, 1, 2, 4}, {5, 1, 4, 1}, {-7, 1, 2, -4}, {6, 1, 4, 2}, {44100, 1000, 44100, 1000}, {-5, 1, 2, -3},
    };
    for (auto& k : cases) EXPECT_EQ(MulDivRound(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
}

TEST(MulDiv64, RoundsHalvesToEven) {
    EXPECT_EQ(MulDiv64(5, 1, 2), 2);
    EXPECT_EQ(MulDiv64(7, 1, 2), 4);
    EXPECT_EQ(MulDiv64(-5, 1, 2), -2);
    EXPECT_EQ(MulDiv64(4294967296LL * 3, 1000, 3), 4294967296000LL);
}

TEST(FloatMod, KeepsTheSignOfTheDividend) {
    EXPECT_DOUBLE_EQ(static_cast<double>(FloatMod(7.5L, 2.0L)), 1.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(FloatMod(-7.5L, 2.0L)), -1.5);
}
