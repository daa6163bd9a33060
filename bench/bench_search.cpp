// A whole search run and the frame renderer, in the real main window offscreen, against the
// ffmpeg program's single-thread decode of the same clip and against one frame fetch.
// Prints one line per figure: NAME VALUE UNIT.
#include "strictdialogs.h"
#include "globals.h"
#include "masterform.h"
#include "report.h"
#include "trackstrip.h"
#include "ui_masterform.h"

#include <QApplication>
#include <random>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace nimbrel;

namespace {

// Both globals are filled in by main before a benchmark runs, and the functions below only read
// them. The hive lies in a temporary directory that lives until main returns, so each window
// opened during the runs can still read it.
std::string g_clipDir;
QString g_hive;

std::string clip(const char* name)
{
    return g_clipDir + "/" + name;
}

// The questions the last window opened was asked; none is expected.
StrictDialogs* g_said = nullptr;

// A window on the clip with its own hive holding 70, 12, 4, 4.
std::unique_ptr<Tmasterform> openWindow(const char* name)
{
    auto dialogs = std::make_unique<StrictDialogs>();
    g_said = dialogs.get();
    auto form = std::make_unique<Tmasterform>(std::move(dialogs), g_hive);
    form->openavi(QString::fromStdString(clip(name)));
    return form;
}

// The mask over a textured 64x64 area of the first frame, as a drag would set it.
void markMask(Tmasterform& form, QRect r)
{
    // The click handler is called directly, not through the button, so the checked state has to be
    // set by hand first.
    form.ui().SpeedButton1->setChecked(true);
    form.SpeedButton1Click();
    form.AVIImageMouseDown(r.left(), r.top());
    form.AVIImageMouseMove(r.right(), r.bottom());
    // QRect::right() is left + width - 1. For QRect(16, 16, 64, 64) it gives 79, so the release
    // lands on 80 and the drag spans 80 - 16 = 64 pixels.
    form.AVIImageMouseUp(r.right() + 1, r.bottom() + 1);
}

void searchRun(benchmark::State& state, bool steady)
{
    steadytrack = steady;
    std::unique_ptr<Tmasterform> form = openWindow("mjpeg640.avi");
    steadytrack = steady; // the window's settings were read from the hive
    if (!form->clipOpen()) {
        state.SkipWithError("cannot open clip");
        return;
    }
    form->ui().radioBlur->setChecked(true);
    for (auto _ : state) {
        state.PauseTiming();
        form->StopSearchButClick();
        form->rewbutClick();
        markMask(*form, QRect(16, 16, 64, 64));
        state.ResumeTiming();
        form->SandDbutClick();
        if (form->currentframe != form->lastframe) {
            state.SkipWithError("the run did not reach the clip's end");
            return;
        }
        if (!g_said->messages.isEmpty()) {
            state.SkipWithError(g_said->messages.join(u' ').toStdString().c_str());
            return;
        }
    }
}

void ffmpegDecode(benchmark::State& state)
{
    // The null muxer throws the decoded frames away, so no encoding or file writing is timed,
    // though starting the process is. Output is discarded to keep it out of the printed figures.
    const std::string cmd = "ffmpeg -v error -threads 1 -i '" + clip("mjpeg640.avi") + "' -f null - >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
}

void paintPatch(benchmark::State& state, int effect)
{
    std::unique_ptr<Tmasterform> form = openWindow("mjpeg640.avi");
    if (!form->clipOpen()) {
        state.SkipWithError("cannot open clip");
        return;
    }
    (effect == EffectBlur ? form->ui().radioBlur : form->ui().radioPixellate)->setChecked(true);
    // The rectangle is written straight into the track's entry for frame 0, so no mouse drag or
    // search is needed before painting.
    MyTargetImage& t = form->target;
    t.FrameX[0] = 200;
    t.FrameY[0] = 150;
    t.FrameW[0] = 160;
    t.FrameH[0] = 120;
    for (auto _ : state)
        form->paintdisguise();
}

void grabFrame(benchmark::State& state)
{
    std::unique_ptr<VideoClip> c;
    if (VideoClip::open(QString::fromStdString(clip("mjpeg640.avi")), c).code != 0) {
        state.SkipWithError("cannot open clip");
        return;
    }
    // Frame after frame, as stepping through the clip fetches them: one decode and conversion each.
    QImage image;
    int32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c->fetch(n, image));
        // The library chooses the iteration count, which can exceed the clip's length, so the
        // index goes back to 0 after the last frame.
        n = (n + 1) % c->frameCount();
    }
}

// The timeline strip of a 20,000-frame track, every state mixed in, repainted at the width the
// window gives it.
void paintStrip(benchmark::State& state)
{
    constexpr int32_t frames = 20000;
    MyTargetImage t;
    resetTrack(t, frames);
    // The fixed seed gives the same track on every run, so timings can be compared.
    std::mt19937 rng(7);
    for (int32_t f = 100; f < frames - 100; ++f) {
        const size_t k = size_t(f);
        if (rng() % 50 == 0)
            continue; // a gap
        t.FrameX[k] = 10;
        t.FrameY[k] = 10;
        t.FrameW[k] = 24;
        t.FrameH[k] = 24;
        // Of the 20 values, 0 is Hand, 1 is Filled and the other 18 are Tracked, about 90 %. Only
        // tracked frames get a score: a draw of 500 gives 0.7 + 0.3 * 0.5 = 0.85, and the score
        // stays below 1.
        const unsigned kind = rng() % 20;
        setFrameOrigin(t, f, kind == 0 ? MaskSource::Hand : kind == 1 ? MaskSource::Filled : MaskSource::Tracked,
                       kind < 2 ? kNoScore : 0.7 + 0.3 * double(rng() % 1000) / 1000.0);
    }
    TrackStrip strip;
    // The strip is never shown, so no layout sizes it; the canvas below takes its size from here.
    strip.resize(680, 12);
    // The strip is handed the track's address. The track is declared first and so is destroyed
    // after the strip.
    strip.setTrack(&t, frames);
    strip.setAccuracy(70);
    strip.setCurrent(frames / 2);
    QImage canvas(strip.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        strip.render(&canvas);
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must be set before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    const char* dir = std::getenv("NIMBREL_BENCH_CLIPS");
    g_clipDir = dir ? dir : ".";
    QTemporaryDir hiveDir;
    g_hive = hiveDir.filePath(QStringLiteral("machine.reg"));
    if (!benchreport::writeStandardHive(g_hive))
        return 1;

    // One iteration per repetition, as a single run is long enough to time. Wall-clock time is
    // needed because the ffmpeg work happens in a child process, whose processor time would not be
    // counted here.
    auto slow = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    auto quick = [](benchmark::internal::Benchmark* b) {
        b->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime()->Unit(benchmark::kMicrosecond);
    };
    slow(benchmark::RegisterBenchmark("search.run.mjpeg640", searchRun, false));
    slow(benchmark::RegisterBenchmark("search.run.steady.mjpeg640", searchRun, true));
    slow(benchmark::RegisterBenchmark("search.ffmpeg.mjpeg640", ffmpegDecode));
    quick(benchmark::RegisterBenchmark("render.blur160x120", paintPatch, int(EffectBlur)));
    quick(benchmark::RegisterBenchmark("render.pixellate160x120", paintPatch, int(EffectPixellate)));
    quick(benchmark::RegisterBenchmark("render.grabframe", grabFrame));
    quick(benchmark::RegisterBenchmark("ui.strip.paint_20k", paintStrip));

    benchmark::Initialize(&argc, argv);
    benchreport::Collector collector;
    // The collector takes the place of the console reporter, and the figures are printed only
    // after all runs are over.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchreport::printTimes();
    using benchreport::printRatio;
    // The last two arguments repeat names registered above, so renaming a benchmark means changing
    // them here too.
    printRatio("search.run.mjpeg640.vs_ffmpeg", "search.run.mjpeg640", "search.ffmpeg.mjpeg640");
    printRatio("search.run.steady.mjpeg640.vs_ffmpeg", "search.run.steady.mjpeg640", "search.ffmpeg.mjpeg640");
    printRatio("render.blur160x120.vs_grabframe", "render.blur160x120", "render.grabframe");
    printRatio("render.pixellate160x120.vs_grabframe", "render.pixellate160x120", "render.grabframe");
    return 0;
}
