// One search of the tracker (every offset of a search region and the best of them) against
// OpenCV's matchTemplate (TM_CCOEFF_NORMED) with minMaxLoc on the same grey levels, cut from a
// real frame. Prints one line per figure: NAME VALUE UNIT.
#include "matcher.h"
#include "report.h"
#include "videoclip.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace nimbrel;

namespace {

struct Case {
    int size; // the target is size x size
    int s;    // search radius
    MyTargetImage target;
    PixelArray region;
    cv::Mat cvRegion, cvTarget;
};

std::vector<Case> g_cases;
int g_defaultCvThreads = 1;

cv::Mat toMat(const PixelArray& p, int columns, int rows)
{
    cv::Mat m(rows, columns, CV_32F);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            m.at<float>(y, x) = float(p[x][y]);
    return m;
}

// The target from the middle of one frame, the region round the same place in the next.
bool prepare(const QString& clipPath, int frame)
{
    std::unique_ptr<VideoClip> clip;
    QImage from, in;
    if (VideoClip::open(clipPath, clip).stage != VideoClip::OpenStage::Ok || clip->fetch(frame, from) != 0
        || clip->fetch(frame + 1, in) != 0)
        return false;
    for (const auto& [size, s] : {std::pair{64, 12}, std::pair{128, 50}, std::pair{200, 100}}) {
        Case c;
        c.size = size;
        c.s = s;
        const int left = from.width() / 2 - size / 2;
        const int top = from.height() / 2 - size / 2;
        c.target.Width = c.target.Height = size;
        c.target.Pixels.setSize(size, size);
        GreyFromBitmap(from, left, left + size, top, top + size, c.target.Pixels);
        c.region.setSize(size + 2 * s, size + 2 * s);
        GreyFromBitmap(in, left - s, left + size + s, top - s, top + size + s, c.region);
        // matchTemplate gives one result per placement: the region less its last column and row.
        c.cvRegion = toMat(c.region, size + 2 * s - 1, size + 2 * s - 1);
        c.cvTarget = toMat(c.target.Pixels, size, size);
        g_cases.push_back(std::move(c));
    }
    return true;
}

void ours(benchmark::State& state, Case* c, int threads)
{
    setSearchThreads(threads);
    PixelArray corrmap;
    locationarray means, vars;
    for (auto _ : state) {
        TargetStats(c->target);
        benchmark::DoNotOptimize(search(c->target, c->region, 2 * c->s, corrmap, means, vars));
    }
}

void opencv(benchmark::State& state, Case* c, int threads)
{
    cv::setNumThreads(threads == 1 ? 1 : g_defaultCvThreads);
    cv::Mat result;
    for (auto _ : state) {
        cv::matchTemplate(c->cvRegion, c->cvTarget, result, cv::TM_CCOEFF_NORMED);
        double best = 0;
        cv::Point at;
        cv::minMaxLoc(result, nullptr, &best, nullptr, &at);
        benchmark::DoNotOptimize(best);
    }
}

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_QUIET);
    g_defaultCvThreads = cv::getNumThreads();
    const char* clip = std::getenv("NIMBREL_BENCH_FRAME_CLIP");
    if (!clip || !prepare(QString::fromLocal8Bit(clip), 3)) {
        std::fprintf(stderr, "bench_matcher: set NIMBREL_BENCH_FRAME_CLIP to a clip of at least 400x400\n");
        return 1;
    }
    std::vector<std::string> names;
    for (Case& c : g_cases) {
        const std::string base = std::to_string(c.size) + "x" + std::to_string(c.size) + ".s" + std::to_string(c.s);
        for (const auto& [tag, threads] : {std::pair{".1t", 1}, std::pair{".mt", 0}}) {
            const std::string name = base + tag;
            names.push_back(name);
            for (const auto& [who, fn] : {std::pair{"matcher.ours.", &ours}, std::pair{"matcher.opencv.", &opencv}})
                benchmark::RegisterBenchmark((who + name).c_str(), fn, &c, threads)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true)
                    ->MinTime(0.2)
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchreport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchreport::printTimes();
    for (const std::string& name : names)
        benchreport::printRatio("matcher." + name + ".vs_opencv", "matcher.ours." + name, "matcher.opencv." + name);
    return 0;
}
