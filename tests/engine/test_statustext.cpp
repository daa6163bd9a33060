#include "statustext.h"

#include <gtest/gtest.h>

using namespace nimbrel;

TEST(StatusText, ClockShowsMinutesSecondsAndHundredthsAndHoursFromAnHourOn)
{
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
    EXPECT_EQ(frameStatus(123, 600, 1.0 / 25.0, std::nullopt),
              QString::fromUtf8("Frame 123 of 0\u2013599 \u00b7 00:04.92 / 00:24.00"));
    EXPECT_EQ(frameStatus(5, 8, 0.1, QRect(55, 40, 24, 24)),
              QString::fromUtf8("Frame 5 of 0\u20137 \u00b7 00:00.50 / 00:00.80 \u00b7 mask 55, 40, 24 x 24"));
    // The search's score shows beside the mask it placed, and only there.
    EXPECT_EQ(frameStatus(5, 8, 0.1, QRect(55, 40, 24, 24), 0.8749),
              QString::fromUtf8("Frame 5 of 0\u20137 \u00b7 00:00.50 / 00:00.80 \u00b7 mask 55, 40, 24 x 24 \u00b7 score 87 %"));
    EXPECT_EQ(frameStatus(5, 8, 0.1, std::nullopt, 0.9), QString::fromUtf8("Frame 5 of 0\u20137 \u00b7 00:00.50 / 00:00.80"));
}

TEST(StatusText, TrackingAndWritingWithTheTimeLeft)
{
    EXPECT_EQ(trackingStatus(7, 600), QString::fromUtf8("Tracking frame 7 of 0\u2013599"));
    // Ten frames written in 2 s: 90 more take about 18 s.
    EXPECT_EQ(writingStatus(9, 100, 2000), QString::fromUtf8("Writing frame 9 of 0\u201399 \u00b7 00:18 left"));
    EXPECT_EQ(writingStatus(0, 100, 0), QString::fromUtf8("Writing frame 0 of 0\u201399"));
    EXPECT_EQ(writingStatus(99, 100, 60000), QString::fromUtf8("Writing frame 99 of 0\u201399 \u00b7 00:00 left"));
}
