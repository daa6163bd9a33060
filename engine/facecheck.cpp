#include "facecheck.h"

#include "detectorpool.h"
#include "trackglobs.h"
#include "videoclip.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace nimbrel {

QString BareFaceRun::text(int faces) const
{
    const QString what = faces > 1 ? QStringLiteral("%1 faces").arg(faces) : QStringLiteral("a face");
    if (first == last)
        return QStringLiteral("Frame %1 may still show %2.").arg(first).arg(what);
    if (last == first + 1)
        return QStringLiteral("Frames %1 and %2 may still show %3.").arg(first).arg(last).arg(what);
    return QStringLiteral("Frames %1 to %2 may still show %3.").arg(first).arg(last).arg(what);
}

QStringList FaceCheckResult::texts() const
{
    // Faces bare on the same frames are told in one line.
    QStringList out;
    for (size_t k = 0; k < runs.size(); ++k) {
        int same = 0, before = 0;
        for (size_t j = 0; j < runs.size(); ++j) {
            const bool alike = runs[j].first == runs[k].first && runs[j].last == runs[k].last;
            same += alike ? 1 : 0;
            before += alike && j < k ? 1 : 0;
        }
        if (before == 0)
            out << runs[k].text(same);
    }
    return out;
}

namespace {

double area(const QRectF& r)
{
    return r.isEmpty() ? 0.0 : r.width() * r.height();
}

} // namespace

bool faceDisguised(const QRectF& face, const std::vector<ReadBackObject>& objects, int32_t i, double covered)
{
    const double whole = area(face);
    if (whole <= 0)
        return true;
    for (const ReadBackObject& o : objects) {
        const MyTargetImage* t = o.painted.track;
        if (!t || i < 0 || !hasMask(*t, i))
            continue;
        const size_t fi = size_t(i);
        const QRectF mask(t->FrameX[fi], t->FrameY[fi], t->FrameW[fi], t->FrameH[fi]);
        const double inside = area(face.intersected(mask)) / whole;
        if ((o.painted.inverse ? 1.0 - inside : inside) >= covered)
            return true;
    }
    return false;
}

FaceCheckResult checkFaces(VideoClip& written, const std::vector<ReadBackObject>& objects, const Detector& detector,
                           const FaceCheckSettings& settings, const FaceCheckProgress& progress)
{
    FaceCheckResult result;
    const int32_t frames = written.frameCount();
    const int every = std::max(settings.every, 1);
    const auto looked = [&](int32_t f) { return f % every == 0 || f == frames - 1; };
    DetectorPool pass(detector, settings.threads);
    QImage picture;
    for (int32_t f = 0; f < frames; ++f) {
        if (progress && !progress(double(f) / double(frames))) {
            pass.finish(true);
            result.end = FaceCheckResult::End::Cancelled;
            return result;
        }
        if (!looked(f))
            continue;
        if (written.fetch(f, picture) != 0) {
            ++result.framesUnread;
            continue;
        }
        pass.add(f, picture);
    }
    std::map<int32_t, std::vector<Detection>> found = pass.finish();
    result.framesUnread += pass.failed();
    if (progress && !progress(1.0)) {
        result.end = FaceCheckResult::End::Cancelled;
        return result;
    }
    // A file none of whose frames was looked at has not been checked: it does not pass.
    if (found.empty()) {
        result.end = FaceCheckResult::End::NotRead;
        result.error = frames > 0 ? QStringLiteral("none of its frames could be searched for faces")
                                  : QStringLiteral("it has no frames");
        return result;
    }
    // The bare faces of each frame looked at, joined to a run that reached the frame looked at
    // before and stood at the same place there.
    struct Open {
        size_t run;
        QRectF box; // where it was last
    };
    std::vector<Open> open;
    for (const auto& [f, detections] : found) {
        std::vector<Open> next;
        for (const Detection& d : detections) {
            if (d.kind != FoundKind::Face && d.kind != FoundKind::Profile)
                continue;
            ++result.facesFound;
            const int32_t shown = size_t(f) < settings.clipFrames.size() ? settings.clipFrames[size_t(f)] : f;
            if (faceDisguised(d.box, objects, shown, settings.covered))
                continue;
            auto joined = std::find_if(open.begin(), open.end(), [&](const Open& o) {
                return o.run != SIZE_MAX && overlapOfSmaller(o.box, d.box) > 0.3;
            });
            if (joined != open.end()) {
                result.runs[joined->run].last = f;
                next.push_back({joined->run, d.box});
                joined->run = SIZE_MAX; // one face joins a run once
            } else {
                result.runs.push_back({f, f, d.box});
                next.push_back({result.runs.size() - 1, d.box});
            }
        }
        open = std::move(next);
    }
    result.framesLooked = int32_t(found.size());
    // Told in the clip's frames, as the user finds them.
    for (BareFaceRun& r : result.runs) {
        r.first = size_t(r.first) < settings.clipFrames.size() ? settings.clipFrames[size_t(r.first)] : r.first;
        r.last = size_t(r.last) < settings.clipFrames.size() ? settings.clipFrames[size_t(r.last)] : r.last;
    }
    std::stable_sort(result.runs.begin(), result.runs.end(),
                     [](const BareFaceRun& a, const BareFaceRun& b) { return a.first < b.first; });
    return result;
}

FaceCheckResult checkFaces(const QString& path, const std::vector<ReadBackObject>& objects, const Detector& detector,
                           const FaceCheckSettings& settings, const FaceCheckProgress& progress)
{
    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult opened = VideoClip::open(path, clip);
    if (opened.stage != VideoClip::OpenStage::Ok) {
        FaceCheckResult r;
        r.end = FaceCheckResult::End::NotRead;
        r.error = VideoClip::failureTextByName(path, opened);
        return r;
    }
    return checkFaces(*clip, objects, detector, settings, progress);
}

} // namespace nimbrel
