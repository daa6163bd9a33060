#include "trackrun.h"
#include "searchpass.h"

#include <QImage>
#include <random>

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

// An object leaving by the left edge passes x = -1, the mark of a frame without a mask: that
// frame is masked all the same, over the same pixels, and a run goes on past it.
TEST(TrackRun, AMaskAtXMinusOneIsKept)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> level(0, 255);
    QImage background(60, 40, QImage::Format_RGB32), object(12, 12, QImage::Format_RGB32);
    for (QImage* img : {&background, &object})
        for (int y = 0; y < img->height(); ++y)
            for (int x = 0; x < img->width(); ++x)
                img->setPixel(x, y, qRgb(level(rng), level(rng), level(rng)));
    const auto frameAt = [&](int left) {
        QImage frame = background.copy();
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                if (left + x >= 0)
                    frame.setPixel(left + x, 10 + y, object.pixel(x, y));
        return frame;
    };
    MyTargetImage t;
    resetTrack(t, 6);
    QImage templ = markTarget(t, frameAt(3), 0, 3, 10, 15, 22);
    SearchWork work;
    for (int f = 0; f < 6; ++f) {
        const PassOutcome pass = trackPass(t, templ, frameAt(3 - f), f, SearchSettings{1, 6, 50}, work);
        ASSERT_TRUE(pass.accepted) << f;
        ASSERT_TRUE(hasMask(t, f)) << f;
        templ = pass.clean;
    }
    EXPECT_EQ(t.FrameX[3], 0.0);
    EXPECT_EQ(t.FrameX[4], 0.0); // at -1: one pixel narrower, from 0
    EXPECT_EQ(t.FrameW[4], 11.0);
    EXPECT_EQ(t.FrameX[5], -2.0);
}
