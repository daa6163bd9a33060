#pragma once
#include "matcher.h"
#include "trackglobs.h"

#include <QImage>
#include <QRect>

namespace nimbrel {

// The settings one search pass reads.
struct SearchSettings {
    int trackmode = 1;      // 1: search; anything else: carry the position on
    int32_t surround = 12;  // search radius in pixels; below 0 counts as 0
    int32_t Coeff = 70;     // lowest accepted correlation, in percent
    bool backwards = false; // the run goes towards frame 0: the reference is the frame after
    // Steady tracking: every match is corrected against the object as first marked, so that
    // errors cannot build up; with followSize the rectangle's size follows the object's.
    bool steady = false;
    bool followSize = false;
};

// Working arrays of the search, kept from pass to pass.
struct SearchWork {
    MyTargetImage searchregion;
    PixelArray corrmap;
    locationarray windowmeans;
    locationarray windowvars;
    // Steady tracking: the object as first marked (its picture, the frame it was marked on) and
    // the size the rectangle has grown or shrunk to.
    QImage anchor;
    int32_t anchorFrame = -1;
    QSize size;
    // The running level of the first template's score on the frames it was matched on (below
    // 0: none yet).
    double level = -1.0;
};

struct PassOutcome {
    bool accepted = false; // false: the best match was below the required accuracy
    bool searched = false; // a search ran (tracking on)
    bool outOfMemory = false; // the search region could not be held: nothing was changed
    double best = -999.0;  // the best correlation when searched
    QRect place;           // where the target stands in this frame, when accepted
    QImage clean;          // the frame's pixels there before any disguise: the next template
};

// One pass of the search run over frame f, whose picture is `frame`, looking for `templ`: the
// target's grey levels and the frame's mask size, the reference frame (this one when it holds
// the mask or is the run's first possible frame, else the frame before, or after for a run
// backwards), the search round the reference position with
// the accuracy test (or the position carried on), and the clean patch at the new place. A frame
// that fails the test keeps its position and gets only its size. The radius is cut to what the
// frame can hold (an accuracy above 100 % simply fails); a search that cannot get its memory
// says so in the outcome and leaves the track as it was.
PassOutcome trackPass(MyTargetImage& target, const QImage& templ, const QImage& frame, int32_t f,
                      const SearchSettings& settings, SearchWork& work);

// One pass of a steady run (settings.steady): the search of trackPass with the patch of the
// frame before, then a correction against the object as first marked (within 2 pixels, to a
// fraction of a pixel, and at slightly smaller and larger sizes with followSize). The template
// is renewed only where the correction agrees with the search, so that an error cannot pass
// into it. Where the first template matches far worse than it has been, or nothing reaches the
// accuracy, each half of it is looked for on its own (the object half hidden); when that fails
// too, the whole is looked for again in a region three times as wide before the pass fails. The
// frame's score is the one the decision used. A frame set by hand (other than the mask frame)
// keeps its rectangle, which becomes the object the run holds to.
PassOutcome steadyPass(MyTargetImage& target, const QImage& templ, const QImage& frame, int32_t f,
                       const SearchSettings& settings, SearchWork& work);

// The search radius a pass uses: `surround` cut to 0 .. the frame's longer side, beyond which
// no further place of the frame can be reached.
int32_t usableRadius(int32_t surround, const QSize& frame);

// A message for a search that could not get the memory it needs.
extern const char* const kSearchOutOfMemory;
PassOutcome trackPass(MyTargetImage& target, const QImage& templ, const QImage& frame, int32_t f,
                      const SearchSettings& settings, SearchWork& work);

// Makes the part of `frame` between the corners (x0, y0) and (x1, y1) (either order, cut to the
// frame) the target marked on frame f: returns the template and records the mask frame and
// position. Returns a null image, and changes nothing, when the corners mark nothing.
QImage markTarget(MyTargetImage& target, const QImage& frame, int32_t f, int x0, int y0, int x1, int y1);

// A track position as a pixel position: whole, finite and within reach of any frame.
int pixelPos(double v);

// Frame `frame`'s mask in whole pixels; empty when it has none.
QRect maskRect(const MyTargetImage& target, int32_t frame);
// Sets frame `frame`'s mask to `r`, as set by hand.
void setHandMask(MyTargetImage& target, int32_t frame, const QRect& r);
// Clears the masks of frames `first` to `last` (those the track holds).
void clearMasks(MyTargetImage& target, int32_t first, int32_t last);

} // namespace nimbrel
