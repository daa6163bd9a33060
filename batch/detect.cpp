// nimbrel-batch detect: faces and plates found and followed as the objects of a new project.
#include "common.h"
#include "facefinder.h"
#include "options.h"
#include "progress.h"
#include "projectfile.h"
#include "tracktext.h"
#include "userfiles.h"
#include "videoclip.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <memory>
#include <cstdio>

namespace nimbrel::batch {

// Finds the faces and plates of a clip and writes them as the objects of a new project.
int detect(const QCommandLineParser& p, const QString& clipPath, const Stored& stored)
{
    // The stored values go in first, as the starting point for detectOptions, which gets the same
    // settings with the command line.
    FindSettings settings;
    settings.Coeff = stored.Coeff;
    settings.surround = stored.surround;
    QString error;
    if (!detectOptions(p, settings, error))
        return fail(Usage, error);
    // Not given: the smallest size follows the clip's picture.
    if (!p.isSet(QStringLiteral("min-size")))
        settings.detect.minSize = 0;
    // Checked before the clip is opened, so a mistyped format does not cost a whole search.
    const QString format = p.value(QStringLiteral("format"));
    if (p.isSet(QStringLiteral("format")) && format != QLatin1String("csv") && format != QLatin1String("json"))
        return fail(Usage, QStringLiteral("--format takes csv or json, not '%1'").arg(format));
    const QString project = p.value(QStringLiteral("o"));
    if (int s = refusedOutput(QStringLiteral("detect"), project, {{clipPath, "clip"}}, {QStringLiteral("nmd")}))
        return s;
    // Unlike track, which can add to a project already there, detect makes a new one, so an
    // existing file needs --replace.
    if (QFileInfo::exists(project) && !p.isSet(QStringLiteral("replace")))
        return fail(Usage, QStringLiteral("'%1' already exists; --replace writes a new project over it").arg(project));
    std::unique_ptr<VideoClip> clip;
    if (int s = openClip(clipPath, clip))
        return s;
    // Set before the search starts: its progress callback returns false once a signal has come,
    // which asks findInClip to stop.
    stopOnSignals();
    Progress progress("finding");
    bool undecodable = false;
    FindResult found = findInClip(
        *clip, settings,
        [&](int64_t done, int64_t total) {
            progress.show(int(done), int(total));
            return stopSignal() == 0;
        },
        [&](int32_t f) {
            // The flag lets the first undecodable frame be told and keeps later ones quiet, so a
            // damaged clip does not flood standard error.
            if (!undecodable)
                std::fprintf(stderr, "nimbrel-batch: frame %d cannot be decoded; the frame before stands in\n", f);
            undecodable = true;
        });
    // A missing detector and a stop are dealt with before the general error. A notice is only
    // printed, and the run goes on.
    if (found.noDetector)
        return fail(BadInput, QStringLiteral("cannot look for %1: %2").arg(p.value(QStringLiteral("find")), found.error));
    if (found.cancelled)
        return stoppedBySignal();
    if (!found.notice.isEmpty())
        std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(found.notice));
    if (!found.error.isEmpty())
        return fail(BadInput, QStringLiteral("cannot read clip '%1': %2").arg(clipPath, found.error));
    const int32_t frames = clip->frameCount();
    if (p.isSet(QStringLiteral("print"))) {
        for (size_t i = 0; i < found.objects.size(); ++i) {
            const MyTargetImage& t = found.objects[i].track;
            // `first` stays -1 until a mask is met. With masks on frames 10, 11, 13 and 14 the
            // line says first 10, last 14, masked 4; the gap shows only in the count. `detected`
            // counts those masks whose source is Found.
            int32_t first = -1, last = -1, masked = 0, detected = 0;
            for (int32_t f = 0; f < frames; ++f) {
                if (!hasMask(t, f))
                    continue;
                first = first < 0 ? f : first;
                last = f;
                ++masked;
                detected += frameSource(t, f) == MaskSource::Found ? 1 : 0;
            }
            std::printf("object %s %s first %d last %d masked %d found %d\n", qPrintable(found.objects[i].name),
                        foundKindWord(found.kinds[i]), first, last, masked, detected);
        }
    }
    // A format that was given is csv or json by now, so what is not csv here is json.
    if (!format.isEmpty() && !found.objects.empty()) {
        const QByteArray text = format == QLatin1String("csv") ? objectsCsv(found.objects, frames)
                                                              : objectsJson(found.objects, frames);
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    // Flushed before the messages that follow on standard error, so the two streams keep their
    // order on a terminal.
    std::fflush(stdout);
    // Returns before writeProject, so with --replace an older project of that name survives a
    // search that finds nothing.
    if (found.objects.empty())
        return fail(NothingFound, QStringLiteral("no face or plate was found in '%1' (the detector looked at %2 frames); "
                                                 "no project was written")
                                      .arg(clipPath)
                                      .arg(found.detectionFrames));
    // Found faces are hidden whatever their size: a black fill, until render is told otherwise.
    for (TrackObject& o : found.objects)
        o.disguise = Disguise{0, Qt::black, stored.pixsize, stored.blur, {}};
    bool pathCut = false;
    ClipFacts facts = factsOf(*clip);
    // The changes of shot found on the way are saved with the clip's facts; a later track into
    // this project reads them back and keeps them.
    facts.cuts = found.cuts;
    // The project takes the last frame's number, not the count: a clip of 100 frames passes 99.
    const QString written = writeProject(project, QFileInfo(clipPath).absoluteFilePath(), frames - 1, found.objects,
                                         &pathCut, FileAccess::AsUsual, &facts);
    if (!written.isEmpty())
        return fail(BadOutput, QStringLiteral("cannot write '%1': %2").arg(project, written));
    // The project is already written at this point, so a cut path is a warning and the exit status
    // stays Ok.
    if (pathCut)
        std::fprintf(stderr, "nimbrel-batch: the clip's path is longer than 255 bytes and was cut in the project "
                             "file, so the project will not re-open its clip\n");
    return Ok;
}

} // namespace nimbrel::batch
