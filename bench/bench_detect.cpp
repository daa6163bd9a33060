// Find Faces and Plates on made sequences: a virtual camera pans, zooms 1.0 to 1.6 and turns
// 5 degrees either way over each marked photograph, 300 frames at 1280x720 written as H.264,
// with the faces carried through the same transform. Prints one line per figure: NAME VALUE UNIT.
//   detect.face.uncovered         share of the true faces' area that no object covers, all frames
//   detect.face.false_objects     objects that never overlap a true face, per 1000 frames
//                                 ("perthousand")
//   detect.run.h264_720.vs_decode Find Faces (detection and tracking) over decoding the clip
//   check.run.h264_720.vs_decode  the written file searched for bare faces over decoding the clip
// NIMBREL_FIND_EVERY, NIMBREL_FIND_GROW and NIMBREL_FIND_MINSIZE try other settings;
// NIMBREL_CHECK_EVERY another step for the check.
#include "facecheck.h"
#include "facefinder.h"
#include "madesequence.h"
#include "markedfaces.h"
#include "report.h"
#include "videoclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

using namespace nimbrel;

namespace {

// The benchmark functions receive only a State, so main hands them the clip path through
// g_timedClip, which must be set before the benchmarks run.
QString g_clipDir;
QString g_facesDir;
QString g_timedClip;

// Variables that are not set keep the defaults of FindSettings, while a value that does not parse
// as a number becomes 0. Both main and find() call this, so the accuracy figures and the timed run
// use the same settings.
FindSettings settingsFromEnvironment()
{
    FindSettings s;
    if (qEnvironmentVariableIsSet("NIMBREL_FIND_EVERY"))
        s.every = qEnvironmentVariableIntValue("NIMBREL_FIND_EVERY");
    if (qEnvironmentVariableIsSet("NIMBREL_FIND_GROW"))
        s.grow = qEnvironmentVariable("NIMBREL_FIND_GROW").toDouble();
    if (qEnvironmentVariableIsSet("NIMBREL_FIND_MINSIZE"))
        s.detect.minSize = qEnvironmentVariableIntValue("NIMBREL_FIND_MINSIZE");
    return s;
}

// The source holds the clip by reference, so the clip must outlive it. fetch() returns 0 on
// success, which is turned into the true that the source reports for a frame it could read.
FrameSource clipSource(VideoClip& clip)
{
    return FrameSource{clip.frameCount(), [&clip](int32_t f, QImage& out) { return clip.fetch(f, out) == 0; }};
}

// The baseline of both ratios. Opening the clip is inside the timed loop, as it is in find(), so
// both sides of that ratio include it.
void decode(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<VideoClip> c;
        if (VideoClip::open(g_timedClip, c).code != 0) {
            state.SkipWithError("cannot open clip");
            return;
        }
        // One image serves all frames of a pass.
        QImage image;
        for (int i = 0; i < c->frameCount(); ++i)
            benchmark::DoNotOptimize(c->fetch(i, image));
    }
}

void find(benchmark::State& state)
{
    const FindSettings settings = settingsFromEnvironment();
    QString error;
    // Made before the loop, so the time to set up the detector is not counted.
    std::unique_ptr<Detector> detector = makeDetector(settings.detect, error);
    if (!detector) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<VideoClip> c;
        if (VideoClip::open(g_timedClip, c).code != 0) {
            // SkipWithError only marks the run as failed and does not leave the function, so the
            // return is needed.
            state.SkipWithError("cannot open clip");
            return;
        }
        benchmark::DoNotOptimize(findObjects(clipSource(*c), *detector, settings));
    }
}

// The check of a written file with every face left bare: the clip itself, with no object.
void checkRun(benchmark::State& state)
{
    // Only the step can be changed from the environment here; the other settings stay at their
    // defaults.
    FaceCheckSettings settings;
    if (qEnvironmentVariableIsSet("NIMBREL_CHECK_EVERY"))
        settings.every = qEnvironmentVariableIntValue("NIMBREL_CHECK_EVERY");
    QString error, fellBack;
    std::unique_ptr<Detector> detector = makeCheckDetector(settings, error, fellBack);
    if (!detector) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    size_t runs = 0;
    for (auto _ : state) {
        const FaceCheckResult r = checkFaces(g_timedClip, {}, *detector, settings);
        if (r.end != FaceCheckResult::End::Checked) {
            state.SkipWithError("cannot check clip");
            return;
        }
        // Overwritten on each pass, so the counter shows the runs of the last pass and not a sum.
        runs = r.runs.size();
    }
    state.counters["runs"] = double(runs);
}

} // namespace

int main(int argc, char** argv)
{
    // Pictures are painted into images only: no display is needed.
    QCoreApplication app(argc, argv);
    g_clipDir = qEnvironmentVariable("NIMBREL_BENCH_CLIPS", QStringLiteral("."));
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty()) {
        std::fprintf(stderr, "no marked faces at %s\n", qPrintable(testclips::facesDir()));
        return 1;
    }
    const FindSettings settings = settingsFromEnvironment();
    QString error;
    std::unique_ptr<Detector> detector = makeDetector(settings.detect, error);
    if (!detector) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // bare and all are sums of face area over all frames and clips, not counts of faces.
    int64_t bare = 0, all = 0, frames = 0;
    int falseObjects = 0;
    for (auto it = marked.begin(); it != marked.end(); ++it) {
        const testclips::MadeSequence seq(testclips::markedPhotograph(it.key()), it.value(), testclips::CameraMove{});
        const QString path = g_clipDir + QStringLiteral("/made_") + QFileInfo(it.key()).completeBaseName()
                             + QStringLiteral(".mp4");
        // A clip already in the folder is used again, while the true faces are computed afresh
        // from seq. After a change to the camera move, the marks or the photographs, delete the
        // made_ files, or the faces no longer match the pictures.
        if (!QFileInfo::exists(path) && !testclips::writeSequence(seq, path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        // The first clip in the order of the map is the one that gets timed.
        if (g_timedClip.isEmpty())
            g_timedClip = path;
        std::unique_ptr<VideoClip> clip;
        if (VideoClip::open(path, clip).code != 0)
            return 1;
        const FindResult r = findObjects(clipSource(*clip), *detector, settings);
        // One flag per object, for its whole track: a single frame on a true face is enough to
        // clear it.
        std::vector<bool> onFace(r.objects.size(), false);
        int64_t clipBare = 0, clipAll = 0;
        for (int f = 0; f < clip->frameCount(); ++f) {
            std::vector<QRectF> covers;
            for (size_t i = 0; i < r.objects.size(); ++i) {
                const MyTargetImage& t = r.objects[i].track;
                // The track is read at f only where it has a mask on that frame.
                if (!hasMask(t, f))
                    continue;
                const QRectF rect(t.FrameX[size_t(f)], t.FrameY[size_t(f)], t.FrameW[size_t(f)], t.FrameH[size_t(f)]);
                covers.push_back(rect);
                // A turned face is compared by its upright bounding box. Two 100x100 boxes shifted
                // by 60 px share 4000 of 16000 px, which is 0.25 and counts as a hit.
                for (const QPolygonF& face : seq.faces(f))
                    onFace[i] = onFace[i] || intersectionOverUnion(rect, face.boundingRect()) > 0.2;
            }
            // Rectangles of objects that turn out to be false count as cover too.
            const auto [b, a] = seq.uncovered(f, covers);
            clipBare += b;
            clipAll += a;
        }
        const int falses = int(std::count(onFace.begin(), onFace.end(), false));
        std::fprintf(stderr, "%s: %zu objects, %d false, %.2f %% uncovered\n", qPrintable(it.key()), r.objects.size(),
                     falses, clipAll ? 100.0 * double(clipBare) / double(clipAll) : 0.0);
        // Areas are pooled before dividing, so larger faces and longer clips weigh more: 10 bare
        // of 100 and 0 of 300 give 2.5 percent, not the mean of 5.
        bare += clipBare;
        all += clipAll;
        falseObjects += falses;
        frames += clip->frameCount();
    }
    std::printf("detect.face.uncovered %.3f percent\n", all ? 100.0 * double(bare) / double(all) : 0.0);
    // For example, 3 false objects in 1500 frames print 2.000.
    std::printf("detect.face.false_objects %.3f perthousand\n", frames ? 1000.0 * falseObjects / double(frames) : 0.0);
    // Puts the accuracy figures out before the long timed part starts.
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    // Each of the three repetitions is one full pass, measured in wall time so that work on other
    // threads counts. The names must match those given to printRatio below.
    benchmark::RegisterBenchmark("decode.h264_720", decode)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("detect.run.h264_720", find)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("check.run.h264_720", checkRun)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchreport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchreport::printTimes();
    benchreport::printRatio("detect.run.h264_720.vs_decode", "detect.run.h264_720", "decode.h264_720");
    benchreport::printRatio("check.run.h264_720.vs_decode", "check.run.h264_720", "decode.h264_720");
    return 0;
}
