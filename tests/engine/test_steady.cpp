#include "patches.h"
#include "searchpass.h"

#include <QPainter>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace nimbrel;

namespace {

// A textured object with large shapes (so that it still matches itself a little turned) over a
// quieter noise background.
QImage object()
{
    QImage o(48, 48, QImage::Format_RGB32);
    o.fill(qRgb(200, 180, 150));
    QPainter p(&o);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 30, 20));
    p.drawEllipse(QRectF(8, 10, 10, 8));
    p.drawEllipse(QRectF(30, 10, 10, 8));
    p.setBrush(QColor(150, 40, 40));
    p.drawRect(QRectF(14, 32, 20, 6));
    p.setBrush(QColor(90, 90, 160));
    p.drawEllipse(QRectF(20, 20, 8, 10));
    return o;
}

QImage background()
{
    QImage b(320, 240, QImage::Format_RGB32);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(70, 130);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            b.setPixel(x, y, qRgb(level(rng), level(rng), level(rng)));
    return b;
}

struct Pose {
    QPointF centre;
    double angle = 0.0; // degrees
    double scale = 1.0;
};

QImage frameAt(const QImage& bg, const QImage& obj, const Pose& pose, const QRectF& cover = {})
{
    QImage f = bg.copy();
    QPainter p(&f);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(pose.centre);
    p.rotate(pose.angle);
    p.scale(pose.scale, pose.scale);
    p.drawImage(QPointF(-obj.width() / 2.0, -obj.height() / 2.0), obj);
    p.resetTransform();
    if (!cover.isEmpty())
        p.fillRect(cover, QColor(100, 100, 100));
    return f;
}

struct Outcome {
    int frames = 0;      // frames accepted
    double worst = 0.0;  // the largest distance of the rectangle's centre from the object's
    QSizeF lastSize;
};

Outcome track(int frames, const std::function<Pose(int)>& pose, const SearchSettings& settings,
          const std::function<QRectF(int)>& cover = {})
{
    const QImage bg = background(), obj = object();
    MyTargetImage target;
    resetTrack(target, frames);
    const Pose first = pose(0);
    QImage frame = frameAt(bg, obj, first);
    const int x0 = int(first.centre.x()) - 24, y0 = int(first.centre.y()) - 24;
    QImage templ = markTarget(target, frame, 0, x0, y0, x0 + 48, y0 + 48);
    SearchWork work;
    Outcome run;
    for (int f = 0; f < frames; ++f) {
        if (f > 0)
            frame = frameAt(bg, obj, pose(f), cover ? cover(f) : QRectF());
        const PassOutcome pass = trackPass(target, templ, frame, f, settings, work);
        if (!pass.accepted)
            break;
        templ = pass.clean;
        ++run.frames;
        const double cx = target.FrameX[size_t(f)] + target.FrameW[size_t(f)] / 2.0;
        const double cy = target.FrameY[size_t(f)] + target.FrameH[size_t(f)] / 2.0;
        run.worst = std::max(run.worst, std::hypot(cx - pose(f).centre.x(), cy - pose(f).centre.y()));
        run.lastSize = QSizeF(target.FrameW[size_t(f)], target.FrameH[size_t(f)]);
    }
    return run;
}

SearchSettings settings(bool steady, bool followSize = false, int accuracy = 50)
{
    SearchSettings s;
    s.Coeff = accuracy;
    s.surround = 8;
    s.steady = steady;
    s.followSize = followSize;
    return s;
}

} // namespace

// A slowly turning object: the classic run slides off it as the small errors of every frame add
// up; the steady run stays on it to the end.
TEST(SteadyTracking, HoldsToATurningObject)
{
    const auto pose = [](int f) { return Pose{QPointF(80 + 2.0 * f, 100 + 0.5 * f), 0.3 * f, 1.0}; };
    const Outcome classic = track(60, pose, settings(false));
    const Outcome steady = track(60, pose, settings(true));
    EXPECT_EQ(steady.frames, 60);
    EXPECT_LE(steady.worst, 4.0);
    EXPECT_LT(steady.worst, classic.worst / 2) << "classic " << classic.worst << " px";
}

// An object coming closer: with Follow changes in size the rectangle grows with it.
TEST(SteadyTracking, FollowsAGrowingObject)
{
    const auto pose = [](int f) { return Pose{QPointF(150 + f, 110), 0.0, 1.0 + 0.4 * f / 59.0}; };
    const Outcome fixed = track(60, pose, settings(true));
    const Outcome growing = track(60, pose, settings(true, true));
    EXPECT_EQ(growing.frames, 60);
    EXPECT_EQ(fixed.lastSize, QSizeF(48, 48));
    EXPECT_NEAR(growing.lastSize.width(), 48 * 1.4, 48 * 1.4 * 0.12);
    EXPECT_NEAR(growing.lastSize.height(), 48 * 1.4, 48 * 1.4 * 0.12);
    EXPECT_LE(growing.worst, 4.0);
}

// Half the object hidden for a few frames: the steady run comes out of it on the object.
TEST(SteadyTracking, ComesBackAfterAShortOcclusion)
{
    const auto pose = [](int f) { return Pose{QPointF(80 + 2.0 * f, 120), 0.0, 1.0}; };
    const auto cover = [&](int f) {
        return f >= 20 && f < 26 ? QRectF(pose(f).centre.x() - 30, 96, 30, 50) : QRectF();
    };
    const Outcome steady = track(45, pose, settings(true, false, 40), cover);
    EXPECT_EQ(steady.frames, 45);
    EXPECT_LE(steady.worst, 3.0);
}

// Half of the object hidden for a few frames at the usual accuracy: the whole no longer matches,
// so the classic run stops there; the steady run holds to the half still in view and goes on.
TEST(SteadyTracking, HoldsToTheHalfStillInView)
{
    const auto pose = [](int f) { return Pose{QPointF(80 + 2.0 * f, 120), 0.0, 1.0}; };
    const auto cover = [&](int f) {
        return f >= 20 && f < 26 ? QRectF(pose(f).centre.x() - 26, 94, 26, 52) : QRectF();
    };
    EXPECT_EQ(track(45, pose, settings(false, false, 70), cover).frames, 20);
    const Outcome steady = track(45, pose, settings(true, false, 70), cover);
    EXPECT_EQ(steady.frames, 45);
    EXPECT_LE(steady.worst, 3.0);
}
