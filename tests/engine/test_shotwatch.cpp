#include "movingobject.h"
#include "searchpass.h"
#include "shotwatch.h"
#include "trackglobs.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// 30 frames, the shot changing at frame 20 (forward to a darker picture, backward to a brighter).
QList<QImage> shotChangeAt20(bool brighter) { return testclips::movingAcrossAShotChange(30, 20, brighter); }

struct Stopped {
    int32_t before = -1; // the frame handed in when the watch said stop
    std::optional<ShotStop> stop;
};

Stopped watch(const QList<QImage>& frames, bool steady, int step)
{
    ShotWatch w(steady, step);
    const int n = int(frames.size());
    for (int k = 0; k < n; ++k) {
        const int f = step > 0 ? k : n - 1 - k;
        const std::optional<ShotStop> stop = w.look(f, frames[f]);
        if (stop)
            return {f, stop};
    }
    return {};
}

} // namespace

TEST(ShotWatch, StopsASteadyRunBeforeTheNewShot)
{
    const Stopped forward = watch(shotChangeAt20(false), true, 1);
    ASSERT_TRUE(forward.stop);
    EXPECT_EQ(forward.before, 20);
    EXPECT_EQ(forward.stop->at, 20);
    EXPECT_EQ(forward.stop->followed, 19);
    EXPECT_GT(forward.stop->clearFrom, forward.stop->clearTo); // nothing carried across
    EXPECT_EQ(shotStopText(QStringLiteral("Face 1"), *forward.stop),
              QStringLiteral("The shot changes at frame 20: Face 1 was followed to frame 19."));

    // Backward the change into the brighter picture is known only some frames on.
    const Stopped backward = watch(shotChangeAt20(false), true, -1);
    ASSERT_TRUE(backward.stop);
    EXPECT_EQ(backward.stop->at, 19);
    EXPECT_EQ(backward.stop->followed, 20);
    EXPECT_LT(backward.before, 19);
    EXPECT_EQ(backward.stop->clearFrom, backward.before + 1);
    EXPECT_EQ(backward.stop->clearTo, 19);

    // A classic run is not stopped, but the change is seen.
    ShotWatch classic(false, 1);
    const QList<QImage> frames = shotChangeAt20(false);
    for (int f = 0; f < 30; ++f)
        EXPECT_FALSE(classic.look(f, frames[f]));
    EXPECT_EQ(classic.changes(), (std::vector<ShotChange>{{20, 20}}));
    EXPECT_FALSE(watch(testclips::movingAcrossAShotChange(30, 100), true, 1).stop);
}

// A change found late leaves masks in the new shot: those the run set go, a hand-set one stays.
TEST(ShotWatch, ClearsOnlyWhatTheRunCarriedAcross)
{
    const Stopped late = watch(shotChangeAt20(false), true, -1);
    ASSERT_TRUE(late.stop);
    ASSERT_LT(late.before + 1, 19);

    MyTargetImage t;
    resetTrack(t, 30);
    for (int f = late.before + 1; f < 30; ++f) {
        setHandMask(t, f, {f, 0, 10, 10});
        setFrameOrigin(t, f, f == 10 ? MaskSource::Hand : MaskSource::Tracked, 90);
    }
    clearCarried(t, *late.stop);
    for (int f = late.before + 1; f < 30; ++f)
        EXPECT_EQ(hasMask(t, f), f >= 20 || f == 10) << f;
}
