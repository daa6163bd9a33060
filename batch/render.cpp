// nimbrel-batch render and check: a project or track written disguised, and a written file read back.
#include "common.h"
#include "clipwriter.h"
#include "clipfacts.h"
#include "objectlist.h"
#include "exportcheck.h"
#include "exportrun.h"
#include "disguisestrength.h"
#include "exportreport.h"
#include "readback.h"
#include "facecheck.h"
#include "writtencheck.h"
#include "facefinder.h"
#include "options.h"
#include "progress.h"
#include "nimbrelversion.h"
#include "storedsettings.h"
#include "trackrun.h"
#include "avierror.h"
#include "ntregistry.h"
#include "patches.h"
#include "projectfile.h"
#include "trackreview.h"
#include "tracktext.h"
#include "userfiles.h"
#include "renderer.h"
#include "searchpass.h"
#include "videoclip.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <csignal>
#include <memory>
#include <cstdio>
#include <optional>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

namespace nimbrel::batch {

namespace {

// Whether `path` holds a track as JSON (as track --format json writes it) rather than a project:
// named .json, or a regular file whose text opens a JSON object.
bool isJsonTrack(const QString& path)
{
    if (path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return true;
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = f.read(64).trimmed();
    return start.startsWith('{') && start.mid(1).trimmed().startsWith('"');
}

// What render and check work on: the clip, the objects of the project or track, those rendered,
// and how each is painted.
struct Job {
    std::unique_ptr<VideoClip> clip;
    std::vector<TrackObject> objects;
    std::vector<const TrackObject*> rendered;
    std::vector<PaintedObject> painted;
    int32_t lastframe = 0;
    // Where the clip's shot changes, as far as the project knows.
    std::vector<ShotChange> cuts;
    // The objects checked in the written file: those rendered, by name, as they are painted.
    std::vector<ReadBackObject> checked() const
    {
        std::vector<ReadBackObject> out;
        for (size_t k = 0; k < rendered.size() && k < painted.size(); ++k)
            out.push_back({rendered[k]->name, painted[k]});
        return out;
    }
};

// Reads the project or track at `projectPath` (a CSV or JSON track on --clip) and opens its clip,
// and chooses the objects rendered. `command` and `out` (null for none) are refused as render's
// output is.
int loadJob(const QCommandLineParser& p, const QString& projectPath, const QString& command, const QString* out, Job& job)
{
    std::unique_ptr<VideoClip>& clip = job.clip;
    std::vector<TrackObject>& objects = job.objects;
    objects.resize(1);
    objects[0].name = QStringLiteral("Object 1");
    int32_t& lastframe = job.lastframe;
    const bool jsonTrack = !projectPath.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) && isJsonTrack(projectPath);
    if (jsonTrack || projectPath.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
        // A track as CSV (from Export Track, or boxes from another program) or as the JSON
        // track --format json writes, on the clip named.
        if (!p.isSet(QStringLiteral("clip")))
            return fail(Usage, QStringLiteral("%1 of a %2 track needs --clip CLIP")
                                   .arg(command, jsonTrack ? QStringLiteral("JSON") : QStringLiteral("CSV")));
        if (out)
            if (int s = refusedOutput(command, *out, {{projectPath, "track"}, {p.value(QStringLiteral("clip")), "clip"}},
                                      exportSuffixes()))
                return s;
        if (int s = openClip(p.value(QStringLiteral("clip")), clip))
            return s;
        lastframe = clip->frameCount() - 1;
        QByteArray text;
        const QString unreadable = readTrackFile(projectPath, text);
        if (!unreadable.isEmpty())
            return fail(BadInput, QStringLiteral("cannot read track '%1': %2").arg(projectPath, unreadable));
        if (jsonTrack) {
            QByteArray csv;
            const QString error = jsonTrackAsCsv(text, csv);
            if (!error.isEmpty())
                return fail(BadInput, QStringLiteral("cannot read track '%1': %2").arg(projectPath, error));
            text = csv;
        }
        // A track naming its objects paints just those; masks without a name go to "Object 1".
        objects.clear();
        const QString error = readObjectsCsv(text, clip->frameCount(), objects, -1);
        if (!error.isEmpty())
            return fail(BadInput, QStringLiteral("cannot read track '%1': %2").arg(projectPath, error));
    } else {
        ProjectReader reader;
        const QString opened = reader.open(projectPath);
        if (!opened.isEmpty())
            return fail(BadInput, QStringLiteral("cannot read project '%1': %2").arg(projectPath, opened));
        if (out)
            if (int s = refusedOutput(command, *out, {{projectPath, "project"}, {reader.clipPath(), "clip"}}, exportSuffixes()))
                return s;
        if (int s = openClip(reader.clipPath(), clip))
            return s;
        const QString doing = command == QLatin1String("render") ? QStringLiteral("cannot render '%1'")
                                                                 : QStringLiteral("cannot check against '%1'");
        if (int s = refusedChangedClip(p, reader, *clip, doing.arg(projectPath),
                                       command == QLatin1String("render")
                                           ? QStringLiteral("renders the project on the clip as it is")
                                           : QStringLiteral("checks the file against the project on the clip as it is")))
            return s;
        lastframe = clip->frameCount() - 1;
        // The disguises the project was saved with give what the options do not; what cannot be
        // painted as the project asks is refused, not left out.
        ProjectObjects read = readProjectObjects(reader, lastframe, QSize(clip->fileInfo().width, clip->fileInfo().height));
        if (!read.records.isEmpty())
            return fail(BadInput, QStringLiteral("cannot read project '%1': %2").arg(projectPath, read.records));
        if (read.tooMany())
            return fail(BadInput, QStringLiteral("cannot read project '%1': it holds %2 objects, more than the %3 a "
                                                 "project may hold")
                                      .arg(projectPath)
                                      .arg(read.inFile)
                                      .arg(kMostObjects));
        if (!read.negative.isEmpty())
            return fail(BadInput, QStringLiteral("cannot read project '%1': %2").arg(projectPath, read.negative));
        if (!read.damaged.isEmpty())
            std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(read.damaged));
        objects = std::move(read.objects);
        job.cuts = reader.clipFacts().cuts;
    }
    // The objects rendered: those named, else every one shown in the window.
    std::vector<const TrackObject*>& rendered = job.rendered;
    if (p.isSet(QStringLiteral("object"))) {
        for (const QString& name : p.values(QStringLiteral("object"))) {
            const int k = objectIndex(objects, name.simplified());
            if (k < 0)
                return fail(Usage, QStringLiteral("the track has no object called '%1'").arg(name));
            if (std::find(rendered.begin(), rendered.end(), &objects[size_t(k)]) == rendered.end())
                rendered.push_back(&objects[size_t(k)]);
        }
        // In the project's order, later ones painted over earlier ones.
        std::sort(rendered.begin(), rendered.end());
    } else {
        for (const TrackObject& o : objects)
            if (o.visible)
                rendered.push_back(&o);
    }
    return Ok;
}

// Each rendered object's disguise: the options, over what the project saved for it, over the settings.
int paintJob(const QCommandLineParser& p, const Stored& stored, Job& job)
{
    DisguiseOptions options;
    QString error;
    if (!disguiseOptions(p, stored.pixsize, stored.blur, options, error))
        return fail(Usage, error);
    QImage cloneSource;
    if (options.cloneFrame
        && (*options.cloneFrame < 0 || *options.cloneFrame > job.lastframe
            || job.clip->fetch(*options.cloneFrame, cloneSource) != 0))
        return fail(Usage, QStringLiteral("--clone-from names no frame of the clip"));
    for (const TrackObject* o : job.rendered) {
        const Disguise d = disguiseFor(*o, options, job.lastframe, cloneSource);
        if (d.effect == EffectClone && d.clone.isNull() && cloneSource.isNull())
            return fail(Usage, QStringLiteral("--effect clone needs --clone-from FRAME:L,T"));
        job.painted.push_back(paintedObject(o->track, d, o->inverse));
    }
    return Ok;
}

// What the face check of `written` found, on standard error; its exit status.
int saidFaces(const FaceCheckResult& result, const QString& written)
{
    if (result.end == FaceCheckResult::End::Cancelled)
        return stoppedBySignal();
    if (result.end == FaceCheckResult::End::NotRead)
        return fail(BadInput, QStringLiteral("cannot check '%1': %2").arg(written, result.error));
    if (!result.fellBack.isEmpty())
        std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(result.detectorLines().constLast()));
    if (result.framesUnread > 0)
        std::fprintf(stderr, "nimbrel-batch: %d %s of '%s' could not be decoded and were not looked at\n",
                     result.framesUnread, result.framesUnread == 1 ? "frame" : "frames", qPrintable(written));
    for (const QString& text : result.texts())
        std::fprintf(stderr, "%s\n", qPrintable(text));
    if (!result.passed())
        return fail(FacesBare, QStringLiteral("'%1' may still show a face on %2 %3 of frames")
                                   .arg(written)
                                   .arg(result.runs.size())
                                   .arg(result.runs.size() == 1 ? QStringLiteral("run") : QStringLiteral("runs")));
    return Ok;
}

// Reads `written` back against the job, and with `faces` looks for faces no disguise covers: the
// faults on standard error, a line each. `shown`: how far it has come is shown (after a render,
// only on a terminal, where the bar is redrawn). A file not as it was meant to be exits as such;
// its faces are listed all the same. Checks stopped by a signal end with its status, said on
// standard error unless `said` takes what was found (the caller then says what it left).
int checkWritten(Job& job, const QString& written, bool faces, bool shown, WrittenChecks* said = nullptr,
                 const ReadBackResult* readWhileWriting = nullptr)
{
    std::optional<Progress> reading, looking;
    if (shown)
        reading.emplace("checking");
    const WrittenCheckProgress progress = [&](WrittenCheckStage stage, double done) {
        std::optional<Progress>& bar = stage == WrittenCheckStage::ReadBack ? reading : looking;
        if (!bar && shown && stage == WrittenCheckStage::Faces)
            bar.emplace("looking for faces");
        if (bar)
            bar->show(int(done * 1000), 1000);
        return stopSignal() == 0;
    };
    // A file read back as it was written is searched for faces by a reader of the clip of its own.
    const WrittenChecks checks =
        readWhileWriting ? checkWrittenFile(*readWhileWriting, job.clip->path(), written, job.checked(), faces, progress,
                                            [](double) { return stopSignal() == 0; })
                         : checkWrittenFile(*job.clip, written, job.checked(), {true, faces}, progress);
    if (said)
        *said = checks;
    if (checks.cancelled())
        return said ? 128 + stopSignal() : stoppedBySignal();
    const ReadBackResult& result = *checks.readBack;
    if (result.end == ReadBackResult::End::NotRead)
        return fail(BadInput, QStringLiteral("cannot check '%1': %2").arg(written, result.error));
    for (const QString& text : result.texts())
        std::fprintf(stderr, "%s\n", qPrintable(text));
    int status = Ok;
    if (!result.passed())
        status = fail(CheckFailed, QStringLiteral("'%1' is not as it was meant to be written: %2 %3 found")
                                       .arg(written)
                                       .arg(result.failures.size())
                                       .arg(result.failures.size() == 1 ? QStringLiteral("fault") : QStringLiteral("faults")));
    if (!checks.faces)
        return status;
    const int facesStatus = saidFaces(*checks.faces, written);
    return status == CheckFailed && (facesStatus == Ok || facesStatus == FacesBare) ? status : facesStatus;
}

} // namespace

int render(const QCommandLineParser& p, const QString& projectPath, const Stored& stored)
{
    if (!p.isSet(QStringLiteral("o")))
        return fail(Usage, QStringLiteral("render needs -o OUT.avi (or .mp4, .mov, .mkv)"));
    Job job;
    const QString out = p.value(QStringLiteral("o"));
    if (int s = loadJob(p, projectPath, QStringLiteral("render"), &out, job))
        return s;
    // Where the report goes, checked before any work as the output is.
    std::optional<ReportTargets> report;
    if (p.isSet(QStringLiteral("faces")) && p.isSet(QStringLiteral("no-check")))
        return fail(Usage, QStringLiteral("--faces and --no-check cannot both be given"));
    if (p.isSet(QStringLiteral("report")) && p.isSet(QStringLiteral("no-report")))
        return fail(Usage, QStringLiteral("--report and --no-report cannot both be given"));
    ReportOptions reportAs;
    {
        QString error;
        if (!reportOptions(p, reportAs, error))
            return fail(Usage, error);
    }
    if (p.isSet(QStringLiteral("report")) || (stored.report && !p.isSet(QStringLiteral("no-report")))) {
        const bool track = isJsonTrack(projectPath) || projectPath.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
        const QList<ReadFile> inputs{{projectPath, track ? "track" : "project"}, {job.clip->path(), "clip"}};
        report = reportTargets(p.value(QStringLiteral("o")), p.value(QStringLiteral("report")), inputs + settingsInputs);
        if (report->refused())
            return fail(Usage, report->refusal);
        if (!report->skipped.isEmpty()) {
            std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(report->skipped));
            report.reset();
        }
    }
    std::unique_ptr<VideoClip>& clip = job.clip;
    const std::vector<const TrackObject*>& rendered = job.rendered;
    // A render that would disguise nothing writes the clip unchanged: refused. Frames inside a
    // track without a mask, or past where a run lost the object, would show it: said, and
    // refused on --strict.
    const int32_t written = framesExported(*clip);
    std::vector<ExportedObject> exported;
    for (const TrackObject* o : rendered)
        exported.push_back({o->name, &o->track});
    const ExportCheck check(exported, stored.Coeff, written, rendered.size() > 1, job.cuts,
                            QSize(clip->fileInfo().width, clip->fileInfo().height));
    if (check.nothingMasked())
        return fail(Gaps, ExportCheck::nothingMaskedReport(p.isSet(QStringLiteral("object"))));
    if (!check.undisguised().empty()) {
        if (p.isSet(QStringLiteral("strict")))
            return fail(Gaps, check.report(true));
        std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(check.report(false)));
    }

    if (int s = paintJob(p, stored, job))
        return s;
    const std::vector<PaintedObject>& painted = job.painted;
    // A disguise that changes nothing is no disguise, from the options, the project or the settings.
    for (size_t k = 0; k < rendered.size(); ++k) {
        const PaintedObject& o = painted[k];
        if (unchangingDisguise(o.effect, o.inputs.pixsize, o.inputs.blur).isEmpty())
            continue;
        const bool cells = o.effect == EffectPixellate;
        const QString what = cells ? QStringLiteral("pixel cells of %1 change").arg(o.inputs.pixsize)
                                   : QStringLiteral("a blur of %1 changes").arg(o.inputs.blur);
        return fail(BadInput, QStringLiteral("%1 would be written as it is: %2 nothing (--%3 takes %4 to %5)")
                                  .arg(rendered[k]->name, what, cells ? QStringLiteral("pixsize") : QStringLiteral("blur"))
                                  .arg(cells ? 2 : 1)
                                  .arg(kLongestSide));
    }
    // A disguise too weak for its object's size is said, and painted as given.
    std::vector<ExportedPainted> named;
    for (size_t k = 0; k < rendered.size(); ++k)
        named.push_back({rendered[k]->name, painted[k], int(k)});
    const std::vector<WeakDisguise> weak = weakAmong(named, written, QSize(clip->fileInfo().width, clip->fileInfo().height));
    for (const WeakDisguise& w : weak)
        std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(w.warning()));
    CompressionChoice choice;
    QString error;
    if (!compressionOptions(p, containerForPath(p.value(QStringLiteral("o"))), clip->hasAudio(), choice, error))
        return fail(Usage, error);
    const QString outPath = p.value(QStringLiteral("o"));
    stopOnSignals();
    Progress progress("rendering");
    QImage frame(clip->fileInfo().width, clip->fileInfo().height, QImage::Format_RGB32);
    frame.fill(Qt::black);
    ExportHooks hooks;
    hooks.progress = [&](int32_t done, int32_t total) {
        if (done > 0)
            progress.show(done, total);
        return stopSignal() == 0;
    };
    hooks.fetchFailed = [](int32_t i) {
        std::fprintf(stderr, "nimbrel-batch: frame %d cannot be decoded; the frame before stands in\n", i);
    };
    // The file is read back as it is written, unless the caller checks it itself.
    const std::vector<ReadBackObject> checkedObjects = job.checked();
    const ExportResult result = runExport(*clip, outPath, choice, frame, [&](int32_t) { return painted; }, hooks,
                                          p.isSet(QStringLiteral("no-check")) ? nullptr : &checkedObjects);
    if (result.end == ExportResult::End::Stopped)
        return stoppedBySignal();
    if (result.badSize())
        return fail(Usage, QStringLiteral("codec '%1' cannot store frames of %2 x %3 pixels")
                               .arg(choice.encoder)
                               .arg(clip->fileInfo().width)
                               .arg(clip->fileInfo().height));
    if (!result.written())
        return fail(BadOutput, QStringLiteral("cannot write '%1': %2")
                                   .arg(outPath, result.end == ExportResult::End::NotConverted
                                                     ? QStringLiteral("frame %1 cannot be converted").arg(result.frame)
                                                     : result.failureText()));
    if (written <= 0)
        progress.show(1, 1);
    for (const QString& note : result.notes)
        std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(note));
    // The written file read back (and with --faces searched for faces left bare), unless the
    // caller checks it itself; what was found goes in the report.
    int status = Ok;
    WrittenChecks checks;
    if (!p.isSet(QStringLiteral("no-check"))) {
#ifdef NIMBREL_TEST_SEAMS
        // The tests stop a render here, as a signal that comes while the file is read back.
        // Only the signals that ask a run to stop, which the program handles.
        if (const int signal = qEnvironmentVariableIntValue("NIMBREL_TEST_SIGNAL_AT_CHECK");
            signal == SIGINT || signal == SIGTERM || signal == SIGHUP)
            std::raise(signal);
#endif
        status = checkWritten(job, outPath, p.isSet(QStringLiteral("faces")), isatty(2) != 0, &checks,
                              result.readBack ? &*result.readBack : nullptr);
    }
    // A stop while the file was read back leaves it in place, whole but not checked: its report
    // says so (its checks "not run"), and so does the last line.
    const bool stopped = checks.cancelled();
    QString unwritten;
    if (report) {
        const QString answer =
            check.undisguised().empty() ? QString() : QStringLiteral("written anyway: render was run without --strict");
        ExportReport made = exportReport(clip->path(), outPath, written, named, check, weak, answer, result.notes, nullptr);
        checks.intoReport(made);
        made.encoder = result.encoder;
        for (const TrackObject& o : job.objects)
            if (std::find(rendered.begin(), rendered.end(), &o) == rendered.end() && anyMask(o.track))
                made.objectsLeftOut << QStringLiteral("%1: %2").arg(o.name, o.visible ? QStringLiteral("not asked for")
                                                                                     : QStringLiteral("hidden"));
        made.operatorName = reportAs.operatorName;
        unwritten = writeReport(made, *report, reportAs.mode);
    }
    if (stopped)
        return stoppedBySignal(QStringLiteral("'%1' was written, but %2; %3")
                                   .arg(outPath,
                                        checks.readBack && checks.readBack->end == ReadBackResult::End::Cancelled
                                            ? QStringLiteral("not checked")
                                            : QStringLiteral("not searched for faces"),
                                        !report              ? QStringLiteral("no report was written")
                                                 : unwritten.isEmpty() ? QStringLiteral("its report, '%1', says so").arg(report->json)
                                                                       : QStringLiteral("its report could not be written: %1").arg(unwritten)));
    if (!unwritten.isEmpty())
        return fail(BadOutput, QStringLiteral("'%1' was written, but not its report: %2").arg(outPath, unwritten));
    return status;
}

namespace {

// Looks for every face in `written`: each run of frames on standard error, a line each.
int checkFacesIn(const QString& written)
{
    const FaceCheckSettings settings;
    QString error, fellBack;
    std::unique_ptr<Detector> detector = makeCheckDetector(settings, error, fellBack);
    if (!detector)
        return fail(BadInput, QStringLiteral("cannot look for faces in '%1': %2").arg(written, error));
    Progress progress("looking for faces");
    FaceCheckResult result = checkFaces(written, {}, *detector, settings, [&](double done) {
        progress.show(int(done * 1000), 1000);
        return stopSignal() == 0;
    });
    result.fellBack = fellBack;
    return saidFaces(result, written);
}

} // namespace

namespace {

// The clip the report was written from: `given` (--clip), else the file of the source's name
// beside the report or beside the written file, whichever has the report's SHA-256. Its path in
// `clip`; a status other than Ok has been said.
int reportedClip(const ReadReport& report, const QString& reportPath, const QString& written, const QString& given,
                 QString& clip)
{
    const ReportFile& source = report.source;
    const auto fits = [&source](const QString& path) {
        if (!QFileInfo(path).isFile() || (source.size >= 0 && QFileInfo(path).size() != source.size))
            return false;
        return reportFile(path).sha256 == source.sha256;
    };
    if (!given.isEmpty()) {
        if (!QFileInfo(given).isFile())
            return fail(BadInput, QStringLiteral("cannot read clip '%1': there is no such file").arg(given));
        if (!fits(given))
            return fail(BadInput, QStringLiteral("'%1' is not the clip the report was written from: the report names "
                                                 "'%2' of SHA-256 %3")
                                      .arg(given, source.name, source.sha256));
        clip = given;
        return Ok;
    }
    // A name with a folder in it is no name the report writes: nothing is looked for elsewhere.
    QStringList tried;
    if (QFileInfo(source.name).fileName() == source.name && source.name != QLatin1String("..")
        && source.name != QLatin1String(".")) {
        for (const QString& folder : {QFileInfo(reportPath).absolutePath(), QFileInfo(written).absolutePath()}) {
            const QString path = QDir(folder).filePath(source.name);
            if (tried.contains(path))
                continue;
            tried << path;
            if (fits(path)) {
                clip = path;
                return Ok;
            }
        }
    }
    return fail(BadInput, QStringLiteral("cannot find the clip the report was written from, '%1' of SHA-256 %2, beside "
                                         "the report or the file (%3); --clip CLIP names it")
                              .arg(source.name, source.sha256,
                                   tried.isEmpty() ? QStringLiteral("its name has a folder in it")
                                                   : QStringLiteral("not at '%1'").arg(tried.join(QStringLiteral("' or '")))));
}

// The job of a check against the report at `reportPath`: its clip, its objects with their masks
// and disguises, those named by --object or every one.
int loadReportJob(const QCommandLineParser& p, const QString& reportPath, const QString& written, Job& job)
{
    ReadReport report;
    const QString error = readReport(reportPath, report);
    if (!error.isEmpty())
        return fail(BadInput, QStringLiteral("cannot read report '%1': %2").arg(reportPath, error));
    QString clipPath;
    if (int s = reportedClip(report, reportPath, written, p.value(QStringLiteral("clip")), clipPath))
        return s;
    if (int s = openClip(clipPath, job.clip))
        return s;
    job.lastframe = job.clip->frameCount() - 1;
    // The masks lie on the frames written, which the clip holds.
    int32_t masked = job.clip->frameCount();
    QString lastIs = QStringLiteral("the clip's last");
    if (report.framesWritten > 0 && report.framesWritten < masked) {
        masked = report.framesWritten;
        lastIs = QStringLiteral("the last written");
    }
    std::vector<Disguise> disguises;
    for (const ReportObject& r : report.objects) {
        TrackObject o;
        o.id = int(job.objects.size());
        o.name = r.name;
        o.inverse = r.inverse;
        resetTrack(o.track, job.clip->frameCount());
        const QString unread = setReportMasks(r.masks, masked, lastIs, o.track);
        if (!unread.isEmpty())
            return fail(BadInput, QStringLiteral("cannot check against report '%1': the masks of '%2' do not fit the clip "
                                                 "'%3' (%4)")
                                      .arg(reportPath, r.name, clipPath, unread));
        job.objects.push_back(std::move(o));
        disguises.push_back(r.disguise);
    }
    std::vector<size_t> chosen;
    if (p.isSet(QStringLiteral("object"))) {
        for (const QString& name : p.values(QStringLiteral("object"))) {
            const int k = objectIndex(job.objects, name.simplified());
            if (k < 0)
                return fail(Usage, QStringLiteral("the report names no object called '%1'").arg(name));
            if (std::find(chosen.begin(), chosen.end(), size_t(k)) == chosen.end())
                chosen.push_back(size_t(k));
        }
        std::sort(chosen.begin(), chosen.end());
    } else {
        for (size_t k = 0; k < job.objects.size(); ++k)
            chosen.push_back(k);
    }
    for (size_t k : chosen) {
        job.rendered.push_back(&job.objects[k]);
        job.painted.push_back(paintedObject(job.objects[k].track, disguises[k], job.objects[k].inverse));
    }
    // A file changed since it was written is checked all the same, and said to be another.
    if (!report.output.sha256.isEmpty() && reportFile(written).sha256 != report.output.sha256)
        std::fprintf(stderr, "nimbrel-batch: '%s' is not the file the report was written with (its SHA-256 differs); "
                             "it is checked against what the report says\n",
                     qPrintable(written));
    return Ok;
}

} // namespace

// Reads a written file back against the project or track it was written from, or against the
// report written with it; with --faces it also looks for faces no disguise covers, or with no
// project, track or report for every face.
int check(const QCommandLineParser& p, const QString& written, const Stored& stored)
{
    const bool project = p.isSet(QStringLiteral("project"));
    const bool track = p.isSet(QStringLiteral("track"));
    const bool faces = p.isSet(QStringLiteral("faces"));
    const bool reportGiven = p.isSet(QStringLiteral("report"));
    if (reportGiven && (project || track))
        return fail(Usage, QStringLiteral("check takes --report only without --project and --track"));
    // The report named, or the one beside the file when it is a report of this program, tells
    // what the file was written from.
    const QString besideReport = written + QStringLiteral(".report.json");
    const bool fromReport = !project && !track && (reportGiven || (QFileInfo(written).isFile() && isJsonReport(besideReport)));
    const bool facesOnly = faces && !project && !track && !fromReport;
    if (project == track && !facesOnly && !fromReport)
        return fail(Usage, QStringLiteral("check needs --project PROJECT, or --track TRACK.csv --clip CLIP, or the report "
                                          "written with the file (beside it as '%1', or --report REPORT.json)")
                               .arg(besideReport));
    if (facesOnly && p.isSet(QStringLiteral("clip")))
        return fail(Usage, QStringLiteral("check takes --clip only with --track"));
    if (facesOnly && p.isSet(QStringLiteral("object")))
        return fail(Usage, QStringLiteral("check takes --object only with --project or --track"));
    if (fromReport)
        for (const char* option : {"effect", "colour", "pixsize", "blur", "clone-from"})
            if (p.isSet(QString::fromLatin1(option)))
                return fail(Usage, QStringLiteral("check takes the disguises from the report: --%1 is taken only with "
                                                  "--project or --track")
                                       .arg(QString::fromLatin1(option)));
    // Looked at, never opened, before it is known to be a file: a pipe is not waited on.
    const QFileInfo info(written);
    if (!info.isFile()) {
        const QString what = info.isDir()       ? QStringLiteral("it is a folder, not a file")
                             : info.exists()    ? QStringLiteral("it is a pipe, a device or another special file, not a file")
                             : info.isSymLink() ? QStringLiteral("it is a link to '%1', which is not there").arg(info.symLinkTarget())
                                                : QStringLiteral("there is no such file");
        return fail(BadInput, QStringLiteral("cannot check '%1': %2").arg(written, what));
    }
    if (facesOnly) {
        stopOnSignals();
        return checkFacesIn(written);
    }
    if (fromReport) {
        Job job;
        if (int s = loadReportJob(p, reportGiven ? p.value(QStringLiteral("report")) : besideReport, written, job))
            return s;
        stopOnSignals();
        return checkWritten(job, written, faces, true);
    }
    if (project && p.isSet(QStringLiteral("clip")))
        return fail(Usage, QStringLiteral("check takes --clip only with --track: a project names its clip"));
    const QString from = p.value(project ? QStringLiteral("project") : QStringLiteral("track"));
    const bool isTrack = from.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) || isJsonTrack(from);
    if (track && !isTrack)
        return fail(Usage, QStringLiteral("--track takes a CSV or JSON track, not '%1'").arg(from));
    if (project && isTrack)
        return fail(Usage, QStringLiteral("'%1' is a track: check takes it with --track and --clip").arg(from));
    Job job;
    if (int s = loadJob(p, from, QStringLiteral("check"), nullptr, job))
        return s;
    if (int s = paintJob(p, stored, job))
        return s;
    stopOnSignals();
    return checkWritten(job, written, faces, true);
}

} // namespace nimbrel::batch
