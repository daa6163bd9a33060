// Frame fetching against the ffmpeg program and against decoding a whole group of pictures.
// Prints one line per figure: NAME VALUE UNIT.
#include "report.h"
#include "videoclip.h"

#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

using namespace nimbrel;

namespace {

std::string g_clipDir;

std::string clip(const char* name) { return g_clipDir + "/" + name; }

// Opens the clip inside the timed loop, since the ffmpeg program it is set against also opens the
// file on each run. DoNotOptimize keeps the compiler from dropping the fetch's result.
void fetchAllInOrder(benchmark::State& state, const char* name)
{
    for (auto _ : state) {
        std::unique_ptr<VideoClip> c;
        if (VideoClip::open(QString::fromStdString(clip(name)), c).code != 0) {
            state.SkipWithError("cannot open clip");
            return;
        }
        QImage image;
        for (int i = 0; i < c->frameCount(); ++i)
            benchmark::DoNotOptimize(c->fetch(i, image));
    }
}

void ffmpegDecode(benchmark::State& state, const char* name)
{
    // -threads 1 before -i holds the decoder to one thread, and the null muxer discards the
    // decoded output, so no file is written.
    const std::string cmd = "ffmpeg -v error -threads 1 -i '" + clip(name) + "' -f null - >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

// Opens the clip once, outside the timing, so each iteration is a single fetch that may jump
// anywhere in the clip, forwards or backwards.
void fetchRandom(benchmark::State& state, const char* name)
{
    std::unique_ptr<VideoClip> c;
    if (VideoClip::open(QString::fromStdString(clip(name)), c).code != 0) {
        state.SkipWithError("cannot open clip");
        return;
    }
    // A fixed seed, made anew on each call, so repetitions ask for the same frames in the same
    // order, and so do clips with equal frame counts.
    std::mt19937 rng(42);
    QImage image;
    for (auto _ : state) {
        // frameCount() must be above zero, being the divisor; with 250 frames a draw of 1007 gives
        // frame 7.
        const int n = int(rng() % uint32_t(c->frameCount()));
        benchmark::DoNotOptimize(c->fetch(n, image));
    }
}

// Opening a clip: reading its header and building the index of its pictures.
void openOnly(benchmark::State& state, const char* name)
{
    for (auto _ : state) {
        // Declared inside the loop, so closing the clip is part of each iteration.
        std::unique_ptr<VideoClip> c;
        if (VideoClip::open(QString::fromStdString(clip(name)), c).code != 0) {
            state.SkipWithError("cannot open clip");
            return;
        }
        benchmark::DoNotOptimize(c->frameCount());
    }
}

// Like openOnly, but for a full path: the streams it opens are made in a temporary folder, not the
// clip folder.
void openPath(benchmark::State& state, const char* path)
{
    for (auto _ : state) {
        std::unique_ptr<VideoClip> c;
        if (VideoClip::open(QString::fromUtf8(path), c).code != 0) {
            state.SkipWithError("cannot open clip");
            return;
        }
        benchmark::DoNotOptimize(c->frameCount());
    }
}

// Decodes one whole group of pictures (250 frames, 60 for the H.264 clip) with the same decoder
// settings, no conversion: the work a fetch at random has to beat.
void decodeOneGop(benchmark::State& state, const char* name)
{
    const int gop = std::strstr(name, "h264") ? 60 : 250;
    for (auto _ : state) {
        // Null asks avformat_open_input to allocate the context; `format` then takes it over, and
        // fc stays as a plain pointer for the calls below.
        AVFormatContext* fc = nullptr;
        avformat_open_input(&fc, clip(name).c_str(), nullptr, nullptr);
        InputContextPtr format(fc);
        avformat_find_stream_info(fc, nullptr);
        const AVCodec* dec = avcodec_find_decoder(fc->streams[0]->codecpar->codec_id);
        CodecContextPtr ctx(avcodec_alloc_context3(dec));
        avcodec_parameters_to_context(ctx.get(), fc->streams[0]->codecpar);
        // Zero lets FFmpeg choose the number of threads; it has to be set before avcodec_open2 to
        // take effect.
        ctx->thread_count = 0;
        avcodec_open2(ctx.get(), dec, nullptr);
        PacketPtr pkt = makePacket();
        FramePtr frame = makeFrame();
        int decoded = 0;
        // Counts frames that come out, not packets that go in. A decoder may hold frames back for
        // reordering or threading, so reading can run past the group's last packet before `gop`
        // frames are out; the end of the file also stops it.
        while (decoded < gop && av_read_frame(fc, pkt.get()) >= 0) {
            if (pkt->stream_index == 0)
                avcodec_send_packet(ctx.get(), pkt.get());
            // Released for skipped packets too, since the next av_read_frame reuses the packet;
            // the decoder keeps its own reference to what it was sent.
            av_packet_unref(pkt.get());
            while (avcodec_receive_frame(ctx.get(), frame.get()) == 0)
                ++decoded;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_QUIET);
    const char* dir = std::getenv("NIMBREL_BENCH_CLIPS");
    g_clipDir = dir ? dir : ".";

    // printRatio pairs the figures by these names further down, so the two must change together.
    // Real time is used since ffmpeg's work happens in a child process.
    benchmark::RegisterBenchmark("fetch.seq.mjpeg640", fetchAllInOrder, "mjpeg640.avi")->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ffmpeg.mjpeg640", ffmpegDecode, "mjpeg640.avi")->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fetch.seq.mpeg4_720", fetchAllInOrder, "mpeg4_720.avi")->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ffmpeg.mpeg4_720", ffmpegDecode, "mpeg4_720.avi")->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    // The same clip with B-frames in open groups: a fetch at random must cost no more.
    for (const char* name : {"mpeg4_720", "mpeg4bf_720"}) {
        const std::string file = std::string(name) + ".avi";
        // The benchmarks run after this loop, when `file` is gone, and hold only the pointer; the
        // heap copy is still there for them.
        const char* stored = strdup(file.c_str());
        // The reported time is per iteration, so the ratio sets one fetch, averaged over 200,
        // against one decoded group.
        benchmark::RegisterBenchmark(("fetch.random." + std::string(name)).c_str(), fetchRandom, stored)->Iterations(200)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode.gop." + std::string(name)).c_str(), decodeOneGop, stored)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    }

    // A phone-like MP4: 1080p H.264 with B-frames, a key frame every 60.
    benchmark::RegisterBenchmark("fetch.seq.h264_1080", fetchAllInOrder, "h264_1080.mp4")->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ffmpeg.h264_1080", ffmpegDecode, "h264_1080.mp4")->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fetch.random.h264_1080", fetchRandom, "h264_1080.mp4")->Iterations(60)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode.gop.h264_1080", decodeOneGop, "h264_1080.mp4")->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("open.h264_1080", openOnly, "h264_1080.mp4")->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

    // The same 1000-frame 720p H.264 stream (B-frames, a key frame every 50) in MP4 and in a
    // transport stream, made in a folder of its own: opening the one against the other.
    QTemporaryDir streams;
    // Declared outside the ifs because the benchmarks hold their c_str() until the run; the
    // strings must not change after registration.
    std::string tsPath, mp4Path;
    if (streams.isValid()) {
        mp4Path = streams.filePath(QStringLiteral("ts_720.mp4")).toStdString();
        tsPath = streams.filePath(QStringLiteral("ts_720.ts")).toStdString();
        // The second ffmpeg remuxes the first's output without encoding it again, so both files
        // carry the same pictures; && makes the command fail if either step does. 1000 frames at
        // 25 a second make 40 seconds.
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 1000 -c:v libx264 "
                                 "-preset ultrafast -g 50 -bf 2 -pix_fmt yuv420p '" + mp4Path + "' && ffmpeg -v error -y -i '"
                                 + mp4Path + "' -c copy '" + tsPath + "'";
        // When the files cannot be made these two benchmarks are left out, and the others still
        // run.
        if (std::system(make.c_str()) == 0) {
            benchmark::RegisterBenchmark("open.ts_720", openPath, tsPath.c_str())->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("open.mp4_720", openPath, mp4Path.c_str())->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
        }
    }

    benchmark::Initialize(&argc, argv);
    benchreport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    using benchreport::printRatio;
    benchreport::printTimes();
    printRatio("fetch.seq.mjpeg640.vs_ffmpeg", "fetch.seq.mjpeg640", "ffmpeg.mjpeg640");
    printRatio("fetch.seq.mpeg4_720.vs_ffmpeg", "fetch.seq.mpeg4_720", "ffmpeg.mpeg4_720");
    printRatio("fetch.random.mpeg4_720.vs_gop", "fetch.random.mpeg4_720", "decode.gop.mpeg4_720");
    printRatio("fetch.random.mpeg4bf_720.vs_gop", "fetch.random.mpeg4bf_720", "decode.gop.mpeg4bf_720");
    printRatio("fetch.seq.h264_1080.vs_ffmpeg", "fetch.seq.h264_1080", "ffmpeg.h264_1080");
    printRatio("fetch.random.h264_1080.vs_gop", "fetch.random.h264_1080", "decode.gop.h264_1080");
    // Opening against decoding the clip in order, as our own fetches do it.
    printRatio("open.h264_1080.vs_decode", "open.h264_1080", "fetch.seq.h264_1080");
    printRatio("open.ts_720.vs_mp4", "open.ts_720", "open.mp4_720");
    // Printed only when the sequential fetch has a recorded time.
    if (benchreport::seconds().count("fetch.seq.mpeg4_720"))
        std::printf("fetch.peak_rss.mpeg4_720 %.1f MB\n", benchreport::peakRssMb());
    return 0;
}
