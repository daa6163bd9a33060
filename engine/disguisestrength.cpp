/*
 * Weighs pixellations and blurs against the size of the masks they cover. weakDisguises() looks
 * for the largest shorter side among an object's masks, disguiseStrength() sets the value given
 * against the safe one for that side, and each object that falls short comes back as a
 * WeakDisguise, which words its own question and warning. madeSafe() puts the safe value into a
 * disguise, and foundDisguise() runs the whole path for a single track. No state is kept between
 * calls.
 */
#include "disguisestrength.h"

#include "effects.h"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

// A side of 100 with a share of 8 gives 107 / 8 = 13, and a side of 96 gives exactly 12. The sum
// is taken in 64 bits so that a side near the top of int32_t cannot overflow.
int32_t shareOf(int32_t side, int share)
{
    // Rounded up: the value is at least the share.
    return side <= 0 ? 0 : int32_t((int64_t(side) + share - 1) / share);
}

// A size from the track as the renderer takes it: truncated, from 0 to `most`.
int32_t paintedSize(double v, int most)
{
    // A size that is not finite must not reach the cast, which is undefined for it, so it counts
    // as 0. std::clamp needs its lower bound not above its upper one, hence the max on `most`.
    return std::isfinite(v) ? int32_t(std::clamp(std::trunc(v), 0.0, double(std::max(most, 0)))) : 0;
}

} // namespace

int32_t safePixsize(int32_t side)
{
    return std::max<int32_t>(2, shareOf(side, kSafeCellShare));
}

int32_t safeBlur(int32_t side)
{
    return std::max<int32_t>(1, shareOf(side, kSafeBlurShare));
}

QString unchangingDisguise(int effect, int32_t pixsize, int32_t blur)
{
    if (effect == EffectPixellate && pixsize < 2)
        return QStringLiteral("Pixellation Size must be 2 or more for the Pixellate disguise: cells of %1 pixel "
                              "leave the object as it is.")
            .arg(std::max<int32_t>(pixsize, 1));
    if (effect == EffectBlur && blur < 1)
        return QStringLiteral("Blur Amount must be 1 or more for the Blur disguise: a blur of %1 leaves the object "
                              "as it is.")
            .arg(std::max<int32_t>(blur, 0));
    return {};
}

bool WeakDisguise::changesNothing() const
{
    return (effect == EffectPixellate && given < 2) || (effect == EffectBlur && given < 1);
}

StrengthObject strengthObject(const QString& name, const PaintedObject& painted)
{
    return {name, painted.track, painted.effect, painted.inputs.pixsize, painted.inputs.blur, painted.inverse};
}

// A rectangle of 200 x 90 has the side 90: safe cells are 97 / 8 = 12 and a safe blur is 101 / 12
// = 8, so cells of 10 are weak and cells of 12 are not.
StrengthVerdict disguiseStrength(int effect, int32_t pixsize, int32_t blur, QSize rectangle)
{
    StrengthVerdict v;
    // A default QSize is -1 x -1, so the side is held at 0 or more.
    const int32_t side = std::max(0, std::min(rectangle.width(), rectangle.height()));
    if (effect == EffectPixellate) {
        v.given = std::max<int32_t>(1, pixsize);
        v.safe = safePixsize(side);
    } else if (effect == EffectBlur) {
        v.given = std::max<int32_t>(0, blur);
        v.safe = safeBlur(side);
    } else {
        return v;
    }
    // An empty rectangle hides nothing and shows nothing.
    v.weak = side > 0 && v.given < v.safe;
    return v;
}

QString WeakDisguise::question() const
{
    const bool cells = effect == EffectPixellate;
    return QStringLiteral("%1 is %2, which can leave a face recognisable at its size (%3 pixels across on frame %4). "
                          "%5 of %6 pixels or more would hide it. Use %6?")
        .arg(name,
             cells ? QStringLiteral("pixellated in cells of %1 pixels").arg(given)
                   : QStringLiteral("blurred by %1").arg(given))
        .arg(side)
        .arg(frame)
        .arg(cells ? QStringLiteral("Cells") : QStringLiteral("A blur"))
        .arg(safe);
}

QString WeakDisguise::warning() const
{
    const bool cells = effect == EffectPixellate;
    return QStringLiteral("%1: %2 may leave a face recognisable at %3 pixels across (frame %4); %5 would be safe "
                          "(%6 %5); written as given")
        .arg(name, cells ? QStringLiteral("pixel cells of %1").arg(given) : QStringLiteral("a blur of %1").arg(given))
        .arg(side)
        .arg(frame)
        .arg(safe)
        .arg(cells ? QStringLiteral("--pixsize") : QStringLiteral("--blur"));
}

std::vector<WeakDisguise> weakDisguises(const std::vector<StrengthObject>& objects, int32_t written, QSize frame)
{
    std::vector<WeakDisguise> weak;
    for (size_t k = 0; k < objects.size(); ++k) {
        const StrengthObject& o = objects[k];
        if (!o.track || o.inverse || (o.effect != EffectPixellate && o.effect != EffectBlur))
            continue;
        const MyTargetImage& t = *o.track;
        // The shortest of the arrays and `written` bounds the loop, so no index runs past an
        // array. A negative `written` counts as 0 here and nothing is weighed.
        const size_t records = std::min({t.FrameX.size(), t.FrameW.size(), t.FrameH.size(), size_t(std::max(written, 0))});
        // A side of -1 means no mask was met, which is not the same as a mask painted 0 pixels
        // wide. As only a larger side replaces it, `at` is the earliest frame with the largest
        // side.
        int32_t side = -1, at = 0;
        for (size_t i = 0; i < records; ++i) {
            if (!hasMask(t, int32_t(i)))
                continue;
            const int32_t s = std::min(paintedSize(t.FrameW[i], frame.width()), paintedSize(t.FrameH[i], frame.height()));
            if (s > side) {
                side = s;
                at = int32_t(i);
            }
        }
        if (side < 0)
            continue;
        const StrengthVerdict v = disguiseStrength(o.effect, o.pixsize, o.blur, QSize(side, side));
        if (v.weak)
            weak.push_back({int(k), o.name, o.effect, v.given, v.safe, side, at});
    }
    return weak;
}

// Any effect but a pixellation raises the blur, so `weak` must come from weakDisguises(), which
// passes on those two effects alone.
Disguise madeSafe(Disguise disguise, const WeakDisguise& weak)
{
    (weak.effect == EffectPixellate ? disguise.pixsize : disguise.blur) = weak.safe;
    return disguise;
}

Disguise foundDisguise(Disguise current, const MyTargetImage& track, int32_t written, QSize frame)
{
    current.clone = QImage();
    if (current.effect == EffectClone) {
        // Only the effect changes, so the fill takes the colour `current` already carries.
        current.effect = EffectColour;
        return current;
    }
    const StrengthObject weighed{QString(), &track, current.effect, current.pixsize, current.blur, false};
    // One object goes in, so the loop runs once when it is weak and not at all when its value will
    // do.
    for (const WeakDisguise& w : weakDisguises({weighed}, written, frame))
        current = madeSafe(current, w);
    return current;
}

} // namespace nimbrel
