/*
 * Picks free names and ids by scanning the list of objects itself, so no counter has to be kept in
 * step with it. The digest packs names and rectangles into bytes for comparison, leaving out
 * scores, sources and disguises. Whether a track has masks is read from FrameX alone.
 */
#include "trackobjects.h"

#include <QRegularExpression>
#include <algorithm>

namespace nimbrel {

QString freeObjectName(const std::vector<TrackObject>& objects)
{
    // Ends at the first gap: with "Object 1" and "Object 3" taken, it gives "Object 2".
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Object %1").arg(n);
        if (objectIndex(objects, name) < 0)
            return name;
    }
}

bool isMadeName(const QString& name)
{
    static const QRegularExpression made(QStringLiteral("^Object [0-9]+$"));
    return made.match(name).hasMatch();
}

int freeObjectId(const std::vector<TrackObject>& objects)
{
    // One past the highest id in the list: 0 and 5 give 6, an empty list gives 0.
    int id = 0;
    for (const TrackObject& o : objects)
        id = std::max(id, o.id + 1);
    return id;
}

int objectIndex(const std::vector<TrackObject>& objects, const QString& name)
{
    for (size_t k = 0; k < objects.size(); ++k)
        if (objects[k].name == name)
            return int(k);
    return -1;
}

QByteArray tracksDigest(const std::vector<TrackObject>& objects)
{
    QByteArray digest;
    // Each record by its length and the pages that hold more than the blank value, so that a
    // track with masks on a few frames of a long clip gives a short digest.
    const auto add = [&digest](const framearray& a) {
        const quint64 size = a.size();
        digest.append(reinterpret_cast<const char*>(&size), sizeof size);
        a.forEachKeptPage([&digest](size_t first, const double* values, size_t count) {
            const quint64 from = first;
            digest.append(reinterpret_cast<const char*>(&from), sizeof from);
            digest.append(reinterpret_cast<const char*>(values), qsizetype(count * sizeof(double)));
        });
        // All ones, a value no page start reaches, closes the record, so the next record's length
        // can't pass for another page.
        const quint64 end = ~quint64(0);
        digest.append(reinterpret_cast<const char*>(&end), sizeof end);
    };
    for (const TrackObject& o : objects) {
        digest += o.name.toUtf8() + '\0';
        add(o.track.FrameX);
        add(o.track.FrameY);
        add(o.track.FrameW);
        add(o.track.FrameH);
    }
    return digest;
}

bool anyMask(const MyTargetImage& track)
{
    return track.FrameX.anyOtherThanBlank(track.FrameX.size());
}

bool anyMask(const MyTargetImage& track, int32_t frames)
{
    // A negative count becomes 0 first, as the cast to size_t would turn it into a huge one.
    return track.FrameX.anyOtherThanBlank(size_t(std::max<int32_t>(frames, 0)));
}

} // namespace nimbrel
