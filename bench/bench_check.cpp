// The face check of a written file on sequences made from photographs of people: a virtual
// camera pans, zooms 1.0 to 1.6 and turns 5 degrees either way over each photograph (120 frames at
// 1280x720, H.264), written with nothing disguised, so that every marked face is bare. Prints one
// line per figure: NAME VALUE UNIT.
//   check.made.face_recall      of the marked faces (20 px wide and more, wholly in the picture) on
//                               the frames the check looks at, the share its detector finds
//   check.made.finder_recall    the same for the detector as Find Faces sets it up, for comparison
//   check.made.flagged          of the frames that show a marked face, the share inside a run the
//                               check names for that face
//   check.made.false_runs       runs the check names that lie on no marked face, per 100 frames
//   check.made.ms_per_frame     the check's time per frame of the file (its default threads)
// The photographs: those of the faces folder (FACES.tsv) and, with their marks (frame x y w h,
// frame 0), the group and crowd photographs of the people folder. NIMBREL_CHECK_EVERY tries
// another step, NIMBREL_CHECK_MINSIZE another smallest size, NIMBREL_CHECK_THRESHOLD another threshold,
// NIMBREL_CHECK_SURE, _LIKELY and _SEEN another rule for faces the detector is not sure of,
// NIMBREL_PEOPLE_MARKS another folder of marks.
#include "facecheck.h"
#include "facefinder.h"
#include "madesequence.h"
#include "markedfaces.h"
#include "report.h"
#include "videoclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <benchmark/benchmark.h>
#include <cstdio>

using namespace nimbrel;

namespace {

struct Photo {
    QString name;
    QImage picture;
    std::vector<QRectF> faces;
};

std::vector<QRectF> readMarks(const QString& path)
{
    std::vector<QRectF> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QTextStream in(&f);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList p = in.readLine().split(u'\t');
        if (p.size() >= 5 && p[0] == QLatin1String("0"))
            out.push_back(QRectF(p[1].toDouble(), p[2].toDouble(), p[3].toDouble(), p[4].toDouble()));
    }
    return out;
}

std::vector<Photo> photos()
{
    std::vector<Photo> out;
    const auto marked = testclips::markedFaces();
    for (auto it = marked.begin(); it != marked.end(); ++it)
        out.push_back({it.key(), testclips::markedPhotograph(it.key()), it.value()});
    const QString people = QStringLiteral(NIMBREL_PEOPLE_DIR);
    const QString marks = qEnvironmentVariable("NIMBREL_PEOPLE_MARKS", QStringLiteral(NIMBREL_PEOPLE_MARKS));
    for (const auto& [photo, tsv] : {std::pair{"group_six_faces_1280x886.jpg", "group_six_faces.tsv"},
                                     std::pair{"crowd_selfie_800x449.jpg", "crowd_selfie.tsv"}}) {
        const QImage picture(people + u'/' + QLatin1String(photo));
        std::vector<QRectF> faces = readMarks(marks + u'/' + QLatin1String(tsv));
        if (!picture.isNull() && !faces.empty())
            out.push_back({QLatin1String(photo), picture.convertToFormat(QImage::Format_RGB32), std::move(faces)});
        else
            std::fprintf(stderr, "%s: no picture or no marks, left out\n", photo);
    }
    return out;
}

FaceCheckSettings checkSettings()
{
    FaceCheckSettings s;
    if (qEnvironmentVariableIsSet("NIMBREL_CHECK_EVERY"))
        s.every = qEnvironmentVariableIntValue("NIMBREL_CHECK_EVERY");
    if (qEnvironmentVariableIsSet("NIMBREL_CHECK_MINSIZE"))
        s.detect.minSize = qEnvironmentVariableIntValue("NIMBREL_CHECK_MINSIZE");
    if (qEnvironmentVariableIsSet("NIMBREL_CHECK_SURE"))
        s.sure = qEnvironmentVariable("NIMBREL_CHECK_SURE").toDouble();
    if (qEnvironmentVariableIsSet("NIMBREL_CHECK_LIKELY"))
        s.likely = qEnvironmentVariable("NIMBREL_CHECK_LIKELY").toDouble();
    if (qEnvironmentVariableIsSet("NIMBREL_CHECK_THRESHOLD"))
        s.threshold = qEnvironmentVariable("NIMBREL_CHECK_THRESHOLD").toDouble();
    if (qEnvironmentVariableIsSet("NIMBREL_CHECK_SEEN"))
        s.seen = qEnvironmentVariableIntValue("NIMBREL_CHECK_SEEN");
    return s;
}

// The marked faces counted on frame f: 20 px wide and more, wholly inside the picture.
std::vector<int> counted(const testclips::MadeSequence& seq, int f)
{
    std::vector<int> out;
    const QRectF whole(QPointF(0, 0), QSizeF(seq.size()));
    const std::vector<QPolygonF> faces = seq.faces(f);
    for (size_t k = 0; k < faces.size(); ++k) {
        const QRectF r = faces[k].boundingRect();
        if (r.width() >= 20 && whole.contains(r))
            out.push_back(int(k));
    }
    return out;
}

bool found(const QRectF& face, const std::vector<Detection>& detections)
{
    return std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
        return (d.kind == FoundKind::Face || d.kind == FoundKind::Profile) && intersectionOverUnion(face, d.box) > 0.3;
    });
}

std::vector<QString> g_written;

void checkRun(benchmark::State& state)
{
    const FaceCheckSettings settings = checkSettings();
    QString error, fellBack;
    std::unique_ptr<Detector> detector = makeCheckDetector(settings, error, fellBack);
    if (!detector) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    int64_t frames = 0;
    for (auto _ : state)
        for (const QString& path : g_written) {
            const FaceCheckResult r = checkFaces(path, {}, *detector, settings);
            if (r.end != FaceCheckResult::End::Checked) {
                state.SkipWithError("cannot check a clip");
                return;
            }
            frames += r.framesLooked;
        }
    state.counters["frames_looked"] = double(frames);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString clipDir = qEnvironmentVariable("NIMBREL_BENCH_CLIPS", QStringLiteral("."));
    const FaceCheckSettings settings = checkSettings();
    QString error, fellBack;
    std::unique_ptr<Detector> check = makeCheckDetector(settings, error, fellBack);
    std::unique_ptr<Detector> finder = makeDetector(FindSettings{}.detect, error);
    if (!check || !finder) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::fprintf(stderr, "check: %s%s\nfinder: %s\n", qPrintable(check->describe()),
                 fellBack.isEmpty() ? "" : qPrintable(QStringLiteral(" (fell back: %1)").arg(fellBack)),
                 qPrintable(finder->describe()));
    int64_t faces = 0, checkFound = 0, finderFound = 0, shown = 0, flagged = 0, allFrames = 0;
    int falseRuns = 0;
    double checkSeconds = 0;
    for (const Photo& photo : photos()) {
        const testclips::MadeSequence seq(photo.picture, photo.faces, testclips::CameraMove{120});
        const QString path = clipDir + QStringLiteral("/check_") + QFileInfo(photo.name).completeBaseName()
                             + QStringLiteral(".mp4");
        if (!QFileInfo::exists(path) && !testclips::writeSequence(seq, path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        g_written.push_back(path);
        std::unique_ptr<VideoClip> clip;
        if (VideoClip::open(path, clip).code != 0)
            return 1;
        // The detectors on the frames the check looks at.
        int64_t clipFaces = 0, clipCheck = 0, clipFinder = 0;
        QImage picture;
        const int every = std::max(settings.every, 1);
        for (int f = 0; f < clip->frameCount(); f += every) {
            if (clip->fetch(f, picture) != 0)
                continue;
            const std::vector<Detection> c = check->detect(picture), d = finder->detect(picture);
            for (int k : counted(seq, f)) {
                const QRectF face = seq.faces(f)[size_t(k)].boundingRect();
                ++clipFaces;
                clipCheck += found(face, c) ? 1 : 0;
                clipFinder += found(face, d) ? 1 : 0;
            }
        }
        // The check itself: which frames showing a face it names for that face.
        QElapsedTimer clock;
        clock.start();
        const FaceCheckResult r = checkFaces(path, {}, *check, settings);
        checkSeconds += double(clock.nsecsElapsed()) / 1e9;
        int64_t clipShown = 0, clipFlagged = 0;
        for (int f = 0; f < clip->frameCount(); ++f)
            for (int k : counted(seq, f)) {
                ++clipShown;
                clipFlagged += std::any_of(r.runs.begin(), r.runs.end(), [&](const BareFaceRun& run) {
                    return run.first <= f && f <= run.last
                           && intersectionOverUnion(run.box, seq.faces(run.first)[size_t(k)].boundingRect()) > 0.3;
                }) ? 1 : 0;
            }
        // A run on no marked face at all (of any size, in the picture or partly out of it).
        const int clipFalse = int(std::count_if(r.runs.begin(), r.runs.end(), [&](const BareFaceRun& run) {
            const std::vector<QPolygonF> all = seq.faces(run.first);
            return std::none_of(all.begin(), all.end(), [&](const QPolygonF& face) {
                return overlapOfSmaller(run.box, face.boundingRect()) > 0.3;
            });
        }));
        std::fprintf(stderr, "%s: %lld faces looked at, check found %lld, finder %lld; %lld of %lld frames named; %d runs on no face\n",
                     qPrintable(photo.name), (long long)clipFaces, (long long)clipCheck, (long long)clipFinder,
                     (long long)clipFlagged, (long long)clipShown, clipFalse);
        faces += clipFaces;
        checkFound += clipCheck;
        finderFound += clipFinder;
        shown += clipShown;
        flagged += clipFlagged;
        falseRuns += clipFalse;
        allFrames += clip->frameCount();
    }
    std::printf("check.made.face_recall %.3f ratio\n", faces ? double(checkFound) / double(faces) : 0.0);
    std::printf("check.made.finder_recall %.3f ratio\n", faces ? double(finderFound) / double(faces) : 0.0);
    std::printf("check.made.flagged %.3f ratio\n", shown ? double(flagged) / double(shown) : 0.0);
    std::printf("check.made.false_runs %.3f perhundred\n", allFrames ? 100.0 * falseRuns / double(allFrames) : 0.0);
    std::printf("check.made.ms_per_frame %.3f ms\n", allFrames ? 1000.0 * checkSeconds / double(allFrames) : 0.0);
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("check.made.all", checkRun)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchreport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchreport::printTimes();
    if (benchreport::seconds().count("check.made.all") && allFrames > 0)
        std::printf("check.made.all.ms_per_frame %.3f ms\n", 1000.0 * benchreport::seconds()["check.made.all"] / double(allFrames));
    return 0;
}
