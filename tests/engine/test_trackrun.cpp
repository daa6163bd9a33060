#include "trackrun.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// The frames a run processes, and why it ends, when every pass succeeds.
std::pair<std::vector<int32_t>, RunEnd> course(const TrackRun& run, const MyTargetImage& t)
{
    std::vector<int32_t> frames;
    int32_t f = run.start();
    for (;;) {
        if (const std::optional<RunEnd> end = run.stopBefore(t, f))
            return {frames, *end};
        frames.push_back(f);
        const std::optional<int32_t> next = run.after(f);
        if (!next)
            return {frames, run.step() > 0 ? RunEnd::LastFrame : RunEnd::FirstFrame};
        f = *next;
    }
}

std::vector<int32_t> range(int32_t from, int32_t to, int step = 1)
{
    std::vector<int32_t> out;
    for (int32_t f = from; step > 0 ? f <= to : f >= to; f += step)
        out.push_back(f);
    return out;
}

} // namespace

// Forwards a run reaches every frame the export writes: all of them for a clip written whole,
// all but the last for an AVI clip. Backwards it reaches frame 0; a frame set by hand stops it
// when asked, never the frame it started on.
TEST(TrackRun, WhereARunGoesAndWhyItEnds)
{
    MyTargetImage t;
    resetTrack(t, 8);
    t.FrameX[2] = 10;
    t.FrameW[2] = t.FrameH[2] = 4;
    setFrameOrigin(t, 2, MaskSource::Hand);
    t.FrameX[5] = 10;
    t.FrameW[5] = t.FrameH[5] = 4;
    setFrameOrigin(t, 5, MaskSource::Hand);
    struct Case {
        const char* name;
        TrackRun run;
        std::vector<int32_t> frames;
        RunEnd end;
    };
    const Case cases[] = {
        {"written whole", TrackRun(0, 1, 8, 8, false), range(0, 7), RunEnd::LastFrame},
        {"AVI leaves its last frame", TrackRun(0, 1, 8, 7, false), range(0, 6), RunEnd::LastFrame},
        {"AVI run from the last frame", TrackRun(7, 1, 8, 7, false), {}, RunEnd::LastFrame},
        {"whole run from the last frame", TrackRun(7, 1, 8, 8, false), {7}, RunEnd::LastFrame},
        {"backwards to frame 0", TrackRun(7, -1, 8, 8, false), range(7, 0, -1), RunEnd::FirstFrame},
        {"backwards stops at a hand-set frame", TrackRun(7, -1, 8, 8, true), {7, 6}, RunEnd::HandSet},
        {"the start is no stop", TrackRun(5, -1, 8, 8, true), {5, 4, 3}, RunEnd::HandSet},
        {"forwards to a hand-set frame", TrackRun(2, 1, 8, 8, true), {2, 3, 4}, RunEnd::HandSet},
        {"one-frame AVI", TrackRun(0, 1, 1, 0, false), {}, RunEnd::LastFrame},
    };
    for (const Case& c : cases) {
        const auto [frames, end] = course(c.run, t);
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(int(end), int(c.end)) << c.name;
    }
    EXPECT_STREQ(runEndWord(RunEnd::HandSet), "handset");
}
