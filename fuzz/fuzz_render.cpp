// The effects and the edge blending on patches and rectangles of any size and place.
#include "effects.h"
#include "fuzzfile.h"
#include "renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nimbrel;
    Bytes in(data, size);
    const int w = in.range(0, 48);
    const int h = in.range(0, 48);
    // A drawn size of 0 becomes 1, so the picture is never null.
    QImage picture(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, in.take<uint32_t>() | 0xff000000u);
    EffectInputs inputs;
    inputs.colour = QColor::fromRgb(in.take<uint32_t>());
    inputs.pixsize = in.take<int32_t>();
    // The remainder keeps its sign, so the blur lies between -99999 and 99999, while pixsize takes
    // the full integer range.
    inputs.blur = in.take<int32_t>() % 100000;
    // A width or height of 0 gives a null clone image, on which fill does nothing.
    inputs.clone = QImage(in.range(0, 20), in.range(0, 20), QImage::Format_RGB32);
    inputs.clone.fill(qRgb(1, 2, 3));
    const int effect = in.range(-1, 4);
    // The patch may reach past the picture; Qt sets the pixels out there to 0.
    QImage patch = picture.copy(0, 0, in.range(0, 48), in.range(0, 48));
    paintEffect(patch, effect, inputs);
    blendedges(picture, in.take<uint16_t>(), in.take<uint16_t>(), in.take<uint16_t>(), in.take<uint16_t>());

    MyTargetImage track;
    resetTrack(track, 1);
    // Raw bytes read as doubles can be NaN, infinite, negative or huge, so renderDisguise meets
    // rectangles of those kinds.
    track.FrameX[0] = in.take<double>();
    track.FrameY[0] = in.take<double>();
    track.FrameW[0] = in.take<double>();
    track.FrameH[0] = in.take<double>();
    renderDisguise(picture, track, 0, effect, inputs);
    // The clone patch sized from the same record, from a corner anywhere.
    const QImage clone = clonePatchFor(track, 1, picture, QPoint(in.take<int32_t>(), in.take<int32_t>()));
    // A null patch is an accepted answer; any other must fit the picture in both directions.
    if (!clone.isNull() && (clone.width() > picture.width() || clone.height() > picture.height()))
        __builtin_trap();
    return 0;
}
