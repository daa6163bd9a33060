#include "playback.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {
// Ten frames a second.
int64_t tenASecond(int32_t n)
{
    return int64_t(n) * 100000;
}
} // namespace

TEST(PlayStep, WaitsForAnEarlyFramePassesOverLateOnesAndEndsOnTheLast)
{
    struct Case {
        int32_t current, last;
        int64_t elapsed;
        int32_t frame;
        int64_t wait;
    };
    for (const Case c : {Case{0, 29, 0, 1, 100000},       // on time: wait for frame 1
                         Case{0, 29, 100000, 1, 0},        // frame 1 due now
                         Case{4, 29, 950000, 9, 0},        // late: frames 5 to 8 passed over
                         Case{20, 29, 5000000, 29, 0},     // far behind: the last frame, at once
                         Case{29, 29, 0, 30, 0}}) {        // past the end
        const PlayStep s = nextPlayStep(c.current, c.last, c.elapsed, tenASecond);
        EXPECT_EQ(s.frame, c.frame) << c.current << " at " << c.elapsed;
        EXPECT_EQ(s.waitMicros, c.wait) << c.current << " at " << c.elapsed;
    }
}
