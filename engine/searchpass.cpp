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

QRect maskRect(const MyTargetImage& target, int32_t frame)
{
    if (!hasMask(target, frame))
        return {};
    const size_t f = size_t(frame);
    return QRect(pixelPos(target.FrameX[f]), pixelPos(target.FrameY[f]), pixelPos(target.FrameW[f]),
                 pixelPos(target.FrameH[f]));
}

void setHandMask(MyTargetImage& target, int32_t frame, const QRect& r)
{
    const size_t f = size_t(frame);
    if (frame < 0 || f >= target.FrameX.size())
        return;
    target.FrameX[f] = r.x();
    target.FrameY[f] = r.y();
    target.FrameW[f] = r.width();
    target.FrameH[f] = r.height();
    keepAsMask(target, frame);
    setFrameOrigin(target, frame, MaskSource::Hand);
}

void clearMasks(MyTargetImage& target, int32_t first, int32_t last)
{
    for (int32_t i = std::max(first, 0); i <= last && size_t(i) < target.FrameX.size(); ++i)
        target.FrameX[size_t(i)] = kNoMask;
}

QImage markTarget(MyTargetImage& target, const QImage& frame, int32_t f, int x0, int y0, int x1, int y1)
{
    const QRect mask = spanRect(x0, y0, x1, y1, frame.rect());
    if (mask.isEmpty())
        return {};
    target.MaskFrame = f;
    if (f >= 0 && size_t(f) < target.FrameX.size()) {
        // The frame holds the whole rectangle drawn, so that it is disguised before any run.
        target.FrameX[size_t(f)] = mask.left();
        target.FrameY[size_t(f)] = mask.top();
        target.FrameW[size_t(f)] = mask.width();
        target.FrameH[size_t(f)] = mask.height();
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

// The frame whose position a pass searches round: the frame itself when it holds the mask or is
// the first of the run's direction, else the one before (after, for a run backwards).
size_t referenceFrame(const MyTargetImage& target, int32_t f, const SearchSettings& settings)
{
    const size_t fi = size_t(f);
    if (f == target.MaskFrame)
        return fi;
    if (!settings.backwards && f > 0)
        return fi - 1;
    if (settings.backwards && fi + 1 < target.FrameX.size())
        return fi + 1;
    return fi;
}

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

    const size_t ri = referenceFrame(target, f, settings);
    if (settings.trackmode == 1) {
        TargetStats(target);
        const int s = usableRadius(settings.surround, frame.size());
        work.searchregion.Pixels.setSize(W + 2 * s, H + 2 * s);
        const int x0 = pixelPos(std::nearbyint(target.FrameX[ri] - s));
        const int y0 = pixelPos(std::nearbyint(target.FrameY[ri] - s));
        GreyFromBitmap(frame, x0, x0 + W + 2 * s, y0, y0 + H + 2 * s, work.searchregion.Pixels);
        // Deliberate: 2s offsets a side, -s to s - 1, not 2s + 1: the object is never looked for
        // s pixels right of or below its last place. Tracks made and stored by every release
        // follow this search, and changing it would move the masks of every re-run project.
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
    if (settings.steady && settings.trackmode == 1) {
        PassOutcome steady = steadyPass(target, templ, frame, f, settings, work);
        if (steady.accepted)
            keepAsMask(target, f);
        return steady;
    }
    // The frame's record is changed only by a pass that ran to its end (the template's own
    // fields are set afresh by every pass).
    const size_t fi = size_t(f);
    const bool inTrack = f >= 0 && fi < target.FrameW.size() && fi < target.FrameH.size();
    const double width = inTrack ? target.FrameW[fi] : 0.0;
    const double height = inTrack ? target.FrameH[fi] : 0.0;
    try {
        PassOutcome found = pass(target, templ, frame, f, settings, work);
        if (found.accepted)
            keepAsMask(target, f);
        return found;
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

namespace nimbrel {

namespace {

struct Found {
    double best = -999.0;
    double x = 0.0; // the window's top-left in the frame, to a fraction of a pixel
    double y = 0.0;
};

// The best place of `templ` within `radius` of the top-left (cx, cy) of `frame`, refined to a
// fraction of a pixel by a parabola through the peak and its neighbours.
Found lookFor(const QImage& templ, const QImage& frame, double cx, double cy, int radius, SearchWork& work)
{
    Found out;
    const int W = templ.width(), H = templ.height();
    if (W <= 0 || H <= 0)
        return out;
    MyTargetImage t;
    t.Width = W;
    t.Height = H;
    t.Pixels.setSize(W, H);
    GreyFromBitmap(templ, 0, W, 0, H, t.Pixels);
    TargetStats(t);
    const int s = usableRadius(radius, frame.size());
    const int x0 = pixelPos(std::nearbyint(cx) - s);
    const int y0 = pixelPos(std::nearbyint(cy) - s);
    work.searchregion.Pixels.setSize(W + 2 * s, H + 2 * s);
    GreyFromBitmap(frame, x0, x0 + W + 2 * s, y0, y0 + H + 2 * s, work.searchregion.Pixels);
    const SearchResult r = searchNear(t, work.searchregion.Pixels, 2 * s + 1, work.corrmap, work.windowmeans, work.windowvars);
    out.best = r.best;
    const auto offset = [](double before, double at, double after) {
        const double curve = before - 2.0 * at + after;
        return curve < 0.0 ? std::clamp(0.5 * (before - after) / curve, -0.5, 0.5) : 0.0;
    };
    double dx = 0.0, dy = 0.0;
    const int n = 2 * s + 1;
    if (r.bx > 0 && r.bx + 1 < n)
        dx = offset(work.corrmap[r.bx - 1][r.by], work.corrmap[r.bx][r.by], work.corrmap[r.bx + 1][r.by]);
    if (r.by > 0 && r.by + 1 < n)
        dy = offset(work.corrmap[r.bx][r.by - 1], work.corrmap[r.bx][r.by], work.corrmap[r.bx][r.by + 1]);
    out.x = x0 + r.bx + dx;
    out.y = y0 + r.by + dy;
    return out;
}

// Size following: how much worse a 5 % larger rectangle may score and still be taken, and how
// much better a 5 % smaller one must score.
constexpr double kGrowSlack = 0.01;
constexpr double kShrinkMargin = 0.015;
// How far below its running level the first template's score may fall before the match it
// corrects is no longer trusted.
constexpr double kLevelDrop = 0.2;
// How fast the level follows the score: on a frame whose correction was taken, and on a frame
// where only the search's match reached the accuracy.
constexpr double kLevelRate = 0.2;
constexpr double kLevelRateMoved = 0.07;

QImage anchorAt(const SearchWork& work, const QSize& size)
{
    if (work.anchor.size() == size)
        return work.anchor;
    return work.anchor.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A match of the first template and the size it was made at.
struct Sized {
    Found found;
    QSize size;
};

// Following the size: the first template at 5 % smaller and larger sizes round the same centre
// as `anchored`'s search found, within half to twice its first size. A smaller rectangle scores
// about as well as the right one (it holds part of the object), a larger one falls off as soon
// as it takes in the background: so the larger size is kept unless it scores clearly worse, the
// smaller only when it scores clearly better.
Sized followSize(Sized anchored, const Found& moved, const QImage& frame, SearchWork& work)
{
    const QSize size = anchored.size;
    const QSize first = work.anchor.size();
    for (const double k : {0.95, 1.05}) {
        const QSize tried(std::clamp(int(std::lround(size.width() * k)), std::max(4, first.width() / 2), first.width() * 2),
                          std::clamp(int(std::lround(size.height() * k)), std::max(4, first.height() / 2), first.height() * 2));
        if (tried == size || tried.width() > frame.width() || tried.height() > frame.height())
            continue;
        // The same centre, the new size.
        const double cx = moved.x + (size.width() - tried.width()) / 2.0;
        const double cy = moved.y + (size.height() - tried.height()) / 2.0;
        const Found f2 = lookFor(anchorAt(work, tried), frame, cx, cy, 2, work);
        if (k > 1.0 ? f2.best > anchored.found.best - kGrowSlack : f2.best > anchored.found.best + kShrinkMargin)
            anchored = Sized{f2, tried};
    }
    return anchored;
}

// Half hidden: each half of the first template (`anchor`) on its own near where the whole was,
// and of the patch of the frame before (`templ`) when that did not match either (a patch that
// matches well where the first template does not has slid off the object). The best half's
// match, placed as the whole would stand; nothing for a template smaller than 8 pixels.
Found lookForHalves(const QImage& anchor, const QImage& templ, bool patchMatched, const QImage& frame, double refX,
                    double refY, int surround, SearchWork& work)
{
    Found part;
    const int w = anchor.width(), h = anchor.height();
    if (w < 8 || h < 8)
        return part;
    for (const QImage* whole : {&anchor, &templ}) {
        if (whole == &templ && patchMatched)
            continue;
        for (const QRect half : {QRect(0, 0, w / 2, h), QRect(w / 2, 0, w - w / 2, h), QRect(0, 0, w, h / 2),
                                 QRect(0, h / 2, w, h - h / 2)}) {
            Found one = lookFor(whole->copy(half), frame, refX + half.x(), refY + half.y(), surround, work);
            one.x -= half.x();
            one.y -= half.y();
            if (one.best > part.best)
                part = one;
        }
    }
    return part;
}

// Which match a steady pass takes.
enum class Choice {
    Anchored, // the first template's correction
    Moved,    // the search with the patch of the frame before
    Part,     // a half of the object, the rest hidden
    None,     // nothing reached the accuracy: the whole is looked for again, farther round
};

// The choice among the three matches: the correction wherever it reaches the accuracy and no
// half does better; else the search's match unless a half does better after the first
// template's score fell far (`dropped`); else a half.
Choice chooseMatch(const Found& anchored, const Found& moved, const Found& part, bool dropped, double accuracy)
{
    if (anchored.best >= accuracy && anchored.best >= part.best)
        return Choice::Anchored;
    if (moved.best >= accuracy && (part.best < accuracy || (!dropped && moved.best >= part.best)))
        return Choice::Moved;
    if (part.best >= accuracy)
        return Choice::Part;
    return Choice::None;
}

} // namespace

PassOutcome steadyPass(MyTargetImage& target, const QImage& templ, const QImage& frame, int32_t f,
                       const SearchSettings& settings, SearchWork& work)
{
    PassOutcome outcome;
    const size_t fi = size_t(f);
    if (templ.isNull() || f < 0 || fi >= target.FrameX.size() || fi >= target.FrameH.size())
        return outcome;
    // The object as first marked: the template a run starts with on the frame it was marked on.
    if (work.anchor.isNull() || (f == target.MaskFrame && work.anchorFrame != f)) {
        work.anchor = templ;
        work.anchorFrame = f;
        work.level = -1.0;
    }
    // A frame whose rectangle the user set by hand (other than the one the template was marked
    // on, which is searched as usual): the rectangle stands as it is, and what it holds is the
    // object the run holds to from here on.
    if (f != target.MaskFrame && hasMask(target, f) && frameSource(target, f) == MaskSource::Hand) {
        const QRect hand(pixelPos(target.FrameX[fi]), pixelPos(target.FrameY[fi]), pixelPos(target.FrameW[fi]),
                         pixelPos(target.FrameH[fi]));
        const QImage patch = frame.rect().contains(hand) && hand.width() >= 4 && hand.height() >= 4
                                 ? copyArea(frame, hand)
                                 : QImage();
        if (!patch.isNull()) {
            work.anchor = patch;
            work.anchorFrame = f;
            work.level = -1.0;
            target.Width = hand.width();
            target.Height = hand.height();
            outcome.accepted = true;
            outcome.place = hand;
            outcome.clean = patch;
            return outcome;
        }
    }
    QSize size = templ.size();
    const size_t ri = referenceFrame(target, f, settings);
    const double accuracy = double(settings.Coeff) / 100.0;
    const double refX = target.FrameX[ri], refY = target.FrameY[ri];
    outcome.searched = true;
    try {
        // The search as the classic run makes it, with the patch of the frame before.
        const Found moved = lookFor(templ, frame, refX, refY, settings.surround, work);
        // Corrected against the first template near where it found the object, and at a
        // slightly smaller and larger size when the size may follow.
        // The first template at the run's present size (scaled once a pass).
        const QImage anchor = anchorAt(work, size);
        Sized corrected{lookFor(anchor, frame, moved.x, moved.y, 2, work), size};
        if (settings.followSize)
            corrected = followSize(corrected, moved, frame, work);
        const Found& anchored = corrected.found;
        // The first template matching far worse than it has been: the search has most likely
        // slid onto something else (the background, or what hides the object), however well the
        // patch of the frame before matches there.
        const bool dropped = work.level > 0.0 && anchored.best < work.level - kLevelDrop;
        const Found part = dropped || (anchored.best < accuracy && moved.best < accuracy)
                               ? lookForHalves(anchor, templ, moved.best >= accuracy, frame, refX, refY,
                                               settings.surround, work)
                               : Found{};
        const Choice choice = chooseMatch(anchored, moved, part, dropped, accuracy);
        Found chosen;
        bool renew = true;
        switch (choice) {
        case Choice::Anchored:
            chosen = anchored;
            // The template is renewed only when the correction agrees with the search (or the
            // size changed, which needs a template of the new size).
            renew = corrected.size != size
                    || (std::abs(anchored.x - moved.x) <= 1.0 && std::abs(anchored.y - moved.y) <= 1.0);
            size = corrected.size;
            break;
        case Choice::Moved:
            chosen = moved;
            break;
        case Choice::Part:
            // Part of the object in view: the template stays the one from before it was hidden.
            chosen = part;
            renew = false;
            break;
        case Choice::None: {
            // Lost: the first template is looked for once more, three times as far round.
            const Found again = lookFor(anchor, frame, refX, refY, std::max(3 * settings.surround, 6), work);
            chosen = again;
            if (again.best < accuracy) {
                outcome.best = std::max({moved.best, anchored.best, again.best, part.best});
                target.FrameScore[fi] = outcome.best;
                target.FrameW[fi] = size.width();
                target.FrameH[fi] = size.height();
                return outcome;
            }
            break;
        }
        }
        // The level follows the first template's score while the whole object is matched: fast
        // where the correction was taken, slowly where only the search's match was (the object
        // turned or lit otherwise than when marked), so that a slow change is followed and a
        // sudden fall is not.
        const double rate = choice == Choice::Anchored               ? kLevelRate
                            : choice == Choice::Moved && !dropped ? kLevelRateMoved
                                                                  : 0.0;
        if (rate > 0.0)
            work.level = work.level > 0.0 ? (1.0 - rate) * work.level + rate * anchored.best : anchored.best;
        outcome.best = chosen.best;
        target.FrameX[fi] = chosen.x;
        target.FrameY[fi] = chosen.y;
        target.FrameW[fi] = size.width();
        target.FrameH[fi] = size.height();
        target.Width = size.width();
        target.Height = size.height();
        if (hasMask(target, f) && frameSource(target, f) == MaskSource::Hand)
            target.FrameScore[fi] = chosen.best;
        else
            setFrameOrigin(target, f, MaskSource::Tracked, chosen.best);
        outcome.accepted = true;
        outcome.place = QRect(int(std::nearbyint(chosen.x)), int(std::nearbyint(chosen.y)), size.width(), size.height());
        // Found again by the first template, the run goes on with it.
        outcome.clean = choice == Choice::None ? anchor : renew ? copyArea(frame, outcome.place) : templ;
        return outcome;
    } catch (const std::bad_alloc&) {
        work = SearchWork();
        PassOutcome failed;
        failed.outOfMemory = true;
        return failed;
    }
}

} // namespace nimbrel
