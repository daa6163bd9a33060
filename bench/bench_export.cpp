// The whole export of a clip with sound, in the real main window offscreen, against the ffmpeg
// program doing the same job (decode, blur one rectangle, encode with the same codec and
// quality, copy the sound). Prints one line per figure: NAME VALUE UNIT.
#include "clipwriter.h"
#include "exportrun.h"
#include "masterform.h"
#include "strictdialogs.h"
#include "readback.h"
#include "report.h"
#include "videoclip.h"
#include "ui_masterform.h"

#include <QApplication>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>

using namespace nimbrel;

namespace {

std::string g_clipDir;
// The peer's peak resident memory for each job, in MB: the largest over its runs.
std::map<std::string, double> g_peakPeer;
// Set in a run of this program that measures the memory of one of our jobs in a process of its
// own, as the peer's is: the job is run once.
bool g_memoryRun = false;
QString g_hive;
QString g_outDir;

struct Job {
    const char* name;
    const char* clip;
    const char* encoder;
    const char* out; // the output's extension
};

// Quality 64 is CRF 19 for the H.264 encoder, quantiser 12 for the others; 97 is quantiser 3.
int qualityOf(const Job& j)
{
    return std::string(j.encoder) == "libx264" ? 64 : 97;
}

void ours(benchmark::State& state, const Job* job)
{
    auto dialogs = std::make_unique<StrictDialogs>();
    StrictDialogs* d = dialogs.get();
    d->choice.encoder = QString::fromLatin1(job->encoder);
    d->choice.quality = qualityOf(*job);
    const char* clip = job->clip;
    Tmasterform form(std::move(dialogs), g_hive);
    if (!form.openavi(QString::fromStdString(g_clipDir + "/" + clip))) {
        state.SkipWithError("cannot open clip");
        return;
    }
    for (int f = 0; f < form.lastframe; ++f) {
        form.target.FrameX[size_t(f)] = 200;
        form.target.FrameY[size_t(f)] = 150;
        form.target.FrameW[size_t(f)] = 160;
        form.target.FrameH[size_t(f)] = 120;
    }
    form.ui().radioBlur->setChecked(true);
    const QString out = g_outDir + QStringLiteral("/ours.") + QLatin1String(job->out);
    for (auto _ : state) {
        d->messages.clear();
        form.writeavi(out);
        if (d->messages != QStringList{QStringLiteral("Done")}) {
            state.SkipWithError(d->messages.join(u' ').toStdString().c_str());
            return;
        }
    }
}

void ffmpeg(benchmark::State& state, const Job* job)
{
    const bool h264 = std::string(job->encoder) == "libx264";
    const std::string quality = h264 ? " -preset fast -crf 19" : " -q:v 3";
    const std::string cmd = std::string("ffmpeg -v error -y -i '") + g_clipDir + "/" + job->clip
                            + "' -filter_complex '[0:v]split[a][b];[b]crop=160:120:200:150,boxblur=4:3[c];"
                              "[a][c]overlay=200:150' -c:v " + job->encoder + quality + " -c:a copy '"
                            + g_outDir.toStdString() + "/peer." + job->out + "' >/dev/null 2>&1";
    for (auto _ : state) {
        double peakMb = 0;
        if (benchreport::runMeasured(cmd, peakMb) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        double& peak = g_peakPeer[job->name];
        peak = std::max(peak, peakMb);
    }
}

// A window on the 1080p clip with `count` objects masked on every frame, 160x120 each, spread
// over the picture, their effects taking turns (blur, pixellate, colour).
std::unique_ptr<Tmasterform> windowWithObjects(int count, StrictDialogs*& dialogs)
{
    auto owned = std::make_unique<StrictDialogs>();
    dialogs = owned.get();
    dialogs->choice.encoder = QStringLiteral("libx264");
    dialogs->choice.quality = 64;
    auto form = std::make_unique<Tmasterform>(std::move(owned), g_hive);
    if (!form->openavi(QString::fromStdString(g_clipDir + "/h264_1080.mp4")))
        return nullptr;
    QRadioButton* effects[] = {form->ui().radioBlur, form->ui().radioPixellate, form->ui().radioColour};
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            form->addObject();
        effects[k % 3]->setChecked(true);
        for (int f = 0; f <= form->lastframe; ++f) {
            form->target.FrameX[size_t(f)] = 40 + (k % 5) * 370 + (f % 20);
            form->target.FrameY[size_t(f)] = 40 + (k / 5) * 250;
            form->target.FrameW[size_t(f)] = 160;
            form->target.FrameH[size_t(f)] = 120;
        }
    }
    return form;
}

// The whole export with `count` objects.
void exportObjects(benchmark::State& state, int count)
{
    StrictDialogs* d = nullptr;
    const std::unique_ptr<Tmasterform> form = windowWithObjects(count, d);
    if (!form) {
        state.SkipWithError("cannot open clip");
        return;
    }
    const QString out = g_outDir + QStringLiteral("/objects.mp4");
    for (auto _ : state) {
        d->messages.clear();
        form->writeavi(out);
        if (d->messages != QStringList{QStringLiteral("Done")}) {
            state.SkipWithError(d->messages.join(u' ').toStdString().c_str());
            return;
        }
    }
}

// One step to the next frame, shown with every object's disguise, as the Step button does.
void stepObjects(benchmark::State& state, int count)
{
    StrictDialogs* d = nullptr;
    const std::unique_ptr<Tmasterform> form = windowWithObjects(count, d);
    if (!form) {
        state.SkipWithError("cannot open clip");
        return;
    }
    int32_t f = 0;
    for (auto _ : state) {
        f = f < form->lastframe ? f + 1 : 0;
        form->goToFrame(f);
    }
}

// The export alone of the 1080p clip with one blurred object, as render --no-check writes it:
// fetch, paint and write every frame, with no read-back; what the read-back's time is set against.
void exportAlone(benchmark::State& state)
{
    StrictDialogs* d = nullptr;
    const std::unique_ptr<Tmasterform> form = windowWithObjects(1, d);
    std::unique_ptr<VideoClip> clip;
    if (!form || VideoClip::open(QString::fromStdString(g_clipDir + "/h264_1080.mp4"), clip).stage != VideoClip::OpenStage::Ok) {
        state.SkipWithError("cannot open clip");
        return;
    }
    Disguise blur;
    blur.effect = EffectBlur;
    blur.blur = 4;
    const std::vector<PaintedObject> painted{paintedObject(form->target, blur, false)};
    const QString out = g_outDir + QStringLiteral("/alone.mp4");
    QImage frame;
    for (auto _ : state) {
        const ExportResult r = runExport(*clip, out, d->choice, frame, [&](int32_t) { return painted; }, {});
        if (!r.written()) {
            state.SkipWithError(r.failureText().toStdString().c_str());
            return;
        }
    }
}

// The read-back alone, right after the export of the 1080p clip with one blurred object, as
// render does it: the written file decoded and compared with the clip frame by frame.
void readBackAfterExport(benchmark::State& state)
{
    StrictDialogs* d = nullptr;
    const std::unique_ptr<Tmasterform> form = windowWithObjects(1, d);
    if (!form) {
        state.SkipWithError("cannot open clip");
        return;
    }
    const QString out = g_outDir + QStringLiteral("/readback.mp4");
    form->writeavi(out);
    if (d->messages != QStringList{QStringLiteral("Done")}) {
        state.SkipWithError(d->messages.join(u' ').toStdString().c_str());
        return;
    }
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(QString::fromStdString(g_clipDir + "/h264_1080.mp4"), clip).stage != VideoClip::OpenStage::Ok) {
        state.SkipWithError("cannot open clip");
        return;
    }
    Disguise blur;
    blur.effect = EffectBlur;
    blur.blur = 4;
    const std::vector<ReadBackObject> objects{{QStringLiteral("Object 1"), paintedObject(form->target, blur, false)}};
    for (auto _ : state) {
        const ReadBackResult r = readBack(*clip, out, objects);
        if (!r.passed()) {
            state.SkipWithError((QStringLiteral("read-back failed: ") + r.error + r.texts().value(0)).toStdString().c_str());
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    const char* dir = std::getenv("NIMBREL_BENCH_CLIPS");
    g_clipDir = dir ? dir : ".";
    QTemporaryDir work;
    g_outDir = work.path();
    g_hive = work.filePath(QStringLiteral("machine.reg"));
    // The window's exports are timed with their read-back, as before, and without the search of
    // the written file for faces left bare (timed by bench_detect's check.run figure).
    if (!benchreport::writeStandardHive(g_hive, "\"facecheck\"=dword:00000000\n"))
        return 1;

    g_memoryRun = std::getenv("NIMBREL_BENCH_MEMORY_RUN") != nullptr;
    static const Job jobs[] = {{"mjpeg640", "mjpeg640pcm.avi", "mjpeg", "avi"},
                               {"mpeg4_640", "mjpeg640pcm.avi", "mpeg4", "avi"},
                               {"mjpeg720", "mjpeg720pcm.avi", "mjpeg", "avi"},
                               {"mpeg4_720", "mjpeg720pcm.avi", "mpeg4", "avi"},
                               {"h264_1080", "h264_1080.mp4", "libx264", "mp4"}};
    for (const Job& j : jobs) {
        for (const auto& [who, fn] : {std::pair{"export.ours.", &ours}, std::pair{"export.ffmpeg.", &ffmpeg}})
            benchmark::RegisterBenchmark((std::string(who) + j.name).c_str(), fn, &j)
                ->Iterations(1)
                ->Repetitions(g_memoryRun ? 1 : 3)
                ->ReportAggregatesOnly(true)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
    for (const int count : {1, 20}) {
        benchmark::RegisterBenchmark(("export.objects" + std::to_string(count) + ".h264_1080").c_str(), exportObjects, count)
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("render.objects" + std::to_string(count) + "_1080").c_str(), stepObjects, count)
            ->Iterations(60)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("export.alone.h264_1080", exportAlone)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("check.readback.h264_1080", readBackAfterExport)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchreport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (g_memoryRun)
        return 0;
    benchreport::printTimes();
    for (const Job& j : jobs)
        benchreport::printRatio(std::string("export.") + j.name + ".vs_ffmpeg", std::string("export.ours.") + j.name,
                                std::string("export.ffmpeg.") + j.name);
    benchreport::printRatio("export.alone.h264_1080.vs_ffmpeg", "export.alone.h264_1080", "export.ffmpeg.h264_1080");
    benchreport::printRatio("export.objects20.vs_one", "export.objects20.h264_1080", "export.objects1.h264_1080");
    // The read-back's time over the export's alone, for the same 300 frames of 1080p H.264.
    benchreport::printRatio("check.readback.h264_1080.vs_export", "check.readback.h264_1080", "export.alone.h264_1080");
    // The peak memory of the 720p jobs (Motion JPEG and MPEG-4) and of the 1080p H.264 job, ours
    // and the peer's, each the larger of its jobs. Ours is that of this program running the one
    // job (the window opened, the clip written once) in a process of its own, as the peer's is.
    const std::pair<const char*, std::vector<std::string>> sizes[] = {{"720", {"mjpeg720", "mpeg4_720"}},
                                                                      {"1080", {"h264_1080"}}};
    for (const auto& [size, names] : sizes) {
        double ours = 0, peer = 0;
        for (const std::string& n : names) {
            if (!benchreport::seconds().count("export.ours." + n) || !g_peakPeer.count(n))
                continue;
            double peakMb = 0;
            const std::string cmd = "NIMBREL_BENCH_MEMORY_RUN=1 '/proc/" + std::to_string(getpid())
                                    + "/exe' '--benchmark_filter=^export\\.ours\\." + n + "/' >/dev/null 2>&1";
            if (benchreport::runMeasured(cmd, peakMb) == 0)
                ours = std::max(ours, peakMb);
            peer = std::max(peer, g_peakPeer[n]);
        }
        if (ours > 0 && peer > 0) {
            std::printf("export.peak_rss.%s.ours %.1f MB\n", size, ours);
            std::printf("export.peak_rss.%s.ffmpeg %.1f MB\n", size, peer);
            std::printf("export.peak_rss.%s.vs_ffmpeg %.3f ratio\n", size, ours / peer);
        }
    }
    return 0;
}
