#include "renderer.h"
#include "patches.h"
#include "searchpass.h"

#include <algorithm>
#include <cmath>

namespace nimbrel {

QRect renderDisguise(QImage& frame, const MyTargetImage& track, int32_t i, int effect, const EffectInputs& inputs)
{
    if (!hasMask(track, i) || frame.isNull() || size_t(i) >= track.FrameW.size() || size_t(i) >= track.FrameH.size())
        return {};
    const size_t fi = size_t(i);
    const double x = track.FrameX[fi];
    const double y = track.FrameY[fi];
    const auto whole = [](double v, int most) {
        return std::isfinite(v) ? int(std::clamp(std::trunc(v), 0.0, double(most))) : 0;
    };
    const int W = whole(track.FrameW[fi], frame.width());
    const int H = whole(track.FrameH[fi], frame.height());

    QImage patch = copyAreaClamped(frame, QRect(pixelPos(std::trunc(x)), pixelPos(std::trunc(y)), W, H));
    paintEffect(patch, effect, inputs);
    const int L = pixelPos(std::nearbyint(x));
    const int T = pixelPos(std::nearbyint(y));
    pasteArea(frame, patch, QPoint(L, T));
    blendedges(frame, uint16_t(L), uint16_t(W + L), uint16_t(T), uint16_t(H + T));
    // The patch and the bands the blending runs along.
    return QRect(L - 2, T - 2, W + 5, H + 5).intersected(frame.rect());
}

} // namespace nimbrel
