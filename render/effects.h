#pragma once
#include <QColor>
#include <QImage>
#include <cstdint>

namespace nimbrel {

// The disguises that can be painted over a patch, by the index of the Effect choice.
enum Effect : int { EffectColour = 0, EffectPixellate = 1, EffectBlur = 2, EffectClone = 3 };

// Fills the whole patch with `colour`.
void fillPatch(QImage& patch, const QColor& colour);

// Replaces every cellSize x cellSize cell, from the top-left, by its mean colour (integer means,
// remainders dropped). The columns and rows past the last whole cell are cells of their own,
// averaged over the pixels they hold; a cell larger than the patch is the whole patch. A cell
// size below 1 counts as 1, which leaves the patch as it was.
void pixellate(QImage& patch, int cellSize);

// Blurs the rectangle (left, top, right, bottom) of the bitmap in place with three passes of a
// box filter of radius `amount` (close to a Gaussian), edges clamped; a right or bottom of 0
// stands for the bitmap's width or height. An amount below 1 changes nothing; one past the
// area's longer side counts as that side.
void blurBitmap(QImage& bitmap, int left, int top, int right, int bottom, int amount);

// Covers the whole patch with the clone: copied as it is when the sizes agree, else scaled
// (smoothly, aspect not kept) to the patch's size.
void clonePatch(QImage& patch, const QImage& clone);

struct EffectInputs {
    QColor colour = Qt::black;
    int32_t pixsize = 1;
    int32_t blur = 0;
    QImage clone;
};

// Paints the effect `effect` (any other index: nothing) over the patch.
void paintEffect(QImage& patch, int effect, const EffectInputs& inputs);

// Softens the four edges of the rectangle (left, top) - (right, bottom) in the bitmap: a running
// five-pixel box average along a five-pixel band across each edge line, vertical edges first.
// Pixels outside the bitmap read as white. Coordinates are 16-bit: a negative one arrives as
// 65536 plus itself, and a line is blended only from 2 to 65533.
void blendedges(QImage& bitmap, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom);

} // namespace nimbrel
