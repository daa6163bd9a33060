// The shot-change finder's cost per frame against decoding that frame, on a 720p clip: the
// finder runs on every frame a search run or Find Faces decodes, so it has to cost little beside
// the decode. Prints one line per figure: NAME VALUE UNIT.
#include "report.h"
#include "shotcuts.h"
#include "videoclip.h"

#include <QImage>
#include <benchmark/benchmark.h>

using namespace nimbrel;

namespace {

QString g_clip;
std::vector<QImage> g_frames;

// One frame decoded after another, as a run decodes them.
void decode(benchmark::State& state)
{
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(g_clip, clip).stage != VideoClip::OpenStage::Ok) {
        state.SkipWithError("the clip does not open");
        return;
    }
    QImage frame;
    int32_t f = 0;
    for (auto _ : state) {
        if (clip->fetch(f, frame) != 0) {
            state.SkipWithError("a frame does not decode");
            return;
        }
        f = (f + 1) % clip->frameCount();
    }
}

// One frame handed to the finder, the frames following one another.
void finder(benchmark::State& state)
{
    ShotCutFinder cuts;
    int32_t f = 0;
    for (auto _ : state) {
        cuts.add(f, g_frames[size_t(f) % g_frames.size()]);
        benchmark::DoNotOptimize(cuts.cutAtLast());
        ++f;
    }
}

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_QUIET);
    g_clip = qEnvironmentVariable("NIMBREL_BENCH_CLIPS", QStringLiteral(".")) + QStringLiteral("/mpeg4_720.avi");
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(g_clip, clip).stage != VideoClip::OpenStage::Ok) {
        std::printf("cuts.finder.720 failed: no clip %s\n", qPrintable(g_clip));
        return 0;
    }
    for (int32_t f = 0; f < std::min(clip->frameCount(), 100); ++f) {
        QImage frame;
        if (clip->fetch(f, frame) == 0)
            g_frames.push_back(frame);
    }
    if (g_frames.empty()) {
        std::printf("cuts.finder.720 failed: no frame of %s decodes\n", qPrintable(g_clip));
        return 0;
    }
    for (const auto& [name, fn] : {std::pair{"cuts.decode.720", &decode}, std::pair{"cuts.finder.720", &finder}})
        benchmark::RegisterBenchmark(name, fn)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.3)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchreport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchreport::printTimes();
    benchreport::printRatio("cuts.finder.720.vs_decode", "cuts.finder.720", "cuts.decode.720");
    return 0;
}
