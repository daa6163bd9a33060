/*
 * Checks the texts of the status bar, from the clock format up to the choice of which text
 * applies. The first tests call the formatting functions directly with plain numbers. The last one
 * fills a WhereFacts for each state of the window and compares both the text and the lost frame
 * that whereStatus hands back. Frames are counted from 0, so a clip of 600 frames is shown as 0 to
 * 599.
 */
#include "statustext.h"
#include "trackglobs.h"

#include <gtest/gtest.h>

using namespace nimbrel;

TEST(StatusText, ClockShowsMinutesSecondsAndHundredthsAndHoursFromAnHourOn)
{
    // The edges of the format: 59.999 rounds up and carries into the minutes instead of showing 60
    // seconds, the hours appear exactly at 3600, and a negative time shows as zero.
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {
        {0.0, "00:00.00"}, {4.92, "00:04.92"}, {24.0, "00:24.00"}, {59.999, "01:00.00"},
        {3599.99, "59:59.99"}, {3600.0, "1:00:00.00"}, {-3.0, "00:00.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clockText(c.seconds), QString::fromUtf8(c.shown)) << c.seconds;
}

TEST(StatusText, FrameWithAndWithoutItsMask)
{
    // The times are frame number and frame count times the frame's length: 123 / 25 = 4.92 s and
    // 600 / 25 = 24 s.
    EXPECT_EQ(frameStatus(123, 600, 1.0 / 25.0, std::nullopt),
              QString::fromUtf8("Frame 123 of 0\u2013599 \u00b7 00:04.92 / 00:24.00"));
    EXPECT_EQ(frameStatus(5, 8, 0.1, QRect(55, 40, 24, 24)),
              QString::fromUtf8("Frame 5 of 0\u20137 \u00b7 00:00.50 / 00:00.80 \u00b7 mask 55, 40, 24 x 24"));
    // The search's score shows beside the mask it placed, and only there.
    EXPECT_EQ(frameStatus(5, 8, 0.1, QRect(55, 40, 24, 24), 0.8749),
              QString::fromUtf8("Frame 5 of 0\u20137 \u00b7 00:00.50 / 00:00.80 \u00b7 mask 55, 40, 24 x 24 \u00b7 score 87 %"));
    // A score without a mask adds nothing to the text.
    EXPECT_EQ(frameStatus(5, 8, 0.1, std::nullopt, 0.9), QString::fromUtf8("Frame 5 of 0\u20137 \u00b7 00:00.50 / 00:00.80"));
}

TEST(StatusText, TrackingAndWritingWithTheTimeLeft)
{
    EXPECT_EQ(trackingStatus(7, 600), QString::fromUtf8("Tracking frame 7 of 0\u2013599"));
    // Ten frames written in 2 s: 90 more take about 18 s.
    EXPECT_EQ(writingStatus(9, 100, 2000), QString::fromUtf8("Writing frame 9 of 0\u201399 \u00b7 00:18 left"));
    // With no time passed there is nothing to estimate from, so the time left is omitted.
    EXPECT_EQ(writingStatus(0, 100, 0), QString::fromUtf8("Writing frame 0 of 0\u201399"));
    // Frame 99 is the hundredth and last, so nothing remains however long the run took.
    EXPECT_EQ(writingStatus(99, 100, 60000), QString::fromUtf8("Writing frame 99 of 0\u201399 \u00b7 00:00 left"));
}

// Which text the status bar shows in each state of the window, and when the lost frame stops
// being said.
TEST(StatusText, WhichTextAppliesInEachState)
{
    // Only frame 4 gets a rectangle, so the mask part shows only where the text is about frame 4.
    // Each row's facts point at this track, so it must outlive the table.
    MyTargetImage track;
    resetTrack(track, 10);
    track.FrameX[4] = 5;
    track.FrameY[4] = 6;
    track.FrameW[4] = 20;
    track.FrameH[4] = 10;
    const auto facts = [&](int32_t current, int32_t inView, int32_t lostAt, bool inRun, bool exporting) {
        WhereFacts f;
        f.frames = 10;
        f.current = current;
        f.inView = inView;
        f.lostAt = lostAt;
        f.inRun = inRun;
        f.exporting = exporting;
        // One fewer than the clip's 10 frames: the writing text counts to 8, the others to 9.
        f.exported = 9;
        f.track = &track;
        // Frames of a clip whose frames keep their own times: 0.1 s each, frame 4 late.
        f.secondsOf = [](int32_t n) { return n * 0.1 + (n >= 4 ? 0.25 : 0.0); };
        // Ten frames of 0.1 s plus the 0.25 s delay. Frame 4 starts at 0.4 + 0.25 = 0.65 s, which
        // a fixed frame length would not give.
        f.total = 1.25;
        return f;
    };
    // lostAfter is the lost frame still to be remembered after the call. It stays 6 while frame 6
    // is the current one, during the run and after it, and becomes -1 once the view is on frame 7,
    // so the loss is no longer said.
    const struct {
        const char* name;
        WhereFacts facts;
        const char* text;
        int32_t lostAfter;
    } cases[] = {
        {"a frame at its own time", facts(3, 3, -1, false, false), "Frame 3 of 0\u20139 \u00b7 00:00.30 / 00:01.25", -1},
        {"a masked frame", facts(4, 4, -1, false, false),
         "Frame 4 of 0\u20139 \u00b7 00:00.65 / 00:01.25 \u00b7 mask 5, 6, 20 x 10", -1},
        {"the frame in view, not the one in hand", facts(5, 4, -1, false, false),
         "Frame 4 of 0\u20139 \u00b7 00:00.65 / 00:01.25 \u00b7 mask 5, 6, 20 x 10", -1},
        {"a frame in view past the clip names the one in hand", facts(2, 12, -1, false, false),
         "Frame 2 of 0\u20139 \u00b7 00:00.20 / 00:01.25", -1},
        {"tracking", facts(6, 5, -1, true, false), "Tracking frame 6 of 0\u20139", -1},
        {"lost during the run", facts(6, 6, 6, true, false), "Object lost on frame 6 \u00b7 Frame 6 of 0\u20139", 6},
        {"lost, after the run, still on that frame", facts(6, 6, 6, false, false),
         "Object lost on frame 6 \u00b7 Frame 6 of 0\u20139", 6},
        {"lost, after the view moved on", facts(7, 7, 6, false, false), "Frame 7 of 0\u20139 \u00b7 00:00.95 / 00:01.25", -1},
        {"writing", facts(3, 3, -1, false, true), "Writing frame 3 of 0\u20138", -1},
    };
    for (const auto& c : cases) {
        const Where where = whereStatus(c.facts);
        EXPECT_EQ(where.text, QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(where.lostAt, c.lostAfter) << c.name;
    }
}
