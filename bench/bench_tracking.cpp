// How well each tracker keeps the object covered, on sequences with a known truth: real footage
// from the shared corpus as the background and a real textured patch cut from another corpus
// clip moved over it along a smooth path, growing and shrinking (0.7 to 1.4 times), brightening
// and darkening (+-30 %), turning (+-10 degrees), half hidden for 10 frames and blurred where it
// moves fast. 300 frames each, six sequences from fixed seeds, made in memory so that only the
// trackers are measured. Prints, per tracker, the uncovered share (of all true object pixels
// over all frames, the share outside the tracked rectangle; frames after a stop count as wholly
// uncovered) and the success rate (frames with intersection over union >= 0.5). Standard error
// has the figures per sequence and where our runs stopped; NIMBREL_BENCH_OURS_ONLY=1 leaves the
// peers out, for a quick look while working on the tracker; NIMBREL_BENCH_SEEDS=N makes the six
// sequences from the seeds N to N+5 in place of 1000 to 1005.
#include "patches.h"
#include "searchpass.h"
#include "videoclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <opencv2/tracking.hpp>
#include <random>

extern "C" {
#include <libavutil/log.h>
}

using namespace nimbrel;

namespace {

constexpr int kFrames = 300;
constexpr int kWidth = 480, kHeight = 360;
constexpr int kPatch = 64;

struct Sequence {
    std::vector<QImage> frames;
    std::vector<QRectF> truth;
};

QImage frameOf(VideoClip& clip, int32_t n)
{
    QImage f;
    if (clip.fetch(n % clip.frameCount(), f) != 0)
        return {};
    return f.convertToFormat(QImage::Format_RGB32).scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The most textured kPatch x kPatch square of a few tried on a frame.
QImage texturedPatch(const QImage& frame, std::mt19937& rng)
{
    QImage best;
    double bestVariance = -1.0;
    for (int k = 0; k < 24; ++k) {
        const int x = int(rng() % unsigned(frame.width() - kPatch));
        const int y = int(rng() % unsigned(frame.height() - kPatch));
        const QImage p = frame.copy(x, y, kPatch, kPatch);
        double sum = 0, sq = 0;
        for (int j = 0; j < kPatch; ++j)
            for (int i = 0; i < kPatch; ++i) {
                const double g = qGray(p.pixel(i, j));
                sum += g;
                sq += g * g;
            }
        const double n = kPatch * kPatch;
        const double variance = sq / n - (sum / n) * (sum / n);
        if (variance > bestVariance) {
            bestVariance = variance;
            best = p;
        }
    }
    return best;
}

QImage brightened(const QImage& patch, double factor)
{
    QImage out = patch.copy();
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const auto c = [&](int v) { return std::clamp(int(std::lround(v * factor)), 0, 255); };
            line[x] = qRgb(c(qRed(line[x])), c(qGreen(line[x])), c(qBlue(line[x])));
        }
    }
    return out;
}

Sequence makeSequence(VideoClip& background, VideoClip& patchSource, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 6.283);
    const QImage patch = texturedPatch(frameOf(patchSource, int32_t(rng() % 50)), rng);
    const double p1 = phase(rng), p2 = phase(rng), p3 = phase(rng), p4 = phase(rng), p5 = phase(rng);
    const auto centre = [&](double t) {
        return QPointF(kWidth / 2.0 + 140 * std::sin(t * 0.021 + p1) + 30 * std::sin(t * 0.063 + p2),
                       kHeight / 2.0 + 90 * std::sin(t * 0.017 + p3));
    };
    const auto scaleAt = [&](double t) { return 1.05 - 0.35 * std::cos(t * 0.015); }; // 0.7 at first, up to 1.4
    const auto angleAt = [&](double t) { return 10.0 * std::sin(t * 0.02 + p4); };
    const auto lightAt = [&](double t) { return 1.0 + 0.3 * std::sin(t * 0.025 + p5); };
    Sequence s;
    for (int f = 0; f < kFrames; ++f) {
        QImage frame = frameOf(background, f);
        const QPointF c = centre(f);
        const double speed = std::hypot(centre(f + 1).x() - c.x(), centre(f + 1).y() - c.y());
        const QImage lit = brightened(patch, lightAt(f));
        QPainter p(&frame);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Motion blur where it moves fast: the patch drawn at steps along the frame's motion.
        const int steps = speed > 4.0 ? 4 : 1;
        for (int k = 0; k < steps; ++k) {
            const double t = f + double(k) / steps;
            p.setOpacity(1.0 / (k + 1));
            p.resetTransform();
            p.translate(centre(t));
            p.rotate(angleAt(t));
            p.scale(scaleAt(t), scaleAt(t));
            p.drawImage(QPointF(-kPatch / 2.0, -kPatch / 2.0), lit);
        }
        p.setOpacity(1.0);
        p.resetTransform();
        const double side = kPatch * scaleAt(f);
        const QRectF truth(c.x() - side / 2, c.y() - side / 2, side, side);
        // Half hidden for 10 frames, by a piece of the background from elsewhere.
        if (f >= 150 && f < 160) {
            const QRectF cover(truth.left(), truth.top(), truth.width() / 2, truth.height());
            const QImage piece = frame.copy(cover.translated(cover.left() < kWidth / 2 ? 120 : -120, 0).toAlignedRect());
            p.drawImage(cover, piece);
        }
        p.end();
        s.frames.push_back(frame);
        s.truth.push_back(truth);
    }
    return s;
}

struct Score {
    double uncovered = 0.0; // object pixels outside the rectangle
    double object = 0.0;    // all object pixels
    int success = 0;
    int frames = 0;
};

void count(Score& score, const QRectF& truth, const std::optional<QRectF>& tracked)
{
    const double area = truth.width() * truth.height();
    score.object += area;
    ++score.frames;
    if (!tracked) {
        score.uncovered += area;
        return;
    }
    const QRectF inter = truth.intersected(*tracked);
    const double covered = inter.isEmpty() ? 0.0 : inter.width() * inter.height();
    score.uncovered += area - covered;
    const double uni = area + tracked->width() * tracked->height() - covered;
    if (uni > 0 && covered / uni >= 0.5)
        ++score.success;
}

QRect firstRect(const Sequence& s)
{
    return s.truth[0].toAlignedRect().intersected(QRect(0, 0, kWidth, kHeight));
}

void ours(const Sequence& s, bool steady, Score& score)
{
    MyTargetImage target;
    resetTrack(target, kFrames);
    const QRect r = firstRect(s);
    QImage templ = markTarget(target, s.frames[0], 0, r.left(), r.top(), r.right() + 1, r.bottom() + 1);
    SearchSettings settings;
    settings.Coeff = 60;
    settings.surround = 16;
    settings.steady = steady;
    settings.followSize = steady;
    SearchWork work;
    bool stopped = false;
    bool missed = false;
    for (int f = 0; f < kFrames; ++f) {
        std::optional<QRectF> tracked;
        if (!stopped) {
            const PassOutcome pass = trackPass(target, templ, s.frames[size_t(f)], f, settings, work);
            if (pass.accepted) {
                templ = pass.clean;
                const size_t k = size_t(f);
                tracked = QRectF(target.FrameX[k], target.FrameY[k], target.FrameW[k], target.FrameH[k]);
            } else {
                stopped = true;
                std::fprintf(stderr, "  %s stopped on frame %d (best %.2f)\n", steady ? "steady" : "classic", f, pass.best);
            }
        }
        if (steady && tracked && std::getenv("NIMBREL_BENCH_TRACE") && f % 20 == 0)
            std::fprintf(stderr, "    %d: %.1f for %.1f\n", f, tracked->width(), s.truth[size_t(f)].width());
        const int before = score.success;
        count(score, s.truth[size_t(f)], tracked);
        if (tracked && score.success == before && !missed) {
            missed = true;
            const QRectF t = s.truth[size_t(f)];
            std::fprintf(stderr, "  %s first misses on frame %d: %.0f,%.0f %.0fx%.0f for %.0f,%.0f %.0fx%.0f\n",
                         steady ? "steady" : "classic", f, tracked->x(), tracked->y(), tracked->width(),
                         tracked->height(), t.x(), t.y(), t.width(), t.height());
        }
    }
}

cv::Mat matOf(const QImage& image)
{
    const cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                       size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void peer(const Sequence& s, cv::Ptr<cv::Tracker> tracker, Score& score)
{
    const QRect r = firstRect(s);
    tracker->init(matOf(s.frames[0]), cv::Rect(r.x(), r.y(), r.width(), r.height()));
    count(score, s.truth[0], QRectF(r));
    for (int f = 1; f < kFrames; ++f) {
        cv::Rect box;
        std::optional<QRectF> tracked;
        if (tracker->update(matOf(s.frames[size_t(f)]), box))
            tracked = QRectF(box.x, box.y, box.width, box.height);
        count(score, s.truth[size_t(f)], tracked);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    const char* dir = std::getenv("NIMBREL_BENCH_CORPUS");
    const QDir corpus(QString::fromLocal8Bit(dir ? dir : "../shared/corpus"));
    // Real footage behind, a real textured patch from another clip in front.
    const char* const pairs[][2] = {
        {"deeplabcut_reachingvideoS_h264_832x746.avi", "fluentffmpeg_testvideo-169.avi"},
        {"deeplabcut_vid1_camera-2_mjpeg832x747.avi", "ffmpegwasm_video-15s.avi"},
        {"ffmpegwasm_video-15s.avi", "deeplabcut_vid1_camera-2_mjpeg832x747.avi"},
        {"fluentffmpeg_testvideo-169.avi", "fate_msvideo1_skating.avi"},
        {"fate_msvideo1_skating.avi", "deeplabcut_reachingvideoS_h264_832x746.avi"},
        {"fate_mpeg2video_VCR2test.avi", "fluentffmpeg_testvideo-43.avi"},
    };
    // Other seeds make other sequences, to see that a change to the tracker holds beyond the six.
    const char* seedText = std::getenv("NIMBREL_BENCH_SEEDS");
    const unsigned seeds = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : 1000u;
    std::map<std::string, Score> scores;
    int made = 0;
    for (size_t i = 0; i < std::size(pairs); ++i) {
        std::unique_ptr<VideoClip> back, front;
        if (VideoClip::open(corpus.filePath(QLatin1String(pairs[i][0])), back).code != 0
            || VideoClip::open(corpus.filePath(QLatin1String(pairs[i][1])), front).code != 0 || back->frameCount() < 1
            || front->frameCount() < 1)
            continue;
        const Sequence s = makeSequence(*back, *front, unsigned(seeds + i));
        if (s.frames.size() != size_t(kFrames) || s.frames[0].isNull())
            continue;
        ++made;
        Score one[4];
        ours(s, false, one[0]);
        ours(s, true, one[1]);
        if (!std::getenv("NIMBREL_BENCH_OURS_ONLY")) {
            peer(s, cv::TrackerCSRT::create(), one[2]);
            peer(s, cv::TrackerKCF::create(), one[3]);
        }
        const char* names[] = {"classic", "steady", "csrt", "kcf"};
        for (int k = 0; k < 4; ++k) {
            Score& total = scores[names[k]];
            // Every sequence weighs the same in the mean.
            total.uncovered += one[k].uncovered / one[k].object;
            total.object += 1.0;
            total.success += one[k].success;
            total.frames += one[k].frames;
            std::fprintf(stderr, "sequence %zu %s: uncovered %.1f %%, success %.1f %%\n", i, names[k],
                         100.0 * one[k].uncovered / one[k].object, 100.0 * one[k].success / one[k].frames);
        }
    }
    if (made == 0) {
        std::fprintf(stderr, "no sequence could be made: the corpus clips are missing\n");
        return 1;
    }
    for (const char* name : {"classic", "steady", "csrt", "kcf"})
        std::printf("track.uncovered.%s %.2f percent\n", name, 100.0 * scores[name].uncovered / scores[name].object);
    for (const char* name : {"classic", "steady", "csrt", "kcf"})
        std::printf("track.success.%s %.2f percent\n", name, 100.0 * scores[name].success / scores[name].frames);
    const auto ratio = [&](const char* a, const char* b) {
        const double den = scores[b].uncovered;
        return den > 0 ? scores[a].uncovered / den : 0.0;
    };
    std::printf("track.uncovered.steady.vs_classic %.3f ratio\n", ratio("steady", "classic"));
    std::printf("track.uncovered.steady.vs_csrt %.3f ratio\n", ratio("steady", "csrt"));
    return 0;
}
