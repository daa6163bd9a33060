/*
 * Pins down which values survive when a PixelArray is resized and when a track that already holds
 * values is reset to more frames.
 */
#include "trackglobs.h"

#include <gtest/gtest.h>

using namespace nimbrel;

TEST(PixelArray, GrowingKeepsElementsAtTheirPlacesAndFillsZero)
{
    PixelArray a;
    a.setSize(2, 3);
    // The values run from 1 to 13, all different and none zero, so a lost or misplaced element
    // cannot pass for zero fill.
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 3; ++y)
            a[x][y] = 10.0 * x + y + 1;
    a.setSize(4, 5);
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 5; ++y) {
            const double expected = (x < 2 && y < 3) ? 10.0 * x + y + 1 : 0.0;
            EXPECT_EQ(a[x][y], expected) << x << "," << y;
        }
    }
    a.setSize(1, 2);
    EXPECT_EQ(a[0][0], 1.0);
    EXPECT_EQ(a[0][1], 2.0);
}

TEST(Track, ResetSizesEveryArrayAndClearsOnlyFrameX)
{
    MyTargetImage t;
    resetTrack(t, 3);
    t.FrameX = {5, 6, 7};
    t.FrameY = {1, 2, 3};
    t.FrameW = {8, 8, 8};
    t.FrameH = {9, 9, 9};
    resetTrack(t, 5);
    ASSERT_EQ(t.FrameX.size(), 5u);
    ASSERT_EQ(t.FrameH.size(), 5u);
    for (double x : t.FrameX)
        EXPECT_EQ(x, -1.0);
    EXPECT_EQ(t.FrameY[2], 3.0);
    EXPECT_EQ(t.FrameW[1], 8.0);
    EXPECT_EQ(t.FrameH[4], 0.0);
    EXPECT_FALSE(hasMask(t, 0));
    // Zero is a real position, so it counts as a mask; -1 marks none.
    t.FrameX[1] = 0.0;
    EXPECT_TRUE(hasMask(t, 1));
    // Past the five frames: answered with false.
    EXPECT_FALSE(hasMask(t, 7));
}
