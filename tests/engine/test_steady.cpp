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

// An object of soft, natural-looking texture: a few broad waves, the way a face or a sign
// looks at a small size. A part of it looks much like the whole, so its size is hard to tell.
QImage softObject()
{
    QImage o(48, 48, QImage::Format_RGB32);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> phase(0.0, 6.283);
    double waves[6][3];
    for (auto& w : waves)
        w[0] = phase(rng), w[1] = phase(rng), w[2] = phase(rng);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            double v = 128;
            for (int k = 0; k < 6; ++k) {
                const double f = (k + 1) * 6.283 / 48.0;
                v += 60.0 / (k + 1) * std::sin(f * (x * std::cos(waves[k][0]) + y * std::sin(waves[k][0])) + waves[k][1]);
            }
            const int g = std::clamp(int(v), 0, 255);
            o.setPixel(x, y, qRgb(g, std::clamp(g + 20, 0, 255), std::clamp(g - 30, 0, 255)));
        }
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
    double smallest = 1e9; // the smallest ratio of the rectangle's width to the object's
};

Outcome track(int frames, const std::function<Pose(int)>& pose, const SearchSettings& settings,
          const std::function<QRectF(int)>& cover = {}, const QImage& obj = object())
{
    const QImage bg = background();
    MyTargetImage target;
    resetTrack(target, frames);
    const Pose first = pose(0);
    QImage frame = frameAt(bg, obj, first);
    // The object's rectangle as marked on the first frame.
    const int side = int(std::lround(48 * first.scale));
    const int x0 = int(first.centre.x()) - side / 2, y0 = int(first.centre.y()) - side / 2;
    QImage templ = markTarget(target, frame, 0, x0, y0, x0 + side, y0 + side);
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
        run.smallest = std::min(run.smallest, target.FrameW[size_t(f)] / (48 * pose(f).scale));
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

// An object of soft texture coming closer while it turns a little: however well a smaller
// rectangle matches (a part of such an object looks much like the whole), the rectangle keeps
// up with the object's size.
TEST(SteadyTracking, FollowsAGrowingSoftObject)
{
    const auto pose = [](int f) { return Pose{QPointF(120 + f, 110), 6.0 * std::sin(f * 0.1), 0.7 + 0.7 * f / 79.0}; };
    const Outcome growing = track(80, pose, settings(true, true), {}, softObject());
    EXPECT_EQ(growing.frames, 80);
    EXPECT_NEAR(growing.lastSize.width(), 48 * 1.4, 48 * 1.4 * 0.1);
    EXPECT_GE(growing.smallest, 0.9);
    EXPECT_LE(growing.worst, 3.0);
}

// The template a run carries has slid onto something beside the object (it matches there
// perfectly), while the object as first marked, matched well until now, has moved on: the pass
// goes to the object, not to where the template matches.
TEST(SteadyTracking, DoesNotTrustATemplateThatSlidOffTheObject)
{
    QImage scene = background();
    QPainter(&scene).drawImage(QPoint(74, 96), softObject());
    const QImage obj = object();
    MyTargetImage target;
    resetTrack(target, 10);
    SearchSettings s = settings(true, false, 60);
    s.surround = 60;
    SearchWork work;
    QImage frame = frameAt(scene, obj, Pose{QPointF(150, 120), 0.0, 1.0});
    QImage templ = markTarget(target, frame, 0, 126, 96, 174, 144);
    for (int f = 0; f < 5; ++f) {
        const PassOutcome pass = trackPass(target, templ, frame, f, s, work);
        ASSERT_TRUE(pass.accepted);
        templ = pass.clean;
    }
    // The object moves 20 pixels right; the template is the thing 52 pixels left of where it was.
    frame = frameAt(scene, obj, Pose{QPointF(170, 120), 0.0, 1.0});
    const PassOutcome pass = trackPass(target, scene.copy(74, 96, 48, 48), frame, 5, s, work);
    ASSERT_TRUE(pass.accepted);
    EXPECT_NEAR(target.FrameX[5], 146.0, 2.0);
    EXPECT_NEAR(target.FrameY[5], 96.0, 2.0);
}

// A frame the user set by hand, which the run reaches: its rectangle stands, and the run holds to
// what it holds from there on, even where the object jumps further than a search reaches.
TEST(SteadyTracking, TakesAFrameSetByHandAsTheObjectFromThereOn)
{
    const QImage bg = background(), obj = object();
    const auto centre = [](int f) { return QPointF(f < 10 ? 80 + f : 200 + f, 120); };
    MyTargetImage target;
    resetTrack(target, 20);
    // Frame 10 set by hand where the object now is, 110 pixels on.
    target.FrameX[10] = 210 - 24;
    target.FrameY[10] = 96;
    target.FrameW[10] = 48;
    target.FrameH[10] = 48;
    setFrameOrigin(target, 10, MaskSource::Hand);
    SearchWork work;
    const SearchSettings s = settings(true, false, 60);
    QImage templ = markTarget(target, frameAt(bg, obj, Pose{centre(0), 0.0, 1.0}), 0, 56, 96, 104, 144);
    for (int f = 0; f < 20; ++f) {
        const PassOutcome pass = trackPass(target, templ, frameAt(bg, obj, Pose{centre(f), 0.0, 1.0}), f, s, work);
        ASSERT_TRUE(pass.accepted) << "frame " << f;
        templ = pass.clean;
        EXPECT_NEAR(target.FrameX[size_t(f)], centre(f).x() - 24, 1.0) << "frame " << f;
    }
    EXPECT_EQ(frameSource(target, 10), MaskSource::Hand);
    EXPECT_EQ(target.FrameX[10], 186.0);
}
