/*
 * Runs the checks on an exported file and turns their results into verdicts, text lines and report
 * entries. The checkWrittenFile overloads build on each other: the one given a path opens the clip
 * and hands it to the one given a clip, and the one given a finished read-back calls the path one
 * for the faces alone. The read-back comes first, and unless it ends as Checked the faces are not
 * searched. An empty optional stands for a check without a result, which counts neither as
 * cancelled nor as failed.
 */
#include "writtencheck.h"

#include "clipfacts.h"
#include "clipwriter.h"
#include "exportreport.h"
#include "videoclip.h"

#include <memory>

namespace nimbrel {

bool WrittenChecks::cancelled() const
{
    return (readBack && readBack->end == ReadBackResult::End::Cancelled)
           || (faces && faces->end == FaceCheckResult::End::Cancelled);
}

bool WrittenChecks::passed() const
{
    return (!readBack || readBack->passed()) && (!faces || faces->passed());
}

std::optional<WrittenChecks::Place> WrittenChecks::firstFault() const
{
    // A read-back failure takes precedence over a bare face. Its place names the object and has an
    // empty rectangle, while a bare face has its box and object -1.
    if (readBack && !readBack->failures.empty())
        return Place{readBack->failures.front().frame, readBack->failures.front().object, {}};
    if (faces && !faces->runs.empty())
        return Place{faces->runs.front().first, -1, faces->runs.front().box};
    return std::nullopt;
}

QStringList WrittenChecks::lines(int most) const
{
    QStringList all;
    if (readBack && readBack->end == ReadBackResult::End::NotRead)
        all << QStringLiteral("The written file could not be read back: %1").arg(readBack->error);
    if (readBack)
        all << readBack->texts();
    if (faces && faces->end == FaceCheckResult::End::NotRead)
        all << QStringLiteral("The written file could not be searched for faces: %1").arg(faces->error);
    if (faces)
        all << faces->texts();
    if (all.size() > most) {
        // Counted before the cut, which changes the size: 15 lines with `most` 12 keep the first
        // 12 and add "... and 3 more.", 13 lines in all.
        const qsizetype rest = all.size() - most;
        all = all.mid(0, most);
        all << QStringLiteral("... and %1 more.").arg(rest);
    }
    return all;
}

void WrittenChecks::intoReport(ExportReport& report) const
{
    if (readBack && readBack->end != ReadBackResult::End::Cancelled)
        report.readBack = {true, readBack->passed(), readBack->reportLines()};
    if (faces && faces->end != FaceCheckResult::End::Cancelled) {
        QStringList said = faces->end == FaceCheckResult::End::NotRead ? QStringList{faces->error} : faces->texts();
        // The count first and the runs last, as before; between them the detector that looked.
        if (faces->end == FaceCheckResult::End::Checked)
            said = QStringList{QStringLiteral("%1 frames looked at, %2 faces found").arg(faces->framesLooked).arg(faces->facesFound)}
                   + faces->detectorLines() + said;
        report.faceCheck = {true, faces->passed(), said};
        report.faceDetector = faces->detector;
        report.faceDetectorFellBack = faces->fellBack;
        // Emptied first, so that filling the same report again does not list the runs twice.
        report.bareFaces.clear();
        for (const BareFaceRun& r : faces->runs)
            report.bareFaces.push_back({r.first, r.last, r.box, r.score});
    }
}

WrittenChecks checkWrittenFile(VideoClip& clip, const QString& written, const std::vector<ReadBackObject>& objects,
                               const WrittenCheckAsked& asked, const WrittenCheckProgress& progress)
{
    WrittenChecks out;
    FaceCheckSettings settings;
    // What the clip tells of its frames is taken before the read-back reads them on its threads.
    if (asked.faces)
        for (const ExportedFrame& e : exportedFrames(clip, containerForPath(written)))
            settings.clipFrames.push_back(e.source);
    if (asked.readBack) {
        out.readBack = readBack(clip, written, objects, [&](double done) {
            // Without a progress callback the check goes on; calling an empty std::function would
            // throw.
            return !progress || progress(WrittenCheckStage::ReadBack, done);
        });
        // A read-back that ended as Checked but found faults does not return here, so the faces
        // are still searched.
        if (out.readBack->end != ReadBackResult::End::Checked)
            return out;
        // A file meant to have no frames (an AVI clip of one frame) shows nothing to look at.
        if (out.readBack->passed() && out.readBack->measure.framesCompared == 0)
            return out;
    }
    if (!asked.faces)
        return out;
    FaceCheckResult& faces = out.faces.emplace();
    QString error, fellBack;
    const std::unique_ptr<Detector> detector = makeCheckDetector(settings, error, fellBack);
    if (!detector) {
        faces.end = FaceCheckResult::End::NotRead;
        faces.error = error;
        return out;
    }
    faces = checkFaces(written, objects, *detector, settings, [&](double done) {
        return !progress || progress(WrittenCheckStage::Faces, done);
    });
    // Set after the search, because the assignment above replaces the whole result.
    faces.fellBack = fellBack;
    return out;
}

WrittenChecks checkWrittenFile(const QString& clipPath, const QString& written, const std::vector<ReadBackObject>& objects,
                               const WrittenCheckAsked& asked, const WrittenCheckProgress& progress,
                               const std::function<bool(double done)>& opening)
{
    std::unique_ptr<VideoClip> source;
    bool stopped = false;
    const bool opened = VideoClip::open(clipPath, source, [&](double done) {
                            // The flag tells a stop by the caller from a clip that failed to open,
                            // and it also holds when the open succeeds despite the stop.
                            stopped = opening && !opening(done);
                            return !stopped;
                        }).stage == VideoClip::OpenStage::Ok;
    if (opened && !stopped)
        return checkWrittenFile(*source, written, objects, asked, progress);
    WrittenChecks out;
    // The outcome goes into the read-back even when only the faces were asked for; the overload
    // below looks for it there.
    ReadBackResult& none = out.readBack.emplace();
    if (stopped)
        none.end = ReadBackResult::End::Cancelled;
    else {
        none.end = ReadBackResult::End::NotRead;
        none.error = QStringLiteral("the clip could not be opened again to compare it with");
    }
    return out;
}

WrittenChecks checkWrittenFile(const ReadBackResult& readBack, const QString& clipPath, const QString& written,
                               const std::vector<ReadBackObject>& objects, bool faces,
                               const WrittenCheckProgress& progress, const std::function<bool(double done)>& opening)
{
    WrittenChecks out;
    if (progress && !progress(WrittenCheckStage::ReadBack, 1.0)) {
        out.readBack.emplace().end = ReadBackResult::End::Cancelled;
        return out;
    }
    out.readBack = readBack;
    // As above: no faces looked for in a file that could not be read back, or that has no frames.
    if (!faces || readBack.end != ReadBackResult::End::Checked || (readBack.passed() && readBack.measure.framesCompared == 0))
        return out;
    // The read-back is switched off, since its result is already in hand. The read-back in
    // `searched` is therefore filled only when the clip was not opened.
    const WrittenChecks searched = checkWrittenFile(clipPath, written, objects, {false, true}, progress, opening);
    if (searched.faces) {
        out.faces = searched.faces;
    } else {
        // The clip could not be opened again to map the file's frames to.
        FaceCheckResult& none = out.faces.emplace();
        // A stop during the opening becomes a cancelled face check, so that cancelled() reports
        // it. A failed opening passes its message on for lines() and the report, and the read-back
        // result copied above stays as it was.
        const bool stopped = searched.readBack && searched.readBack->end == ReadBackResult::End::Cancelled;
        none.end = stopped ? FaceCheckResult::End::Cancelled : FaceCheckResult::End::NotRead;
        if (!stopped && searched.readBack)
            none.error = searched.readBack->error;
    }
    return out;
}

} // namespace nimbrel
