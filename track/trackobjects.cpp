/*
 * Looks up and names the objects of a list, and sums up their tracks. Names are matched exactly,
 * and a mask is any FrameX other than kNoMask.
 */
#include "trackobjects.h"

#include <algorithm>

namespace nimbrel {

QString freeObjectName(const std::vector<TrackObject>& objects)
{
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Object %1").arg(n);
        if (objectIndex(objects, name) < 0)
            return name;
    }
}

int freeObjectId(const std::vector<TrackObject>& objects)
{
    int id = 0;
    // One past the highest id, not the lowest free one: 0 and 2 give 3, and an empty list gives 0.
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
    const auto add = [&digest](const locationarray& a) {
        digest.append(reinterpret_cast<const char*>(a.data()), qsizetype(a.size() * sizeof(double)));
    };
    for (const TrackObject& o : objects) {
        // The zero byte marks where the name ends and the rectangles begin. Scores and sources are
        // left out, so a change in them alone does not alter the digest.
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
    return std::any_of(track.FrameX.begin(), track.FrameX.end(), [](double x) { return x != kNoMask; });
}

bool anyMask(const MyTargetImage& track, int32_t frames)
{
    // A negative count looks at no frame, one past the track's end at the whole track.
    const auto end = track.FrameX.begin() + std::clamp<int64_t>(frames, 0, int64_t(track.FrameX.size()));
    return std::any_of(track.FrameX.begin(), end, [](double x) { return x != kNoMask; });
}

} // namespace nimbrel
