#include "searchpass.h"
#include "patches.h"

#include <algorithm>
#include <cmath>

namespace nimbrel {

int pixelPos(double v)
{
    return std::isfinite(v) ? int(std::clamp(v, -1.0e6, 1.0e6)) : 0;
}

QImage markTarget(MyTargetImage& target, const QImage& frame, int32_t f, int x0, int y0, int x1, int y1)
{
    const QRect mask = spanRect(x0, y0, x1, y1, frame.rect());
    if (mask.isEmpty())
        return {};
    target.MaskFrame = f;
    if (f >= 0 && size_t(f) < target.FrameX.size()) {
        target.FrameX[size_t(f)] = mask.left();
        target.FrameY[size_t(f)] = mask.top();
    }
    return copyArea(frame, mask);
}

PassOutcome trackPass(MyTargetImage& target, const QImage& templ, const QImage& frame, int32_t f,
                      const SearchSettings& settings, SearchWork& work)
{
    PassOutcome outcome;
    const size_t fi = size_t(f);
    const int W = templ.width();
    const int H = templ.height();
    if (W <= 0 || H <= 0 || f < 0 || fi >= target.FrameX.size())
        return outcome;
    target.Pixels.setSize(W, H);
    GreyFromBitmap(templ, 0, W, 0, H, target.Pixels);
    target.Width = W;
    target.Height = H;
    target.FrameW[fi] = W;
    target.FrameH[fi] = H;

    const size_t ri = (f == target.MaskFrame || f == 0) ? fi : fi - 1;
    if (settings.trackmode == 1) {
        TargetStats(target);
        const int s = std::max<int32_t>(settings.surround, 0);
        work.searchregion.Pixels.setSize(W + 2 * s, H + 2 * s);
        const int x0 = pixelPos(std::nearbyint(target.FrameX[ri] - s));
        const int y0 = pixelPos(std::nearbyint(target.FrameY[ri] - s));
        GreyFromBitmap(frame, x0, x0 + W + 2 * s, y0, y0 + H + 2 * s, work.searchregion.Pixels);
        const SearchResult found =
            search(target, work.searchregion.Pixels, 2 * s, work.corrmap, work.windowmeans, work.windowvars);
        outcome.searched = true;
        outcome.best = found.best;
        if (double(settings.Coeff) / 100.0 > found.best)
            return outcome;
        target.FrameX[fi] = std::nearbyint(target.FrameX[ri] - s + found.bx);
        target.FrameY[fi] = std::nearbyint(target.FrameY[ri] - s + found.by);
    } else {
        target.FrameX[fi] = std::nearbyint(target.FrameX[ri]);
        target.FrameY[fi] = std::nearbyint(target.FrameY[ri]);
    }
    outcome.accepted = true;
    outcome.place = QRect(pixelPos(target.FrameX[fi]), pixelPos(target.FrameY[fi]), W, H);
    outcome.clean = copyArea(frame, outcome.place);
    return outcome;
}

} // namespace nimbrel
