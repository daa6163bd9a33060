// Project files of any content: the reader takes what is sound, the renderer draws what it took.
// The input is read twice: as a whole file, and as the payload of a block whose checksum holds,
// so that the block's own reading is reached too, every object painted. A CSV track of
// objects is read from it as well. The block is read once more as for a clip of the fuzzed
// frame's size, so that patches larger than the frame are refused too.
#include "fuzzfile.h"
#include "projectfile.h"
#include "renderer.h"
#include "tracktext.h"

#include <QtEndian>

namespace {

void readAndRender(const QString& path, QSize clipFrame = QSize())
{
    using namespace nimbrel;
    ProjectReader reader;
    if (!reader.open(path).isEmpty())
        return;
    std::vector<TrackObject> objects(1);
    resetTrack(objects[0].track, 40);
    reader.readRecords(39, objects[0].track);
    reader.readObjects(39, objects, clipFrame);
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(qRgb(10, 20, 30));
    std::vector<PaintedObject> painted;
    for (size_t k = 0; k < objects.size(); ++k) {
        const TrackObject& o = objects[k];
        PaintedObject p;
        p.track = &o.track;
        p.inverse = o.inverse;
        p.inputs.pixsize = 3;
        p.inputs.blur = 2;
        p.effect = int(k % 5);
        if (o.disguise) {
            p.inputs.colour = o.disguise->colour;
            p.inputs.pixsize = std::min(o.disguise->pixsize, 64);
            p.inputs.blur = std::min(o.disguise->blur, 64);
            p.inputs.clone = o.disguise->clone;
            p.effect = o.disguise->effect;
        }
        painted.push_back(p);
    }
    for (int32_t i = 0; i < 39; ++i)
        renderObjects(frame, painted, i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nimbrel;
    readAndRender(inputFile(data, size, ".nmd"));

    const QByteArray payload(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray file = projectPathBlock(QStringLiteral("/x.avi"));
    QByteArray count(4, '\0');
    qToLittleEndian(int32_t(2), count.data());
    file += count + QByteArray(2 * kProjectRecordSize, '\0');
    QByteArray head(kProjectBlockHeadSize, '\0');
    std::memcpy(head.data(), kProjectBlockTag, 4);
    qToLittleEndian(uint32_t(1), head.data() + 4);
    qToLittleEndian(uint32_t(payload.size()), head.data() + 8);
    qToLittleEndian(crc32Of(payload), head.data() + 12);
    file += head + payload;
    const QString block = inputFile(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()), ".block.nmd");
    readAndRender(block);
    readAndRender(block, QSize(64, 48));

    std::vector<TrackObject> csvObjects(1);
    resetTrack(csvObjects[0].track, 40);
    readObjectsCsv(payload, 40, csvObjects, 0);
    return 0;
}
