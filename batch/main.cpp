// nimbrel-batch: the tracker, the renderer and the export from the command line.
#include "common.h"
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
#include "shotwatch.h"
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


extern "C" {
#include <libavutil/log.h>
}

using namespace nimbrel;
using namespace nimbrel::batch;

namespace {

// Prints the facts of the opened clip, as one compact JSON object or as lines of text. It goes
// through openClip as the other commands do, so the frame count is that of the clip as they see
// it.
int info(const QString& path, bool json)
{
    std::unique_ptr<VideoClip> clip;
    if (int s = openClip(path, clip))
        return s;
    const ClipStreamInfo& v = clip->streamInfo();
    const double fps = framesPerSecond(*clip);
    if (json) {
        // The rate is given twice: as a fraction such as "30000/1001", which loses nothing, and as
        // a decimal number. A clip without sound has a JSON null for its audio codec, where the
        // text form says "none".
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
        // The spacing is the rate turned over: at 25/1 frames a second the line says 1/25 s apart.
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
    // Text such as "12a" is refused here. A number like -1 parses, and is refused below once the
    // clip is open and its frame count known.
    const int n = number.toInt(&ok);
    if (!ok)
        return fail(Usage, QStringLiteral("'%1' is not a frame number").arg(number));
    const QString out = p.value(QStringLiteral("o"));
    // The suffixes allowed are the picture formats Qt can write on this machine, in lower case, so
    // the list follows the image plugins installed.
    QStringList pictures;
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        pictures << QString::fromLatin1(format).toLower();
    if (int s = refusedOutput(QStringLiteral("frame"), out, {{path, "clip"}}, pictures))
        return s;
    std::unique_ptr<VideoClip> clip;
    if (int s = openClip(path, clip))
        return s;
    // With 250 frames, 0 to 249 are taken. The test comes before fetch, so that a number out of
    // range is a usage error and not a decoding one.
    if (n < 0 || n >= clip->frameCount())
        return fail(Usage, QStringLiteral("the frame must lie from 0 to %1").arg(clip->frameCount() - 1));
    QImage image;
    // fetch gives 0 on success; another value is the error code that avierrorText puts into words.
    if (const uint32_t code = clip->fetch(n, image))
        return fail(BadInput, avierrorText(QStringLiteral("frame %1").arg(n), code));
    // The picture is made whole first, then written beside the output and renamed over it.
    QByteArray bytes;
    // The buffer writes into `bytes` through a pointer, so `bytes` is declared first and outlives
    // it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named from the suffix, because a buffer has no file name for the writer to
    // take it from.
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
        // The "x." is there only to make a file name, since containerForPath goes by a path's
        // extension.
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

// Follows one object from a marked frame in one direction and saves the result in a project. The
// output and options are checked first, then the clip is opened and the objects are taken from an
// existing project or made anew. The search loop fills the chosen object's track, and the project
// is written however the loop ended, so the masks made before a loss are kept.
int track(const QCommandLineParser& p, const QString& clipPath, const Stored& stored)
{
    TrackOptions options;
    // The stored settings fill the starting values, and trackOptions is then given the same
    // options with the command line. The values go by position, so their order must match the
    // members of SearchSettings.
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
    // The clip has to be open for this test, as its length sets the upper limit.
    if (first < 0 || first > lastframe)
        return fail(Usage, QStringLiteral("--frame must lie from 0 to %1").arg(lastframe));
    // One object with a track as long as the clip is the start of a new project. When an existing
    // project is read, its objects take this one's place.
    std::vector<TrackObject> objects(1);
    objects[0].name = QStringLiteral("Object 1");
    resetTrack(objects[0].track, clip->frameCount());
    const QString project = p.value(QStringLiteral("o"));
    const QString clipFull = QFileInfo(clipPath).absoluteFilePath();
    bool intoProject = false;
    std::vector<ShotChange> knownCuts; // those the project kept of its clip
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
        // A clip changed since the project was saved (replaced, cut short) would take the
        // project's masks past its end with it when written back.
        if (int s = refusedChangedClip(p, existing, *clip, QStringLiteral("cannot track into '%1'").arg(project),
                                       QStringLiteral("writes a new project over it")))
            return s;
        intoProject = true;
        // Kept aside until the end, when the changes of shot seen in this run are merged into
        // them; without this, writing back would drop what the project knew.
        knownCuts = existing.clipFacts().cuts;
        // The last frame and picture size passed in are those of the clip now open, which was
        // found unchanged just above.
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
        // Taken over only after the refusals above, so a project that could not be read whole is
        // never the base of what is written back.
        objects = std::move(read.objects);
    }
    // The object tracked: the first, or the one named, made when the project has none of that name.
    int chosen = 0;
    if (p.isSet(QStringLiteral("object"))) {
        // The test for an empty name is made on what objectName returns, not on the raw argument.
        const QString name = objectName(p.value(QStringLiteral("object")));
        if (name.isEmpty())
            return fail(Usage, QStringLiteral("--object needs a name"));
        chosen = objectIndex(objects, name);
        // In a new project the lone object made above simply takes the name, so "--object" does
        // not leave an empty "Object 1" beside it.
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
    // This reference points into `objects`, so it is taken after addNamedObject may have made the
    // vector grow. Adding an object later in this function could leave it dangling.
    MyTargetImage& target = objects[size_t(chosen)].track;
    QImage frame;
    if (clip->fetch(first, frame) != 0)
        return fail(BadInput, QStringLiteral("frame %1 of '%2' cannot be decoded").arg(first).arg(clipPath));
    // Marks the mask on the track at the first frame and returns the picture the search starts
    // from; a null one means the mask has no part inside the frame.
    QImage templ = markTarget(target, frame, first, mask[0], mask[1], mask[2], mask[3]);
    if (templ.isNull())
        return fail(Usage, QStringLiteral("the mask marks nothing inside the frame"));

    const bool print = p.isSet(QStringLiteral("print"));
    if (p.isSet(QStringLiteral("format")) && p.value(QStringLiteral("format")) != QLatin1String("csv")
        && p.value(QStringLiteral("format")) != QLatin1String("json"))
        return fail(Usage, QStringLiteral("--format takes csv or json, not '%1'").arg(p.value(QStringLiteral("format"))));
    Progress progress("tracking");
    // Lives outside the loop, so the same work object is handed to each pass.
    SearchWork work;
    int32_t f = first;
    const TrackRun run(first, step, clip->frameCount(), framesExported(*clip), options.stopAtHand);
    ShotWatch shots(settings.steady, step);
    std::optional<RunEnd> end;
    // In one turn the run's own stopping rule comes first, then the look for a change of shot,
    // then the search on frame f, and last the fetch of the next picture. Whichever way the loop
    // is left, `end` has been set, which the code below relies on when it reads *end.
    while (!(end = run.stopBefore(target, f))) {
        // The picture is looked at before it is searched, so a frame at which a new shot is
        // noticed gets no mask from the old one.
        if (const std::optional<ShotStop> stop = shots.look(f, frame)) {
            // What was carried past the change is cleared before the track is printed or saved. f
            // then moves to the stop's frame, so the "end" line names that one.
            clearCarried(target, *stop);
            std::fprintf(stderr, "nimbrel-batch: %s\n",
                         qPrintable(shotStopText(objects[size_t(chosen)].name, *stop)));
            end = RunEnd::ShotChange;
            f = stop->at;
            break;
        }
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
            // Seventeen significant digits are enough to read a double back exactly. A pass that
            // did not search has no match to show and prints "-".
            const QString best = pass.searched ? QString::number(pass.best, 'g', 17) : QStringLiteral("-");
            std::printf("frame %d %d %d %d %d %s\n", f, pass.place.x(), pass.place.y(), pass.place.width(),
                        pass.place.height(), qPrintable(best));
        }
        // The next pass searches with this pass's clean picture. It is taken only after the tests
        // above, so a refused match never becomes the template.
        templ = pass.clean;
        // No next frame means the run came to the edge of its range: the last frame going forward,
        // the first going back.
        const std::optional<int32_t> next = run.after(f);
        if (!next) {
            end = step > 0 ? RunEnd::LastFrame : RunEnd::FirstFrame;
            break;
        }
        // A frame that cannot be decoded leaves the picture before it, as in the window.
        QImage picture;
        // Fetched into a picture of its own, so a fetch that fails cannot disturb `frame`, which
        // the next pass then searches again.
        if (clip->fetch(*next, picture) == 0)
            frame = std::move(picture);
        else
            std::fprintf(stderr, "nimbrel-batch: frame %d cannot be decoded; the frame before stands in\n", *next);
        // f is the frame just done. Going forward from 10 in a clip whose last frame is 99, the
        // first step shows 1 of 89; going back from 10 it shows 1 of 11, as frame 0 is counted
        // too.
        if (step > 0)
            progress.show(f + 1 - first, lastframe - first);
        else
            progress.show(first - f + 1, first + 1);
        f = *next;
    }
    // Running out of memory is told apart here only to choose the message; the exit status is 3 in
    // both cases. The other ends, a change of shot among them, count as success.
    const int status = *end == RunEnd::Accuracy ? Accuracy : *end == RunEnd::OutOfMemory ? NoMemory : Ok;
    if (print)
        std::printf("end %s %d\n", runEndWord(*end), std::max(f, 0));
    const QString format = p.value(QStringLiteral("format"));
    // The table is made from the whole track over the clip's full length, so in an existing
    // project it can also hold masks from earlier runs.
    if (format == QLatin1String("csv") || format == QLatin1String("json")) {
        const QByteArray text = format == QLatin1String("csv") ? trackCsv(target, clip->frameCount())
                                                              : trackJson(target, clip->frameCount());
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    // Flushed so that the lines and the table come out before the messages on standard error.
    std::fflush(stdout);
    bool pathCut = false;
    ClipFacts facts = factsOf(*clip);
    // The known changes go in first and those of this run are merged into them, so that tracking
    // part of a clip does not forget shots found elsewhere.
    facts.cuts = std::move(knownCuts);
    mergeChanges(facts.cuts, shots.changes());
    // Written before a loss or lack of memory is reported. If the write itself fails, BadOutput is
    // returned instead, as the more pressing news.
    const QString written = writeProject(project, clipFull, lastframe, objects, &pathCut, FileAccess::AsUsual, &facts);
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

} // namespace

// Reads the options, then the settings, and hands over to one command, whose status becomes the
// exit status. Help and version answer before the settings stores are read.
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
    // parse() is used rather than process(), which would print its own message and end the program
    // itself; this way a bad option goes through fail like other usage errors.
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
    // value(0) gives an empty string when there are no arguments, which the "no command given"
    // message below tests for.
    const QString command = args.value(0);
    // The settings store named, or the user's own settings over the machine's, as the window reads them.
    const Stored stored = p.isSet(QStringLiteral("settings")) ? readStored(p.value(QStringLiteral("settings")), QString())
                                                              : readStored(machineHivePath(), userHivePath());
    // Must be set before a command runs: refusedOutput adds these files to the command's own
    // inputs, so that -o cannot name a settings store.
    if (p.isSet(QStringLiteral("settings")))
        settingsInputs = {{p.value(QStringLiteral("settings")), "settings store"}};
    else
        settingsInputs = {{machineHivePath(), "settings store"}, {userHivePath(), "settings store"}};
    const bool json = p.isSet(QStringLiteral("json"));
    // args counts the command's own name, so "frame CLIP 12" has three. These two take no file and
    // two arguments, so they are matched before the test that asks for exactly one file.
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
