/*
 * Paints disguises onto a frame from the positions and sizes a track records. renderObjects() goes
 * through the objects in order and hands each to renderDisguise() or renderInverse(), which work
 * directly on the same picture, so a later object's effect is computed from what earlier ones
 * left. Both return the area they touched, and these areas are joined for the caller.
 */
#include "renderer.h"
#include "patches.h"
#include "searchpass.h"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

// A size from the track as a whole number of pixels, no larger than `most`.
int wholeSize(double v, int most)
{
    // The finite test comes first because a NaN passes through clamp and has no defined int value.
    // 31.9 gives 31, a negative size gives 0, and 5000 in a 1920 wide frame gives 1920.
    return std::isfinite(v) ? int(std::clamp(std::trunc(v), 0.0, double(std::max(most, 0)))) : 0;
}

} // namespace

QImage clonePatchFor(const MyTargetImage& track, int32_t lastframe, const QImage& source, QPoint corner)
{
    const size_t records = std::min({track.FrameW.size(), track.FrameH.size(), track.FrameX.size()});
    // Stops at the shortest of the arrays, so every index used below exists in each of them.
    for (int32_t i = 0; i < lastframe && size_t(i) < records; ++i) {
        if (!hasMask(track, i))
            continue;
        const QSize size(wholeSize(track.FrameW[size_t(i)], source.width()),
                         wholeSize(track.FrameH[size_t(i)], source.height()));
        // A corner far outside only ever yields black; kept in reach so the rectangle holds.
        const int far = 1 << 20;
        const QPoint at(std::clamp(corner.x(), -far, far), std::clamp(corner.y(), -far, far));
        return copyArea(source, QRect(at, size));
    }
    return {};
}

QRect renderDisguise(QImage& frame, const MyTargetImage& track, int32_t i, int effect, const EffectInputs& inputs)
{
    if (!hasMask(track, i) || frame.isNull() || size_t(i) >= track.FrameW.size() || size_t(i) >= track.FrameH.size())
        return {};
    const size_t fi = size_t(i);
    const double x = track.FrameX[fi];
    const double y = track.FrameY[fi];
    const int W = wholeSize(track.FrameW[fi], frame.width());
    const int H = wholeSize(track.FrameH[fi], frame.height());

    // Cutting truncates and pasting rounds: at x = 10.6 the patch is cut from column 10 and pasted
    // at 11. Using one position for both would shift the painted result.
    QImage patch = copyAreaClamped(frame, QRect(pixelPos(std::trunc(x)), pixelPos(std::trunc(y)), W, H));
    paintEffect(patch, effect, inputs);
    const int L = pixelPos(std::nearbyint(x));
    const int T = pixelPos(std::nearbyint(y));
    pasteArea(frame, patch, QPoint(L, T));
    blendedges(frame, uint16_t(L), uint16_t(W + L), uint16_t(T), uint16_t(H + T));
    // The patch and the bands the blending runs along.
    return QRect(L - 2, T - 2, W + 5, H + 5).intersected(frame.rect());
}

QRect renderInverse(QImage& frame, const MyTargetImage& track, int32_t i, int effect, const EffectInputs& inputs)
{
    if (!hasMask(track, i) || frame.isNull() || size_t(i) >= track.FrameW.size() || size_t(i) >= track.FrameH.size())
        return {};
    const size_t fi = size_t(i);
    const int W = wholeSize(track.FrameW[fi], frame.width());
    const int H = wholeSize(track.FrameH[fi], frame.height());
    const int L = pixelPos(std::nearbyint(track.FrameX[fi]));
    const int T = pixelPos(std::nearbyint(track.FrameY[fi]));
    // Must be copied before the effect, which covers the whole frame. It holds whatever earlier
    // objects painted there, so their disguises stay inside the kept area.
    const QImage kept = copyArea(frame, QRect(L, T, W, H));
    paintEffect(frame, effect, inputs);
    pasteArea(frame, kept, QPoint(L, T));
    blendedges(frame, uint16_t(L), uint16_t(W + L), uint16_t(T), uint16_t(H + T));
    return frame.rect();
}

EffectInputs inputsOf(const Disguise& disguise)
{
    EffectInputs in;
    in.colour = disguise.colour;
    in.pixsize = std::max<int32_t>(disguise.pixsize, 1);
    in.blur = disguise.blur;
    in.clone = disguise.clone;
    return in;
}

PaintedObject paintedObject(const MyTargetImage& track, const Disguise& disguise, bool inverse)
{
    PaintedObject p;
    // Only the address is kept, so the track must outlive the PaintedObject.
    p.track = &track;
    p.effect = disguise.effect;
    p.inputs = inputsOf(disguise);
    p.inverse = inverse;
    return p;
}

QRect renderObjects(QImage& frame, const std::vector<PaintedObject>& objects, int32_t i)
{
    QRect changed;
    for (const PaintedObject& o : objects) {
        if (!o.track)
            continue;
        // The union is one bounding rectangle, so two small areas far apart also report everything
        // between them. An object without a mask on this frame adds an empty rectangle and changes
        // nothing.
        changed |= o.inverse ? renderInverse(frame, *o.track, i, o.effect, o.inputs)
                             : renderDisguise(frame, *o.track, i, o.effect, o.inputs);
    }
    return changed;
}

} // namespace nimbrel
