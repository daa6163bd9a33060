// nimbrel-batch: the tracker, the renderer and the export from the command line.
#include "clipwriter.h"
#include "clipfacts.h"
#include "objectlist.h"
#include "exportcheck.h"
#include "exportrun.h"
#include "disguisestrength.h"
#include "exportreport.h"
#include "readback.h"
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
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <optional>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

using namespace nimbrel;

namespace {

// NoMemory is no exit status of its own: a search that ran out of memory exits as Accuracy does.
enum Status { Ok = 0, Usage = 1, BadInput = 2, Accuracy = 3, BadOutput = 4, Gaps = 5, CheckFailed = 6, NothingFound = 7, NoMemory = 100 };

int fail(int status, const QString& text)
{
    std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(text));
    return status;
}

// The settings stores every command reads first: an output must never be one of them.
QList<ReadFile> settingsInputs;

// The checks on -o before a command does its work: a name refused is a usage error, a place that
// cannot take the file an output error.
int refusedOutput(const QString& command, const QString& out, const QList<ReadFile>& inputs, const QStringList& suffixes)
{
    const OutputCheck check = checkOutput(out, inputs + settingsInputs, suffixes, command);
    return check ? fail(check.nameRefused() ? Usage : BadOutput, check.text) : Ok;
}

// The stored settings as the window reads them; each of the four that cannot be read takes its
// Reset value instead of stopping the run.
struct Stored {
    int32_t Coeff = kResetCoeff, surround = kResetSurround, pixsize = kResetPixsize, blur = kResetBlur;
    bool steady = false, followSize = false;
    bool report = true;
};

Stored readStored(const QString& hive, const QString& userHive)
{
    const StoredSettings read = readStoredSettings(hive, userHive);
    Stored s;
    s.Coeff = read.Coeff.value_or(kResetCoeff);
    s.surround = read.surround.value_or(kResetSurround);
    s.pixsize = read.pixsize.value_or(kResetPixsize);
    s.blur = read.blur.value_or(kResetBlur);
    s.steady = read.steady;
    s.followSize = read.steady && read.followSize;
    s.report = read.report;
    return s;
}

int openClip(const QString& path, std::unique_ptr<VideoClip>& clip)
{
    ClipOpening r;
    {
        IndexProgress indexing;
        r = openForWork(path, clip, indexing.callback());
        indexing.finished(r.refused == ClipOpening::Refused::No);
    }
    if (r.refused == ClipOpening::Refused::Cancelled)
        return stoppedBySignal();
    if (r.refused != ClipOpening::Refused::No)
        return fail(BadInput, QStringLiteral("cannot open clip '%1': %2").arg(path, r.why));
    return Ok;
}

int info(const QString& path, bool json)
{
    std::unique_ptr<VideoClip> clip;
    if (int s = openClip(path, clip))
        return s;
    const ClipStreamInfo& v = clip->streamInfo();
    const double fps = framesPerSecond(*clip);
    if (json) {
        QJsonObject o{{QStringLiteral("frames"), clip->frameCount()},
                      {QStringLiteral("width"), clip->fileInfo().width},
                      {QStringLiteral("height"), clip->fileInfo().height},
                      {QStringLiteral("frame_rate"), QStringLiteral("%1/%2").arg(v.rate).arg(v.scale)},
                      {QStringLiteral("fps"), fps},
                      {QStringLiteral("video_codec"), v.codecName},
                      {QStringLiteral("audio_codec"), clip->hasAudio() ? QJsonValue(clip->audioCodecName()) : QJsonValue()},
                      {QStringLiteral("container"), clip->containerName()},
                      {QStringLiteral("rotation"), clip->rotation()},
                      {QStringLiteral("mirrored"), clip->mirrored()},
                      {QStringLiteral("variable_frame_rate"), clip->variableFrameRate()},
                      {QStringLiteral("timestamps_unusable"), clip->timestampsUnusable()},
                      {QStringLiteral("colour"), clip->colourDescription()}};
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    } else {
        std::printf("frames %d\nsize %dx%d\nframe rate %u/%u (%.3f fps)\nvideo %s\naudio %s\n", clip->frameCount(),
                    clip->fileInfo().width, clip->fileInfo().height, v.rate, v.scale, fps, qPrintable(v.codecName),
                    clip->hasAudio() ? qPrintable(clip->audioCodecName()) : "none");
        std::printf("container %s\nrotation %d%s\nvariable frame rate %s\ncolour %s\n", qPrintable(clip->containerName()),
                    clip->rotation(), clip->mirrored() ? " mirrored" : "", clip->variableFrameRate() ? "yes" : "no",
                    qPrintable(clip->colourDescription()));
        if (clip->timestampsUnusable())
            std::printf("timestamps unusable: they repeat or run backwards, so frames are taken in the order "
                        "the file stores them, %u/%u s apart\n", v.scale, v.rate);
    }
    return Ok;
}

// Writes frame n as the window shows it.
int frame(const QString& path, const QString& number, const QCommandLineParser& p)
{
    if (!p.isSet(QStringLiteral("o")))
        return fail(Usage, QStringLiteral("frame needs -o FRAME.png"));
    bool ok = false;
    const int n = number.toInt(&ok);
    if (!ok)
        return fail(Usage, QStringLiteral("'%1' is not a frame number").arg(number));
    const QString out = p.value(QStringLiteral("o"));
    QStringList pictures;
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        pictures << QString::fromLatin1(format).toLower();
    if (int s = refusedOutput(QStringLiteral("frame"), out, {{path, "clip"}}, pictures))
        return s;
    std::unique_ptr<VideoClip> clip;
    if (int s = openClip(path, clip))
        return s;
    if (n < 0 || n >= clip->frameCount())
        return fail(Usage, QStringLiteral("the frame must lie from 0 to %1").arg(clip->frameCount() - 1));
    QImage image;
    if (const uint32_t code = clip->fetch(n, image))
        return fail(BadInput, avierrorText(QStringLiteral("frame %1").arg(n), code));
    // The picture is made whole first, then written beside the output and renamed over it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QFileInfo(out).suffix().toLower().toLatin1());
    if (!writer.write(image))
        return fail(BadOutput, QStringLiteral("cannot write '%1': %2").arg(out, writer.errorString()));
    const QString error = writeWholeFile(out, bytes);
    if (!error.isEmpty())
        return fail(BadOutput, QStringLiteral("cannot write '%1': %2").arg(out, error));
    return Ok;
}

// The compressions each container takes, as the save dialog offers them: one line per
// container and codec, the container by the extension that asks for it.
int codecs(bool json)
{
    QJsonArray list;
    for (const QString& suffix : {QStringLiteral("avi"), QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mkv")}) {
        for (const VideoCodecOffer& o : videoCodecOffers(containerForPath(QStringLiteral("x.") + suffix))) {
            if (json)
                list.append(QJsonObject{{QStringLiteral("container"), suffix},
                                        {QStringLiteral("name"), o.encoder},
                                        {QStringLiteral("title"), o.title},
                                        {QStringLiteral("lossless"), o.lossless}});
            else
                std::printf("%s\t%s\t%s\n", qPrintable(suffix), qPrintable(o.encoder), qPrintable(o.title));
        }
    }
    if (json)
        std::printf("%s\n", QJsonDocument(list).toJson(QJsonDocument::Compact).constData());
    return Ok;
}

int track(const QCommandLineParser& p, const QString& clipPath, const Stored& stored)
{
    TrackOptions options;
    options.settings = SearchSettings{1, stored.surround, stored.Coeff, false, stored.steady, stored.followSize};
    QString error;
    if (!trackOptions(p, options, error))
        return fail(Usage, error);
    const SearchSettings& settings = options.settings;
    const QList<int>& mask = options.mask;
    const int first = options.first;
    const int step = settings.backwards ? -1 : 1;
    if (int s = refusedOutput(QStringLiteral("track"), p.value(QStringLiteral("o")), {{clipPath, "clip"}},
                              {QStringLiteral("nmd")}))
        return s;

    std::unique_ptr<VideoClip> clip;
    if (int s = openClip(clipPath, clip))
        return s;
    const int32_t lastframe = clip->frameCount() - 1;
    if (first < 0 || first > lastframe)
        return fail(Usage, QStringLiteral("--frame must lie from 0 to %1").arg(lastframe));
    std::vector<TrackObject> objects(1);
    objects[0].name = QStringLiteral("Object 1");
    resetTrack(objects[0].track, clip->frameCount());
    const QString project = p.value(QStringLiteral("o"));
    const QString clipFull = QFileInfo(clipPath).absoluteFilePath();
    bool intoProject = false;
    if (QFileInfo::exists(project) && !p.isSet(QStringLiteral("replace"))) {
        // Tracking into a project of this clip keeps what the run does not reach, and the
        // project's other objects. Anything else there is written over only on --replace.
        ProjectReader existing;
        const QString opened = existing.open(project);
        if (!opened.isEmpty())
            return fail(Usage, QStringLiteral("'%1' is no project to track into (%2); --replace writes a new project over it")
                                   .arg(project, opened));
        if (!sameFile(existing.clipPath(), clipFull))
            return fail(Usage, QStringLiteral("'%1' is a project of another clip, '%2'; --replace writes a new project over it")
                                   .arg(project, existing.clipPath()));
        intoProject = true;
        ProjectObjects read = readProjectObjects(existing, lastframe, QSize(clip->fileInfo().width, clip->fileInfo().height));
        // A project whose records cannot be read is not written back over what it holds.
        if (!read.records.isEmpty())
            return fail(BadInput, QStringLiteral("cannot read project '%1': %2").arg(project, read.records));
        // Nor one whose own block is damaged, or that holds more objects than are read:
        // written back, it would lose what could not be read.
        if (read.tooMany())
            return fail(BadInput, QStringLiteral("cannot track into '%1': it holds %2 objects, more than the %3 a project "
                                                 "may hold. It is left as it is; --replace writes a new project over it.")
                                      .arg(project)
                                      .arg(read.inFile)
                                      .arg(kMostObjects));
        if (!read.damaged.isEmpty())
            return fail(BadInput, QStringLiteral("cannot track into '%1': %2 It is left as it is; --replace writes a "
                                                 "new project over it.")
                                      .arg(project, read.damaged));
        objects = std::move(read.objects);
    }
    // The object tracked: the first, or the one named, made when the project has none of that name.
    int chosen = 0;
    if (p.isSet(QStringLiteral("object"))) {
        const QString name = objectName(p.value(QStringLiteral("object")));
        if (name.isEmpty())
            return fail(Usage, QStringLiteral("--object needs a name"));
        chosen = objectIndex(objects, name);
        if (chosen < 0 && !intoProject) {
            objects[0].name = name;
            chosen = 0;
        } else if (chosen < 0) {
            // A project keeps no more objects than this; one more would be lost on the next load.
            if (qsizetype(objects.size()) >= kMostObjects)
                return fail(Usage, QStringLiteral("'%1' holds %2 objects, the most a project keeps; '%3' cannot be added")
                                       .arg(project)
                                       .arg(objects.size())
                                       .arg(name));
            chosen = addNamedObject(objects, name, clip->frameCount());
        }
    }
    MyTargetImage& target = objects[size_t(chosen)].track;
    QImage frame;
    if (clip->fetch(first, frame) != 0)
        return fail(BadInput, QStringLiteral("frame %1 of '%2' cannot be decoded").arg(first).arg(clipPath));
    QImage templ = markTarget(target, frame, first, mask[0], mask[1], mask[2], mask[3]);
    if (templ.isNull())
        return fail(Usage, QStringLiteral("the mask marks nothing inside the frame"));

    const bool print = p.isSet(QStringLiteral("print"));
    if (p.isSet(QStringLiteral("format")) && p.value(QStringLiteral("format")) != QLatin1String("csv")
        && p.value(QStringLiteral("format")) != QLatin1String("json"))
        return fail(Usage, QStringLiteral("--format takes csv or json, not '%1'").arg(p.value(QStringLiteral("format"))));
    Progress progress("tracking");
    SearchWork work;
    int32_t f = first;
    const TrackRun run(first, step, clip->frameCount(), framesExported(*clip), options.stopAtHand);
    std::optional<RunEnd> end;
    while (!(end = run.stopBefore(target, f))) {
        const PassOutcome pass = trackPass(target, templ, frame, f, settings, work);
        if (pass.outOfMemory) {
            end = RunEnd::OutOfMemory;
            break;
        }
        if (!pass.accepted) {
            end = RunEnd::Accuracy;
            break;
        }
        if (print) {
            const QString best = pass.searched ? QString::number(pass.best, 'g', 17) : QStringLiteral("-");
            std::printf("frame %d %d %d %d %d %s\n", f, pass.place.x(), pass.place.y(), pass.place.width(),
                        pass.place.height(), qPrintable(best));
        }
        templ = pass.clean;
        const std::optional<int32_t> next = run.after(f);
        if (!next) {
            end = step > 0 ? RunEnd::LastFrame : RunEnd::FirstFrame;
            break;
        }
        // A frame that cannot be decoded leaves the picture before it, as in the window.
        QImage picture;
        if (clip->fetch(*next, picture) == 0)
            frame = std::move(picture);
        else
            std::fprintf(stderr, "nimbrel-batch: frame %d cannot be decoded; the frame before stands in\n", *next);
        if (step > 0)
            progress.show(f + 1 - first, lastframe - first);
        else
            progress.show(first - f + 1, first + 1);
        f = *next;
    }
    const int status = *end == RunEnd::Accuracy ? Accuracy : *end == RunEnd::OutOfMemory ? NoMemory : Ok;
    if (print)
        std::printf("end %s %d\n", runEndWord(*end), std::max(f, 0));
    const QString format = p.value(QStringLiteral("format"));
    if (format == QLatin1String("csv") || format == QLatin1String("json")) {
        const QByteArray text = format == QLatin1String("csv") ? trackCsv(target, clip->frameCount())
                                                              : trackJson(target, clip->frameCount());
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    std::fflush(stdout);
    bool pathCut = false;
    const QString written = writeProject(project, clipFull, lastframe, objects, &pathCut);
    if (!written.isEmpty())
        return fail(BadOutput, QStringLiteral("cannot write '%1': %2").arg(project, written));
    if (pathCut)
        std::fprintf(stderr, "nimbrel-batch: the clip's path is longer than 255 bytes and was cut in the project "
                             "file, so the project will not re-open its clip\n");
    if (status == NoMemory)
        return fail(Accuracy, QStringLiteral("frame %1: there is not enough memory to search so far round the object; "
                                             "please give a smaller --speed than %2")
                                  .arg(f)
                                  .arg(settings.surround));
    if (status == Accuracy)
        return fail(Accuracy, QStringLiteral("the object was lost on frame %1 (best match below %2 %)").arg(f).arg(settings.Coeff));
    return Ok;
}

// Finds the faces and plates of a clip and writes them as the objects of a new project.
int detect(const QCommandLineParser& p, const QString& clipPath, const Stored& stored)
{
    FindSettings settings;
    settings.Coeff = stored.Coeff;
    settings.surround = stored.surround;
    QString error;
    if (!detectOptions(p, settings, error))
        return fail(Usage, error);
    const QString format = p.value(QStringLiteral("format"));
    if (p.isSet(QStringLiteral("format")) && format != QLatin1String("csv") && format != QLatin1String("json"))
        return fail(Usage, QStringLiteral("--format takes csv or json, not '%1'").arg(format));
    const QString project = p.value(QStringLiteral("o"));
    if (int s = refusedOutput(QStringLiteral("detect"), project, {{clipPath, "clip"}}, {QStringLiteral("nmd")}))
        return s;
    if (QFileInfo::exists(project) && !p.isSet(QStringLiteral("replace")))
        return fail(Usage, QStringLiteral("'%1' already exists; --replace writes a new project over it").arg(project));
    std::unique_ptr<Detector> detector = makeDetector(settings.detect, error);
    if (!detector)
        return fail(BadInput, QStringLiteral("cannot look for %1: %2").arg(p.value(QStringLiteral("find")), error));
    std::unique_ptr<VideoClip> clip;
    if (int s = openClip(clipPath, clip))
        return s;
    stopOnSignals();
    Progress progress("finding");
    bool undecodable = false;
    const FrameSource source{clip->frameCount(), [&](int32_t f, QImage& picture) {
                                 if (clip->fetch(f, picture) == 0)
                                     return true;
                                 if (!undecodable)
                                     std::fprintf(stderr, "nimbrel-batch: frame %d cannot be decoded; the frame before "
                                                          "stands in\n", f);
                                 undecodable = true;
                                 return false;
                             }};
    FindResult found = findObjects(source, *detector, settings, [&](int64_t done, int64_t total) {
        progress.show(int(done), int(total));
        return stopSignal() == 0;
    });
    if (found.cancelled)
        return stoppedBySignal();
    if (!found.error.isEmpty())
        return fail(BadInput, QStringLiteral("cannot read clip '%1': %2").arg(clipPath, found.error));
    const int32_t frames = clip->frameCount();
    if (p.isSet(QStringLiteral("print"))) {
        for (size_t i = 0; i < found.objects.size(); ++i) {
            const MyTargetImage& t = found.objects[i].track;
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
    if (!format.isEmpty() && !found.objects.empty()) {
        const QByteArray text = format == QLatin1String("csv") ? objectsCsv(found.objects, frames)
                                                              : objectsJson(found.objects, frames);
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    std::fflush(stdout);
    if (found.objects.empty())
        return fail(NothingFound, QStringLiteral("no face or plate was found in '%1' (the detector looked at %2 frames); "
                                                 "no project was written")
                                      .arg(clipPath)
                                      .arg(found.detectionFrames));
    // Found faces are hidden whatever their size: a black fill, until render is told otherwise.
    for (TrackObject& o : found.objects)
        o.disguise = Disguise{0, Qt::black, stored.pixsize, stored.blur, {}};
    bool pathCut = false;
    const QString written = writeProject(project, QFileInfo(clipPath).absoluteFilePath(), frames - 1, found.objects, &pathCut);
    if (!written.isEmpty())
        return fail(BadOutput, QStringLiteral("cannot write '%1': %2").arg(project, written));
    if (pathCut)
        std::fprintf(stderr, "nimbrel-batch: the clip's path is longer than 255 bytes and was cut in the project "
                             "file, so the project will not re-open its clip\n");
    return Ok;
}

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

// Reads `written` back against the job: the failures on standard error, a line each. `shown`:
// how far it has come is shown (after a render, only on a terminal, where the bar is redrawn).
int checkWritten(Job& job, const QString& written, bool shown, ReadBackResult* said = nullptr)
{
    std::optional<Progress> progress;
    if (shown)
        progress.emplace("checking");
    const ReadBackResult result = readBack(*job.clip, written, job.checked(), [&](double done) {
        if (progress)
            progress->show(int(done * 1000), 1000);
        return stopSignal() == 0;
    });
    if (said)
        *said = result;
    if (result.end == ReadBackResult::End::Cancelled)
        return stoppedBySignal();
    if (result.end == ReadBackResult::End::NotRead)
        return fail(BadInput, QStringLiteral("cannot check '%1': %2").arg(written, result.error));
    for (const QString& text : result.texts())
        std::fprintf(stderr, "%s\n", qPrintable(text));
    if (!result.passed())
        return fail(CheckFailed, QStringLiteral("'%1' is not as it was meant to be written: %2 %3 found")
                                     .arg(written)
                                     .arg(result.failures.size())
                                     .arg(result.failures.size() == 1 ? QStringLiteral("fault") : QStringLiteral("faults")));
    return Ok;
}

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
    if (p.isSet(QStringLiteral("report")) && p.isSet(QStringLiteral("no-report")))
        return fail(Usage, QStringLiteral("--report and --no-report cannot both be given"));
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
    const ExportCheck check(exported, stored.Coeff, written, rendered.size() > 1);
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
    const ExportResult result = runExport(*clip, outPath, choice, frame, [&](int32_t) { return painted; }, hooks);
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
    // The written file read back, unless the caller checks it itself; its result goes in the report.
    int status = Ok;
    std::optional<ReadBackResult> readBackResult;
    if (!p.isSet(QStringLiteral("no-check"))) {
        status = checkWritten(job, outPath, isatty(2) != 0, &readBackResult.emplace());
        if (readBackResult->end == ReadBackResult::End::Cancelled)
            return status;
    }
    if (report) {
        const QString answer =
            check.undisguised().empty() ? QString() : QStringLiteral("written anyway: render was run without --strict");
        const QString unwritten = writeReport(exportReport(clip->path(), outPath, written, named, check, weak, answer,
                                                           result.notes, readBackResult ? &*readBackResult : nullptr),
                                              *report);
        if (!unwritten.isEmpty())
            return fail(BadOutput, QStringLiteral("'%1' was written, but not its report: %2").arg(outPath, unwritten));
    }
    return status;
}

// Reads a written file back against the project or track it was written from.
int check(const QCommandLineParser& p, const QString& written, const Stored& stored)
{
    const bool project = p.isSet(QStringLiteral("project"));
    const bool track = p.isSet(QStringLiteral("track"));
    if (project == track)
        return fail(Usage, QStringLiteral("check needs --project PROJECT, or --track TRACK.csv --clip CLIP"));
    if (project && p.isSet(QStringLiteral("clip")))
        return fail(Usage, QStringLiteral("check takes --clip only with --track: a project names its clip"));
    const QString from = p.value(project ? QStringLiteral("project") : QStringLiteral("track"));
    const bool isTrack = from.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) || isJsonTrack(from);
    if (track && !isTrack)
        return fail(Usage, QStringLiteral("--track takes a CSV or JSON track, not '%1'").arg(from));
    if (project && isTrack)
        return fail(Usage, QStringLiteral("'%1' is a track: check takes it with --track and --clip").arg(from));
    if (!QFileInfo(written).isFile())
        return fail(BadInput, QStringLiteral("cannot check '%1': there is no such file").arg(written));
    Job job;
    if (int s = loadJob(p, from, QStringLiteral("check"), nullptr, job))
        return s;
    if (int s = paintJob(p, stored, job))
        return s;
    stopOnSignals();
    return checkWritten(job, written, true);
}

} // namespace

int main(int argc, char** argv)
{
    // Pictures are painted into images only: no display is needed.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nimbrel-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NIMBREL_VERSION));
    // Every failure has its one line of our own; NIMBREL_AV_LOG shows what the libraries say.
    av_log_set_level(qEnvironmentVariableIsSet("NIMBREL_AV_LOG") ? AV_LOG_VERBOSE : AV_LOG_FATAL);

    QCommandLineParser p;
    declareOptions(p);
    if (!p.parse(QCoreApplication::arguments()))
        return fail(Usage, p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(p.helpText()));
        return Ok;
    }
    if (p.isSet(QStringLiteral("version"))) {
        std::printf("nimbrel-batch %s\n", NIMBREL_VERSION);
        return Ok;
    }
    const QStringList args = p.positionalArguments();
    const QString command = args.value(0);
    // The settings store named, or the user's own settings over the machine's, as the window reads them.
    const Stored stored = p.isSet(QStringLiteral("settings")) ? readStored(p.value(QStringLiteral("settings")), QString())
                                                              : readStored(machineHivePath(), userHivePath());
    if (p.isSet(QStringLiteral("settings")))
        settingsInputs = {{p.value(QStringLiteral("settings")), "settings store"}};
    else
        settingsInputs = {{machineHivePath(), "settings store"}, {userHivePath(), "settings store"}};
    const bool json = p.isSet(QStringLiteral("json"));
    if (command == QLatin1String("codecs") && args.size() == 1)
        return codecs(json);
    if (command == QLatin1String("frame") && args.size() == 3)
        return frame(args[1], args[2], p);
    if (args.size() != 2)
        return fail(Usage, command.isEmpty() ? QStringLiteral("no command given (see --help)")
                                             : QStringLiteral("'%1' takes one file (see --help)").arg(command));
    if (command == QLatin1String("info"))
        return info(args[1], json);
    if (command == QLatin1String("track"))
        return track(p, args[1], stored);
    if (command == QLatin1String("render"))
        return render(p, args[1], stored);
    if (command == QLatin1String("check"))
        return check(p, args[1], stored);
    if (command == QLatin1String("detect"))
        return detect(p, args[1], stored);
    return fail(Usage, QStringLiteral("unknown command '%1' (see --help)").arg(command));
}
