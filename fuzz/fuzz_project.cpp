// Project files of any content: the reader takes what is sound, the renderer draws what it took.
#include "fuzzfile.h"
#include "projectfile.h"
#include "renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nimbrel;
    ProjectReader reader;
    if (!reader.open(inputFile(data, size, ".nmd")).isEmpty())
        return 0;
    MyTargetImage track;
    resetTrack(track, 40);
    reader.readRecords(39, track);
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(qRgb(10, 20, 30));
    EffectInputs inputs;
    inputs.pixsize = 3;
    inputs.blur = 2;
    for (int32_t i = 0; i < 39; ++i)
        renderDisguise(frame, track, i, i % 5, inputs);
    return 0;
}
