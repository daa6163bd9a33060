#include "searchpass.h"
#include "patches.h"

#include <algorithm>
#include <new>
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
    setFrameOrigin(target, f, MaskSource::Hand);
    return copyArea(frame, mask);
}

const char* const kSearchOutOfMemory =
    "There is not enough memory to search so far round the object. Please lower the Object Speed in Settings.";

int32_t usableRadius(int32_t surround, const QSize& frame)
{
    return std::clamp<int32_t>(surround, 0, std::max({frame.width(), frame.height(), 0}));
}

namespace {

PassOutcome pass(MyTargetImage& target, const QImage& templ, const QImage& frame, int32_t f,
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

    size_t ri = fi;
    if (f != target.MaskFrame) {
        if (!settings.backwards && f > 0)
            ri = fi - 1;
        else if (settings.backwards && fi + 1 < target.FrameX.size())
            ri = fi + 1;
    }
    if (settings.trackmode == 1) {
        TargetStats(target);
        const int s = usableRadius(settings.surround, frame.size());
        work.searchregion.Pixels.setSize(W + 2 * s, H + 2 * s);
        const int x0 = pixelPos(std::nearbyint(target.FrameX[ri] - s));
        const int y0 = pixelPos(std::nearbyint(target.FrameY[ri] - s));
        GreyFromBitmap(frame, x0, x0 + W + 2 * s, y0, y0 + H + 2 * s, work.searchregion.Pixels);
        const SearchResult found =
            search(target, work.searchregion.Pixels, 2 * s, work.corrmap, work.windowmeans, work.windowvars);
        outcome.searched = true;
        outcome.best = found.best;
        if (fi < target.FrameScore.size())
            target.FrameScore[fi] = found.best;
        if (double(settings.Coeff) / 100.0 > found.best)
            return outcome;
        // A mask the user set on this frame stays theirs (a run starts on such a frame); every
        // other one is now the search's.
        if (!(hasMask(target, f) && frameSource(target, f) == MaskSource::Hand))
            setFrameOrigin(target, f, MaskSource::Tracked, found.best);
        target.FrameX[fi] = std::nearbyint(target.FrameX[ri] - s + found.bx);
        target.FrameY[fi] = std::nearbyint(target.FrameY[ri] - s + found.by);
    } else {
        setFrameOrigin(target, f, MaskSource::Carried);
        target.FrameX[fi] = std::nearbyint(target.FrameX[ri]);
        target.FrameY[fi] = std::nearbyint(target.FrameY[ri]);
    }
    outcome.accepted = true;
    outcome.place = QRect(pixelPos(target.FrameX[fi]), pixelPos(target.FrameY[fi]), W, H);
    outcome.clean = copyArea(frame, outcome.place);
    return outcome;
}

} // namespace

PassOutcome trackPass(MyTargetImage& target, const QImage& templ, const QImage& frame, int32_t f,
                      const SearchSettings& settings, SearchWork& work)
{
    // The frame's record is changed only by a pass that ran to its end (the template's own
    // fields are set afresh by every pass).
    const size_t fi = size_t(f);
    const bool inTrack = f >= 0 && fi < target.FrameW.size() && fi < target.FrameH.size();
    const double width = inTrack ? target.FrameW[fi] : 0.0;
    const double height = inTrack ? target.FrameH[fi] : 0.0;
    try {
        return pass(target, templ, frame, f, settings, work);
    } catch (const std::bad_alloc&) {
        if (inTrack) {
            target.FrameW[fi] = width;
            target.FrameH[fi] = height;
        }
        work = SearchWork();
        PassOutcome failed;
        failed.outOfMemory = true;
        return failed;
    }
}

} // namespace nimbrel
