// Project files of any content: the reader takes what is sound, the renderer draws what it took.
// The input is read twice: as a whole file, and as the payload of a block whose checksum holds,
// so that the block's own reading is reached too. A CSV track is read from it as well.
#include "fuzzfile.h"
#include "projectfile.h"
#include "renderer.h"
#include "tracktext.h"

#include <QtEndian>

namespace {

void readAndRender(const QString& path)
{
    using namespace nimbrel;
    ProjectReader reader;
    if (!reader.open(path).isEmpty())
        return;
    MyTargetImage track;
    resetTrack(track, 40);
    reader.readRecords(39, track);
    std::optional<ProjectDisguise> disguise;
    reader.readBlock(39, track, disguise);
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(qRgb(10, 20, 30));
    EffectInputs inputs;
    inputs.pixsize = 3;
    inputs.blur = 2;
    int effect = -1;
    if (disguise) {
        inputs.colour = disguise->colour;
        inputs.pixsize = std::min(disguise->pixsize, 64);
        inputs.blur = std::min(disguise->blur, 64);
        inputs.clone = disguise->clone;
        effect = disguise->effect;
    }
    for (int32_t i = 0; i < 39; ++i)
        renderDisguise(frame, track, i, effect >= 0 ? effect : i % 5, inputs);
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
    readAndRender(inputFile(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()), ".block.nmd"));

    MyTargetImage track;
    resetTrack(track, 40);
    readTrackCsv(payload, 40, track);
    return 0;
}
