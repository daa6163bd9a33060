#pragma once
#include "effects.h"
#include "trackglobs.h"
#include "trackobjects.h"

#include <QImage>
#include <QRect>
#include <vector>

namespace nimbrel {

// Paints the recorded disguise of frame i of the track onto `frame`: the patch cut at the
// truncated position (sizes truncated, no larger than the frame; where it reaches past the
// border it holds the nearest border pixels), the effect painted on it, the patch pasted at the
// rounded position and its edges blended. Returns the part of `frame` that changed, empty when
// the frame has no mask.
QRect renderDisguise(QImage& frame, const MyTargetImage& track, int32_t i, int effect, const EffectInputs& inputs);

// Disguises all of `frame` except frame i's mask of the track, whose clean pixels are put back
// over the effect with their edges blended. Returns the part that changed: the whole frame, or
// nothing when the frame has no mask.
QRect renderInverse(QImage& frame, const MyTargetImage& track, int32_t i, int effect, const EffectInputs& inputs);

// What a disguise paints with: its colour, pixel size (at least 1), blur amount and clone patch.
EffectInputs inputsOf(const Disguise& disguise);

// One object as the frame shows it: its track, its disguise, and whether everything but the
// object is disguised.
struct PaintedObject {
    const MyTargetImage* track = nullptr;
    int effect = 0;
    EffectInputs inputs;
    bool inverse = false;
};

// An object as the frame shows it, painted with `disguise`.
PaintedObject paintedObject(const MyTargetImage& track, const Disguise& disguise, bool inverse);

// Paints frame i's disguise of every object, in order: a later object over an earlier one.
// Returns the part of `frame` that changed.
QRect renderObjects(QImage& frame, const std::vector<PaintedObject>& objects, int32_t i);

// The clone patch for a track: the size of its first mask before frame `lastframe`, cut to the
// frame as renderDisguise cuts it, taken from `source` with its top-left at `corner` (black
// where it reaches past the picture). Null when the track has no mask.
QImage clonePatchFor(const MyTargetImage& track, int32_t lastframe, const QImage& source, QPoint corner);

} // namespace nimbrel
