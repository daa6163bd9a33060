#pragma once
#include "renderer.h"
#include "trackglobs.h"
#include "trackobjects.h"

#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

namespace nimbrel {

// How strong a pixellation or a blur must be to hide a face, as a share of the rectangle's
// shorter side: cells at least an eighth of it, a blur radius at least a twelfth of it. Measured
// on marked faces (bench/strength_measure.cpp): from cells of a twelfth to an eighth the detail
// that tells faces apart falls from wholly kept to about a quarter, and stronger cells take little
// more away; a blur of a twelfth keeps less of that detail than cells of an eighth.
inline constexpr int kSafeCellShare = 8;
inline constexpr int kSafeBlurShare = 12;

// The smallest safe cell size for a rectangle whose shorter side is `side` pixels: at least 2, as
// cells of 1 pixel change nothing.
int32_t safePixsize(int32_t side);
// The smallest safe blur amount for that side: at least 1, as an amount of 0 changes nothing.
int32_t safeBlur(int32_t side);

// Why a pixellation in cells of `pixsize` or a blur of `blur` would leave the object as it is (cells
// of 1 pixel or less, a blur of 0 or less), in the Settings dialog's words; empty for any other
// disguise, whatever its effect.
QString unchangingDisguise(int effect, int32_t pixsize, int32_t blur);

// What the rule says of one disguise over one rectangle size.
struct StrengthVerdict {
    bool weak = false;  // the disguise is a pixellation or blur below its safe value
    int32_t given = 0;  // the cell size or blur amount the disguise has
    int32_t safe = 0;   // the safe value for the size; 0 for a disguise the rule does not weigh
};
// Colour and clone hide everything under them and are never weak; pixellation is weighed by its
// cell size (below 1 counting as 1), blur by its amount (below 0 counting as 0).
StrengthVerdict disguiseStrength(int effect, int32_t pixsize, int32_t blur, QSize rectangle);

// An object as an export would paint it, for the check.
struct StrengthObject {
    QString name;
    const MyTargetImage* track = nullptr;
    int effect = 0;
    int32_t pixsize = 1;
    int32_t blur = 0;
    bool inverse = false; // disguising all but the object: the object is not hidden, nothing weighed
};
// An object called `name` as the export paints it.
StrengthObject strengthObject(const QString& name, const PaintedObject& painted);

// An object whose disguise is too weak for its largest rectangle.
struct WeakDisguise {
    int object = 0;       // its index in the list checked
    QString name;
    int effect = 0;
    int32_t given = 0;    // its cell size or blur amount
    int32_t safe = 0;     // the value that would be safe
    int32_t side = 0;     // the largest shorter side of its masks, in pixels
    int32_t frame = 0;    // the frame with that mask

    // The question the window asks before it writes; the answers are to use `safe` or to keep
    // the value given, unless it changes nothing (cells of 1 pixel, a blur of 0).
    QString question() const;
    bool changesNothing() const;
    // The batch tool's line (without its "nimbrel-batch: ").
    QString warning() const;
};

// The objects whose disguise is too weak for the largest shorter side of their masks on frames
// 0 to `written` - 1 (each mask's size as the renderer paints it, no larger than `frame`), in order.
std::vector<WeakDisguise> weakDisguises(const std::vector<StrengthObject>& objects, int32_t written, QSize frame);

// `disguise` with the safe value of `weak` in place of the weak one.
Disguise madeSafe(Disguise disguise, const WeakDisguise& weak);

// The disguise an object the detector found starts with: `current` (the one in hand), its cells or
// blur raised to what hides the largest of the object's masks on frames 0 to `written` - 1, so
// that a found face is hidden whatever its size; a clone, which needs an area of its own, becomes
// a fill in the colour in hand.
Disguise foundDisguise(Disguise current, const MyTargetImage& track, int32_t written, QSize frame);

} // namespace nimbrel
