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

// A track of a long clip holds its masked frames, not the clip's length: one that is masked on a
// few frames takes a few kilobytes, whatever the number of frames.
TEST(Track, ALongClipsTrackHoldsOnlyWhatItsMaskedFramesNeed)
{
    MyTargetImage t;
    resetTrack(t, 300000);
    ASSERT_EQ(t.FrameX.size(), 300000u);
    EXPECT_LT(trackBytes(t), size_t(4096));
    for (const int32_t f : {0, 150000, 299999}) {
        t.FrameX[size_t(f)] = 10.0;
        t.FrameY[size_t(f)] = 20.0;
        t.FrameW[size_t(f)] = t.FrameH[size_t(f)] = 8.0;
        setFrameOrigin(t, f, MaskSource::Tracked, 0.75);
    }
    EXPECT_LT(trackBytes(t), size_t(64 * 1024));
    EXPECT_TRUE(hasMask(t, 150000));
    EXPECT_FALSE(hasMask(t, 150001));
    EXPECT_EQ(t.FrameY[299999], 20.0);
    EXPECT_EQ(t.FrameY[299998], 0.0);
    EXPECT_EQ(frameScore(t, 0), 0.75);
    EXPECT_EQ(frameScore(t, 1), std::nullopt);
    EXPECT_EQ(frameSource(t, 299999), MaskSource::Tracked);
    EXPECT_EQ(frameSource(t, 1), MaskSource::None);
    // Clearing every frame of a page again reads as a page never written, for equality too.
    MyTargetImage cleared = t;
    cleared.FrameX[150000] = kNoMask;
    MyTargetImage never = t;
    never.FrameX.assign(300000, kNoMask);
    never.FrameX[0] = 10.0;
    never.FrameX[299999] = 10.0;
    EXPECT_EQ(cleared.FrameX, never.FrameX);
    EXPECT_FALSE(cleared.FrameX == t.FrameX);
}

// Shortening a track and lengthening it again gives the frames past the shorter end no value
// they had before: they read as without a mask.
TEST(Track, FramesPastAShorterEndComeBackBlank)
{
    MyTargetImage t;
    resetTrack(t, 1000);
    for (size_t f = 0; f < 1000; ++f) {
        t.FrameX[f] = double(f);
        t.FrameW[f] = 4.0;
    }
    t.FrameX.resize(300);
    t.FrameW.resize(300);
    EXPECT_FALSE(hasMask(t, 300));
    t.FrameX.resize(1000);
    t.FrameW.resize(1000);
    EXPECT_EQ(t.FrameX[299], 299.0);
    for (const size_t f : {300u, 511u, 512u, 999u}) {
        EXPECT_EQ(t.FrameX[f], kNoMask) << f;
        EXPECT_EQ(t.FrameW[f], 0.0) << f;
    }
    EXPECT_EQ(t.FrameX[5000], kNoMask); // past the end
}
