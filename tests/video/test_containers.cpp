// Clips in containers other than AVI: the real ones in the video corpus, and clips made here
// the way phones and cameras make them.
#include "clipwriter.h"
#include "avierror.h"
#include "testclips.h"
#include "videoclip.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <sched.h>

extern "C" {
#include <libavutil/channel_layout.h>
}


using namespace nimbrel;

namespace {

// The encoders' statistics would bury the test's own output.
const int quietCodecs = (av_log_set_level(AV_LOG_ERROR), 0);

QString videoCorpus()
{
    return QStringLiteral(NIMBREL_VIDEO_CORPUS_DIR);
}

struct ManifestRow {
    std::string file;
    int frames = 0;
    int width = 0; // as stored
    int height = 0;
    int rotation = 0;
    bool audio = false;
    std::string vfr; // "yes", "no", or "-" for fewer than two frames
    double fps = 0;  // measured from the decoded frames; 0 where the MANIFEST has none
};

void PrintTo(const ManifestRow& row, std::ostream* os)
{
    *os << row.file;
}

std::vector<ManifestRow> manifest()
{
    std::vector<ManifestRow> rows;
    QFile f(videoCorpus() + QStringLiteral("/MANIFEST.tsv"));
    if (!f.open(QIODevice::ReadOnly))
        return {{"(no video corpus)", -1, 0, 0, 0, false, "-", 0}};
    QTextStream in(&f);
    const QStringList head = in.readLine().split(QLatin1Char('\t'));
    const auto col = [&](const char* name) { return head.indexOf(QLatin1String(name)); };
    const int cFile = col("file"), cFrames = col("frames"), cSize = col("WxH"), cRot = col("rotation"),
              cAudio = col("acodec"), cVfr = col("vfr"), cFps = col("avg_fps");
    while (!in.atEnd()) {
        const QStringList c = in.readLine().split(QLatin1Char('\t'));
        if (c.size() < head.size())
            continue;
        ManifestRow r;
        r.file = c[cFile].toStdString();
        r.frames = c[cFrames].toInt();
        const QStringList size = c[cSize].split(QLatin1Char('x'));
        r.width = size.value(0).toInt();
        r.height = size.value(1).toInt();
        r.rotation = c[cRot].toInt();
        r.audio = c[cAudio] != QLatin1String("none") && c[cAudio] != QLatin1String("-");
        r.vfr = c[cVfr].toStdString();
        r.fps = c[cFps].toDouble(); // 0 for "-" or "N/A"
        rows.push_back(r);
    }
    return rows;
}

QByteArray digest(const QImage& image)
{
    QCryptographicHash h(QCryptographicHash::Md5);
    for (int y = 0; y < image.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4));
    return h.result();
}

// The ffmpeg program's own pictures of the first video stream, upright, in the order it shows
// them: the first `limit` of them.
std::vector<QImage> ffmpegPictures(const QString& path, QSize size, int limit, const QString& scratch)
{
    const QString raw = scratch + QStringLiteral("/frames.bgra");
    if (!testclips::runFfmpeg({"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-frames:v", QString::number(limit),
                               "-f", "rawvideo", "-pix_fmt", "bgra", raw}))
        return {};
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
    std::vector<QImage> pictures;
    for (qsizetype at = 0; at + bytes <= all.size(); at += bytes)
        pictures.push_back(QImage(reinterpret_cast<const uchar*>(all.constData() + at), size.width(), size.height(),
                                  QImage::Format_RGB32)
                               .copy());
    return pictures;
}

double difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1e9;
    int64_t sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = a.constScanLine(y);
        const auto* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; x += 4)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(p[x + c]) - int(q[x + c]));
    }
    return double(sum) / (double(a.width()) * a.height() * 3);
}

// Every frame in order, then a random sample, the ends and the frames around every jump: the
// same pixels both ways.
void expectSameBothWays(VideoClip& clip, int limit, bool comparePixels)
{
    const int n = std::min(clip.frameCount(), limit);
    std::vector<QByteArray> inOrder(static_cast<size_t>(n));
    QImage image;
    for (int i = 0; i < n; ++i) {
        const uint32_t code = clip.fetch(i, image);
        ASSERT_EQ(code, 0u) << "frame " << i << " in order";
        ASSERT_EQ(image.size(), QSize(clip.fileInfo().width, clip.fileInfo().height));
        inOrder[size_t(i)] = comparePixels ? digest(image) : QByteArray("ok");
    }
    std::mt19937 rng(11);
    std::vector<int> picks{n - 1, 0, n / 2, n - 2, 1};
    for (int k = 0; k < 20; ++k)
        picks.push_back(int(rng() % uint32_t(n)));
    for (int i : picks) {
        if (i < 0 || i >= n)
            continue;
        QImage fresh;
        ASSERT_EQ(clip.fetch(i, fresh), 0u) << "frame " << i << " at random";
        EXPECT_EQ(comparePixels ? digest(fresh) : QByteArray("ok"), inOrder[size_t(i)]) << "frame " << i;
    }
}

// What ffprobe says of a file's first video stream and its sound.
struct Probed {
    int frames = -1;
    QSize size;
    std::vector<double> times; // each frame's time in seconds, in the order shown
    QString audioCodec;
    QString rotation; // the display matrix's rotation, empty where there is none
};

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(180000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

Probed probe(const QString& path)
{
    Probed r;
    const QStringList size = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=width,height", "-of", "csv=p=0", path})
                                 .trimmed()
                                 .split(QLatin1Char(','));
    if (size.size() == 2)
        r.size = QSize(size[0].toInt(), size[1].toInt());
    const QStringList lines = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                              "frame=best_effort_timestamp_time", "-of", "csv=p=0", path})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        r.times.push_back(line.section(QLatin1Char(','), 0, 0).toDouble());
    r.frames = int(r.times.size());
    r.audioCodec = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                   "stream=codec_name", "-of", "csv=p=0", path})
                       .trimmed();
    r.rotation = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "stream_side_data=rotation", "-of", "csv=p=0", path})
                     .trimmed();
    return r;
}

// Writes the clip's first `frames` frames (all it exports where -1) to `out` with nothing
// disguised, as an export does; 0 or the code of the step that failed, named in `step`.
uint32_t writeUndisguised(VideoClip& clip, const QString& out, const CompressionChoice& choice, std::string& step,
                          int frames = -1)
{
    ClipWriter exporter;
    QString operation;
    if (const uint32_t code = exporter.begin(out, clip, choice, operation)) {
        step = "begin " + operation.toStdString();
        return code;
    }
    const int n = frames < 0 ? framesExported(clip) : std::min(frames, framesExported(clip));
    QImage image;
    for (int i = 0; i < n; ++i) {
        const bool fetched = clip.fetch(i, image) == 0;
        if (!fetched && i == 0) {
            step = "fetch 0";
            return AVIERR_BADFORMAT;
        }
        bool convertFailed = false;
        if (const uint32_t code = exporter.writeFrame(i, image, fetched ? clip.lastDecoded() : nullptr, QRect(),
                                                      convertFailed)) {
            step = "frame " + std::to_string(i);
            return code;
        }
    }
    step = "finish";
    return exporter.finish();
}

// Writes every frame of the clip into its default container, as an export does with nothing
// disguised, and checks what ffprobe finds: the clip's frame count, size and frame times, its
// sound and no rotation left to apply.
void expectExportKeepsFramesTimesAndSound(VideoClip& clip, const QString& folder)
{
    const QString out = folder + QStringLiteral("/out.") + defaultExportSuffix(clip);
    const QString container = containerForPath(out);
    CompressionChoice choice;
    choice.encoder = defaultEncoderFor(container);
    choice.quality = 60;
    ASSERT_EQ(framesExported(clip), clip.frameCount());
    std::string step;
    ASSERT_EQ(writeUndisguised(clip, out, choice, step), 0u) << step;

    const Probed p = probe(out);
    EXPECT_EQ(p.frames, clip.frameCount());
    // H.264 and HEVC store even sizes: an odd one gains a copied column or row.
    const bool evenOnly = choice.encoder == QLatin1String("libx264") || choice.encoder == QLatin1String("libx265");
    const QSize size(clip.fileInfo().width, clip.fileInfo().height);
    EXPECT_EQ(p.size, evenOnly ? QSize((size.width() + 1) & ~1, (size.height() + 1) & ~1) : size);
    EXPECT_TRUE(p.rotation.isEmpty() || p.rotation == QLatin1String("0")) << p.rotation.toStdString();
    // Sound goes out where the clip holds some (a cut file may name a sound track and hold none
    // of it, as the ffmpeg program finds too).
    const bool soundHeld = clip.hasAudio()
                           && !run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                               "packet=pts", "-of", "csv=p=0", clip.path()})
                                   .trimmed()
                                   .isEmpty();
    EXPECT_EQ(!p.audioCodec.isEmpty(), soundHeld);
    if (soundHeld && audioCopyFits(clip, container)) {
        EXPECT_EQ(p.audioCodec, clip.audioCodecName());
    }
    // Times within one tick of the file's time base (Matroska counts milliseconds).
    const double tick = container == QLatin1String("matroska") ? 0.0011 : 0.0002;
    const double tb = av_q2d(clip.timeBase());
    for (int i = 0; i < std::min<int>(p.frames, clip.frameCount()); ++i) {
        ASSERT_NEAR(p.times[size_t(i)], double(clip.ptsOf(i)) * tb, std::max(tick, tb * 1.01)) << "frame " << i;
    }
}

// Frame n is the n-th picture the ffmpeg program shows, upright: closer to it than to its
// neighbours. The first `limit` frames are compared.
void expectFramesAsFfmpegShowsThem(VideoClip& clip, int limit)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const int checked = std::min(clip.frameCount(), limit);
    const QSize upright(clip.fileInfo().width, clip.fileInfo().height);
    const std::vector<QImage> theirs = ffmpegPictures(clip.path(), upright, checked, scratch.path());
    ASSERT_EQ(int(theirs.size()), checked);
    QImage image;
    for (int i = 0; i < checked; ++i) {
        ASSERT_EQ(clip.fetch(i, image), 0u);
        const double same = difference(image, theirs[size_t(i)]);
        EXPECT_LT(same, 6.0) << "frame " << i;
        for (int other : {i - 1, i + 1}) {
            if (other >= 0 && other < checked) {
                EXPECT_LE(same, difference(image, theirs[size_t(other)])) << "frame " << i << " against " << other;
            }
        }
    }
}

class VideoCorpus : public ::testing::TestWithParam<ManifestRow> {};

TEST_P(VideoCorpus, OpensUprightWithTheDecodersFrameCountAndFetchesTheSameFramesEveryWay)
{
    const ManifestRow& row = GetParam();
    if (row.frames < 0)
        GTEST_SKIP() << "no video corpus at " << videoCorpus().toStdString();
    const QString path = videoCorpus() + QLatin1Char('/') + QString::fromStdString(row.file);
    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult r = VideoClip::open(path, clip);
    if (row.frames == 0) {
        // No video, or nothing FFmpeg can read: refused, with a reason in plain words.
        EXPECT_NE(r.stage, VideoClip::OpenStage::Ok);
        EXPECT_EQ(clip, nullptr);
        EXPECT_FALSE(VideoClip::failureText(path, r).isEmpty());
        return;
    }
    ASSERT_EQ(r.stage, VideoClip::OpenStage::Ok) << VideoClip::failureText(path, r).toStdString();
    EXPECT_FALSE(clip->isAvi());
    EXPECT_EQ(clip->frameCount(), row.frames);
    const bool sideways = row.rotation == 90 || row.rotation == -90 || row.rotation == 270;
    const QSize upright = sideways ? QSize(row.height, row.width) : QSize(row.width, row.height);
    EXPECT_EQ(QSize(clip->fileInfo().width, clip->fileInfo().height), upright);
    EXPECT_EQ(clip->hasAudio(), row.audio);
    // Steps that differ by the rounding of the clip's times only are a constant rate.
    if (row.vfr == "yes" || row.vfr == "no") {
        EXPECT_EQ(clip->variableFrameRate(), row.vfr == "yes");
    }
    // The rate, and with it the clip's total time, is that of the frames shown, not of the
    // samples the header counts.
    if (row.fps > 0 && row.frames > 1) {
        const ClipStreamInfo& v = clip->streamInfo();
        EXPECT_NEAR(double(v.rate) / double(v.scale), row.fps, row.fps * 0.01) << v.rate << "/" << v.scale;
    }
    QImage image;
    EXPECT_EQ(clip->fetch(row.frames, image), uint32_t(AVIERR_BADPARAM));

    // Frame times rise, one per frame.
    for (int i = 1; i < clip->frameCount(); ++i)
        ASSERT_GT(clip->ptsOf(i), clip->ptsOf(i - 1)) << "frame " << i;

    // Large pictures are compared over fewer frames, to keep the run short.
    const int64_t pixels = int64_t(row.width) * row.height;
    const int limit = pixels > 4000000 ? 18 : pixels > 1000000 ? 40 : 120;
    // The cut HEVC clip has slices that claim the same place in a picture; what the decoder
    // makes of them depends on where it began, so only its fetches are compared, not its pixels.
    expectSameBothWays(*clip, limit, row.file != "fate_hevc_cctv_cars_aac_truncated.mp4");

    if (pixels <= 2500000)
        expectFramesAsFfmpegShowsThem(*clip, 30);
}

class VideoCorpusExport : public ::testing::TestWithParam<ManifestRow> {};

TEST_P(VideoCorpusExport, WritesItsDefaultContainerWithEveryFrameAtItsTimeAndItsSound)
{
    const ManifestRow& row = GetParam();
    if (row.frames <= 0)
        GTEST_SKIP() << "no video to write";
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(videoCorpus() + QLatin1Char('/') + QString::fromStdString(row.file), clip).code, 0u);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    expectExportKeepsFramesTimesAndSound(*clip, scratch.path());
}

const auto rowName = [](const ::testing::TestParamInfo<ManifestRow>& p) {
    std::string name;
    for (char c : p.param.file)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
};

INSTANTIATE_TEST_SUITE_P(RealClips, VideoCorpusExport, ::testing::ValuesIn(manifest()), rowName);

INSTANTIATE_TEST_SUITE_P(RealClips, VideoCorpus, ::testing::ValuesIn(manifest()),
                         [](const ::testing::TestParamInfo<ManifestRow>& p) {
                             std::string name;
                             for (char c : p.param.file)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Clips made the way phones and cameras make them.
struct MadeCase {
    const char* name;
    const char* file;
    QStringList makeArgs; // the ffmpeg program's arguments after the inputs
    int rotation;         // clockwise turn the clip must be shown with
    bool variableRate;
    const char* audio; // the sound's codec, or "" for none
};

class PhoneLikeClips : public ::testing::TestWithParam<MadeCase> {};

TEST_P(PhoneLikeClips, OpenUprightShowFfmpegsPicturesAndRoundTrip)
{
    const MadeCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000", "-t", "2"};
    args += c.makeArgs;
    const bool sideways = c.rotation == 90 || c.rotation == 270;
    if (c.rotation) {
        // The ffmpeg program writes the old rotation tag only when it copies a stream.
        const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
        ASSERT_TRUE(testclips::runFfmpeg(args + QStringList{plain}));
        ASSERT_TRUE(testclips::runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0",
                                          QStringLiteral("rotate=%1").arg((360 - c.rotation) % 360), path}));
    } else {
        ASSERT_TRUE(testclips::runFfmpeg(args + QStringList{path}));
    }
    const Probed made = probe(path);
    ASSERT_GT(made.frames, 10);

    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult r = VideoClip::open(path, clip);
    ASSERT_EQ(r.stage, VideoClip::OpenStage::Ok) << VideoClip::failureText(path, r).toStdString();
    EXPECT_EQ(clip->frameCount(), made.frames);
    EXPECT_EQ(clip->rotation(), c.rotation);
    EXPECT_EQ(QSize(clip->fileInfo().width, clip->fileInfo().height), sideways ? QSize(240, 320) : QSize(320, 240));
    EXPECT_EQ(clip->variableFrameRate(), c.variableRate);
    EXPECT_EQ(clip->audioCodecName(), QString::fromLatin1(c.audio));
    // The clip's own frame times, as ffprobe reads them.
    const double tb = av_q2d(clip->timeBase());
    for (int i = 0; i < std::min<int>(clip->frameCount(), int(made.times.size())); ++i)
        ASSERT_NEAR(double(clip->ptsOf(i)) * tb, made.times[size_t(i)], 0.0011) << "frame " << i;
    expectSameBothWays(*clip, clip->frameCount(), true);
    expectFramesAsFfmpegShowsThem(*clip, 40);
    expectExportKeepsFramesTimesAndSound(*clip, dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    MadeClips, PhoneLikeClips,
    ::testing::Values(
        MadeCase{"portrait_h264_aac_mp4", "portrait.mp4", {"-c:v", "libx264", "-c:a", "aac"}, 90, false, "aac"},
        MadeCase{"upside_down_mov", "upside.mov", {"-c:v", "libx264", "-c:a", "aac"}, 180, false, "aac"},
        MadeCase{"variable_rate_h264_mp4",
                 "vfr.mp4",
                 {"-vf", "setpts='N/25/TB+if(gt(N,20),(N-20)*0.03/TB,0)+if(gt(N,35),0.2/TB,0)'", "-fps_mode", "vfr",
                  "-c:v", "libx264", "-bf", "2", "-c:a", "aac"},
                 0,
                 true,
                 "aac"},
        MadeCase{"vp9_opus_mkv", "vp9.mkv", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}, 0, false, "opus"},
        MadeCase{"hevc_10bit_mp4", "hevc10.mp4", {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error", "-an"}, 0, false, ""}),
    [](const ::testing::TestParamInfo<MadeCase>& p) { return std::string(p.param.name); });

// What a decoded sound holds: its channels, how many samples each, and the mean size of a
// sample (16-bit), as the ffmpeg program decodes its first sound stream.
struct Sound {
    int channels = 0;
    double seconds = 0;
    std::vector<double> levels; // per channel
    int lfe = -1;               // the channel the layout names low-frequency effects
};

Sound soundOf(const QString& path)
{
    Sound s;
    s.channels = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                 "stream=channels", "-of", "csv=p=0", path})
                     .trimmed()
                     .toInt();
    const QByteArray layoutName = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                                  "stream=channel_layout", "-of", "csv=p=0", path})
                                      .trimmed()
                                      .toLatin1();
    AVChannelLayout layout{};
    if (av_channel_layout_from_string(&layout, layoutName.constData()) == 0) {
        s.lfe = av_channel_layout_index_from_channel(&layout, AV_CHAN_LOW_FREQUENCY);
        av_channel_layout_uninit(&layout);
    }
    const QString rate = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                         "stream=sample_rate", "-of", "csv=p=0", path})
                             .trimmed();
    if (s.channels <= 0 || rate.toInt() <= 0)
        return s;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    if (!p.waitForFinished(180000))
        return s;
    const QByteArray pcm = p.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    s.levels.assign(size_t(s.channels), 0.0);
    for (qsizetype i = 0; i < n; ++i)
        s.levels[size_t(i % s.channels)] += std::abs(int(samples[i]));
    const double perChannel = double(n / s.channels);
    for (double& l : s.levels)
        l = perChannel > 0 ? l / perChannel : 0;
    s.seconds = perChannel / rate.toInt();
    return s;
}

// PCM sound of every container and channel count the corpora hold (and Matroska, which they
// lack, made here) written into MP4 (as AAC), MOV and Matroska: sound whose channels have no
// named order takes the usual one for its count.
struct PcmCase {
    const char* name;
    const char* corpusFile;  // in the AVI corpus ("avi/...") or the video corpus, or null: made
    QStringList makeArgs;    // for a made clip: the ffmpeg program's sound arguments
    const char* madeFile;
};

void PrintTo(const PcmCase& c, std::ostream* os)
{
    *os << c.name;
}

class PcmSoundExport : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmSoundExport, GoesIntoMp4MovAndMatroskaWithEveryChannelAndItsSound)
{
    const PcmCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString source;
    if (c.corpusFile) {
        const QString name = QString::fromLatin1(c.corpusFile);
        source = name.startsWith(QLatin1String("avi/")) ? QStringLiteral(NIMBREL_CORPUS_DIR "/") + name.mid(4)
                                                         : videoCorpus() + QLatin1Char('/') + name;
        if (!QFile::exists(source))
            GTEST_SKIP() << "no corpus clip " << source.toStdString();
    } else {
        source = dir.filePath(QString::fromLatin1(c.madeFile));
        ASSERT_TRUE(testclips::runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi",
                                                     "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v",
                                                     "mjpeg"}
                                         + c.makeArgs + QStringList{source}));
    }
    const Sound in = soundOf(source);
    ASSERT_GT(in.channels, 0);
    ASSERT_GT(*std::max_element(in.levels.begin(), in.levels.end()), 1.0) << "the source's sound is silent";
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
    ASSERT_TRUE(clip->hasAudio());
    for (const char* suffix : {"mp4", "mov", "mkv"}) {
        SCOPED_TRACE(suffix);
        const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(suffix));
        CompressionChoice choice;
        // Motion JPEG, quick to write, where the container takes it.
        const QList<VideoCodecOffer> offers = videoCodecOffers(containerForPath(out));
        const bool mjpeg = std::any_of(offers.begin(), offers.end(),
                                       [](const VideoCodecOffer& o) { return o.encoder == QLatin1String("mjpeg"); });
        choice.encoder = mjpeg ? QStringLiteral("mjpeg") : defaultEncoderFor(containerForPath(out));
        std::string step;
        ASSERT_EQ(writeUndisguised(*clip, out, choice, step, 8), 0u) << step;
        const Sound written = soundOf(out);
        ASSERT_EQ(written.channels, in.channels);
        EXPECT_NEAR(written.seconds, in.seconds, 0.1);
        // Each channel as loud as it was; a channel taken as low-frequency effects keeps only
        // its low tones in AAC.
        for (int ch = 0; ch < in.channels; ++ch) {
            if (ch != written.lfe) {
                EXPECT_NEAR(written.levels[size_t(ch)], in.levels[size_t(ch)], in.levels[size_t(ch)] * 0.15 + 1.0)
                    << "channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPcmKind, PcmSoundExport,
    ::testing::Values(PcmCase{"avi_u8_mono", "avi/fate_cinepak_pcitva15.avi", {}, nullptr},
                      PcmCase{"avi_s16_mono", "avi/mde_kodak_100_0306_mjpeg_pcm.avi", {}, nullptr},
                      PcmCase{"avi_s16_stereo", "avi/fate_mpeg2video_VCR2test.avi", {}, nullptr},
                      PcmCase{"mxf_s16_8ch", "fate_mxf_imx50_8ch_pcm.mxf", {}, nullptr},
                      PcmCase{"vob_dvd_stereo", "fate_dvd_vob_mpeg2_lpcm_partial.vob", {}, nullptr},
                      PcmCase{"mkv_s16_mono", nullptr, {"-c:a", "pcm_s16le", "-ac", "1"}, "mono.mkv"},
                      PcmCase{"mkv_s24_6ch", nullptr, {"-c:a", "pcm_s24le", "-ac", "6"}, "six.mkv"}),
    [](const ::testing::TestParamInfo<PcmCase>& p) { return std::string(p.param.name); });

// The grey level of frames 0..n-1 as the program shows them, averaged.
double meanGrey(VideoClip& clip, int n)
{
    double sum = 0;
    int64_t count = 0;
    QImage image;
    for (int i = 0; i < n; ++i) {
        if (clip.fetch(i, image) != 0)
            return -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                sum += qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]);
        }
        count += int64_t(image.width()) * image.height() * 3;
    }
    return sum / double(count);
}

// Every kind of picture the corpora hold, written undisguised with every compression every
// container offers: the pictures come out as light as they went in.
struct LevelsCase {
    const char* name;
    const char* file;
    QStringList makeArgs; // after the picture source
    int turn;             // a rotation to tag the clip with, clockwise
};

void PrintTo(const LevelsCase& c, std::ostream* os)
{
    *os << c.name;
}

class LevelsExport : public ::testing::TestWithParam<LevelsCase> {};

TEST_P(LevelsExport, UntouchedPicturesKeepTheirMeanLevelInEveryOfferedCompression)
{
    const LevelsCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QString::fromLatin1(c.file));
    const QStringList args = QStringList{"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=10", "-frames:v", "4"} + c.makeArgs;
    if (c.turn) {
        const QString plain = dir.filePath(QStringLiteral("plain.") + QFileInfo(source).suffix());
        ASSERT_TRUE(testclips::runFfmpeg(args + QStringList{plain}));
        ASSERT_TRUE(testclips::runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0",
                                          QStringLiteral("rotate=%1").arg((360 - c.turn) % 360), source}));
    } else {
        ASSERT_TRUE(testclips::runFfmpeg(args + QStringList{source}));
    }
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
    ASSERT_EQ(clip->rotation(), c.turn);
    const int frames = 3;
    const double before = meanGrey(*clip, frames);
    ASSERT_GT(before, 0);
    for (const char* suffix : {"avi", "mp4", "mov", "mkv"}) {
        const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(suffix));
        for (const VideoCodecOffer& offer : videoCodecOffers(containerForPath(out))) {
            SCOPED_TRACE(std::string(suffix) + " " + offer.encoder.toStdString());
            CompressionChoice choice;
            choice.encoder = offer.encoder;
            std::string step;
            std::unique_ptr<VideoClip> written;
            const uint32_t code = writeUndisguised(*clip, out, choice, step, frames);
            EXPECT_EQ(code, 0u) << step;
            if (code == 0 && VideoClip::open(out, written).code == 0)
                EXPECT_NEAR(meanGrey(*written, frames), before, 0.5);
            else
                ADD_FAILURE() << "not written or not readable";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPictureKind, LevelsExport,
    ::testing::Values(
        LevelsCase{"h264_limited_mp4", "limited.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 0},
        LevelsCase{"h264_full_range_mp4", "full.mp4", {"-c:v", "libx264", "-pix_fmt", "yuvj420p"}, 0},
        LevelsCase{"hevc_10bit_hlg_mov",
                   "hlg.mov",
                   {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                    "arib-std-b67", "-colorspace", "bt2020nc", "-x265-params", "log-level=error"},
                   0},
        LevelsCase{"rgb_mov_turned", "rgbturned.mov", {"-c:v", "qtrle", "-pix_fmt", "rgb24"}, 90},
        LevelsCase{"hevc_10bit_hlg_mov_turned",
                   "hlgturned.mov",
                   {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                    "arib-std-b67", "-colorspace", "bt2020nc", "-x265-params", "log-level=error"},
                   90},
        LevelsCase{"h264_bt709_mp4_turned",
                   "turned.mp4",
                   {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                    "-color_trc", "bt709"},
                   270},
        LevelsCase{"hevc_10bit_mp4", "hevc10.mp4", {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error"}, 0},
        LevelsCase{"vp9_10bit_webm", "vp9.webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le", "-deadline", "realtime"}, 0},
        LevelsCase{"prores_422_10bit_mov", "prores.mov", {"-c:v", "prores_ks"}, 0},
        LevelsCase{"h264_444_mp4", "444.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, 0},
        LevelsCase{"mjpeg_full_range_avi", "mjpeg.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3"}, 0},
        LevelsCase{"mpeg4_limited_avi", "mpeg4.avi", {"-c:v", "mpeg4", "-q:v", "3"}, 0},
        LevelsCase{"rgb_avi", "rgb.avi", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, 0},
        LevelsCase{"grey_avi", "grey.avi", {"-c:v", "rawvideo", "-pix_fmt", "gray"}, 0}),
    [](const ::testing::TestParamInfo<LevelsCase>& p) { return std::string(p.param.name); });

// Sets the display matrix of every track of a QuickTime or MP4 file to mirror what it shows left to
// right on top of its turn (its first row negated), as some cameras tag their clips.
bool tagMirrored(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray all = f.readAll();
    int found = 0;
    for (qsizetype at = all.indexOf("tkhd"); at >= 4; at = all.indexOf("tkhd", at + 4)) {
        // The matrix follows the version and flags, the times, the track's number and duration
        // (4 or 8 bytes each by version) and 16 bytes more.
        const qsizetype matrix = at + 4 + 4 + (all[at + 4] == 1 ? 32 : 20) + 16;
        if (matrix + 36 > all.size())
            return false;
        for (int k = 0; k < 2; ++k) {
            auto* v = reinterpret_cast<uchar*>(all.data() + matrix + 4 * k);
            const uint32_t negated = uint32_t(-int32_t((uint32_t(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3]));
            for (int b = 0; b < 4; ++b)
                v[b] = uchar(negated >> (24 - 8 * b));
        }
        ++found;
    }
    return found > 0 && f.seek(0) && f.write(all) == all.size();
}

// Clips shown turned or mirrored, written with a disguise painted on them: every frame comes out
// as the program shows it, the disguise where it was painted, whether the decoder's picture is
// turned into the file or the frame is made from the picture shown.
struct TurnedCase {
    const char* name;
    QStringList makeArgs; // after the picture source
    int turn;             // clockwise
    bool mirrored;
};

void PrintTo(const TurnedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TurnedExport : public ::testing::TestWithParam<TurnedCase> {};

TEST_P(TurnedExport, FramesComeOutAsShownWithTheDisguiseInPlace)
{
    const TurnedCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.mov"));
    const QString source = dir.filePath(QStringLiteral("turned.mov"));
    ASSERT_TRUE(testclips::runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=10", "-frames:v", "3"}
                                     + c.makeArgs + QStringList{plain}));
    // Mirroring the tag's turn reverses it: the clip is tagged with the opposite turn to be shown with c.turn.
    const int tagged = c.mirrored ? (360 - c.turn) % 360 : c.turn;
    ASSERT_TRUE(testclips::runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0",
                                      QStringLiteral("rotate=%1").arg((360 - tagged) % 360), source}));
    if (c.mirrored) {
        ASSERT_TRUE(tagMirrored(source));
    }
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
    ASSERT_EQ(clip->rotation(), c.turn);
    ASSERT_EQ(clip->mirrored(), c.mirrored);

    const QString out = dir.filePath(QStringLiteral("out.mp4"));
    ClipWriter writer;
    CompressionChoice choice;
    choice.encoder = QStringLiteral("libx264");
    choice.quality = 100;
    QString operation;
    ASSERT_EQ(writer.begin(out, *clip, choice, operation), 0u) << operation.toStdString();
    // Odd edges, so that the disguise is put in by whole chroma blocks around it.
    const QRect disguise(13, 21, 31, 17);
    std::vector<QImage> shown;
    for (int i = 0; i < clip->frameCount(); ++i) {
        QImage image;
        ASSERT_EQ(clip->fetch(i, image), 0u);
        image.detach();
        for (int y = disguise.top(); y <= disguise.bottom(); ++y)
            for (int x = disguise.left(); x <= disguise.right(); ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        shown.push_back(image);
        bool convertFailed = false;
        ASSERT_EQ(writer.writeFrame(i, image, clip->lastDecoded(), disguise, convertFailed), 0u);
    }
    ASSERT_EQ(writer.finish(), 0u);

    std::unique_ptr<VideoClip> written;
    ASSERT_EQ(VideoClip::open(out, written).code, 0u);
    ASSERT_EQ(written->frameCount(), int(shown.size()));
    EXPECT_EQ(written->rotation(), 0);
    for (int i = 0; i < written->frameCount(); ++i) {
        QImage frame;
        ASSERT_EQ(written->fetch(i, frame), 0u);
        ASSERT_EQ(frame.size(), shown[size_t(i)].size());
        // A picture turned any other way differs by tens of levels.
        EXPECT_LT(difference(frame, shown[size_t(i)]), 2.5) << "frame " << i;
        const QRgb inside = frame.pixel(disguise.center());
        EXPECT_TRUE(qRed(inside) > 235 && qGreen(inside) < 20 && qBlue(inside) < 20) << std::hex << inside;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryTurn, TurnedExport,
    ::testing::Values(TurnedCase{"h264_420_quarter", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 90, false},
                      TurnedCase{"h264_420_half", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 180, false},
                      TurnedCase{"hevc_10bit_three_quarters_mirrored",
                                 {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error"},
                                 270,
                                 true},
                      TurnedCase{"prores_422_10bit_half", {"-c:v", "prores_ks"}, 180, false},
                      // 4:2:2 turned a quarter cannot be turned by its planes: made from the picture.
                      TurnedCase{"mjpeg_422_quarter", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"}, 90, false}),
    [](const ::testing::TestParamInfo<TurnedCase>& p) { return std::string(p.param.name); });

// An odd-sized clip written with every compression every container offers: the compressions that
// share colour between neighbours store 4:2:0, as players expect, and every pixel of the clip is
// in the written pictures, in its place (H.264 and HEVC add a copy of the last column and row).
// The same clip and choice give the same file whatever the cores the writer may run on: once held
// to one core and once free to use all it had.
TEST(SameBytes, EveryOfferedCompressionWritesTheSameFileOnOneCoreAndOnAll)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one core only: nothing to compare";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    struct Restore {
        cpu_set_t set;
        ~Restore() { sched_setaffinity(0, sizeof set, &set); }
    } restore{all};

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source.mkv"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-frames:v", "24", "-t", "1",
                                      "-c:v", "ffv1", "-c:a", "pcm_s16le", source}));
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
    const auto sha = [](const QString& path) {
        QFile f(path);
        QCryptographicHash h(QCryptographicHash::Sha256);
        return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result().toHex().toStdString() : std::string();
    };
    for (const char* suffix : {"avi", "mp4", "mov", "mkv"}) {
        for (const VideoCodecOffer& offer : videoCodecOffers(containerForPath(QStringLiteral("x.") + suffix))) {
            SCOPED_TRACE(std::string(suffix) + " " + offer.encoder.toStdString());
            CompressionChoice choice;
            choice.encoder = offer.encoder;
            choice.audioPcm = true; // the sound encoded too, not only copied
            std::string hashes[2];
            for (int pass = 0; pass < 2; ++pass) {
                ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), pass == 0 ? &one : &all), 0);
                const QString out = dir.filePath(QStringLiteral("out%1.").arg(pass) + QLatin1String(suffix));
                std::string step;
                ASSERT_EQ(writeUndisguised(*clip, out, choice, step), 0u) << step;
                hashes[pass] = sha(out);
            }
            EXPECT_FALSE(hashes[0].empty());
            EXPECT_EQ(hashes[0], hashes[1]);
        }
    }
}

TEST(OddSizeExport, EveryOfferedCompressionWritesFourTwoZeroWhereItSharesColourAndKeepsEveryPixel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("odd.avi"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=10", "-vf", "format=rgb24,crop=161:121:0:0",
                                      "-frames:v", "4", "-c:v", "rawvideo", "-pix_fmt", "bgr24", source}));
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
    ASSERT_EQ(QSize(clip->fileInfo().width, clip->fileInfo().height), QSize(161, 121));
    std::vector<QImage> pictures(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(clip->fetch(i, pictures[size_t(i)]), 0u);
    for (const char* suffix : {"avi", "mp4", "mov", "mkv"}) {
        const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(suffix));
        for (const VideoCodecOffer& offer : videoCodecOffers(containerForPath(out))) {
            SCOPED_TRACE(std::string(suffix) + " " + offer.encoder.toStdString());
            CompressionChoice choice;
            choice.encoder = offer.encoder;
            std::string step;
            const uint32_t code = writeUndisguised(*clip, out, choice, step, 3);
            EXPECT_EQ(code, 0u) << step;
            if (code != 0)
                continue;
            const QString format = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                   "stream=pix_fmt", "-of", "csv=p=0", out})
                                       .trimmed();
            const bool padded = offer.encoder == QLatin1String("libx264") || offer.encoder == QLatin1String("libx265");
            if (!offer.lossless && offer.encoder != QLatin1String("rawvideo")) {
                EXPECT_TRUE(format == QLatin1String("yuv420p") || format == QLatin1String("yuvj420p"))
                    << format.toStdString();
            }
            std::unique_ptr<VideoClip> written;
            ASSERT_EQ(VideoClip::open(out, written).code, 0u);
            EXPECT_EQ(QSize(written->fileInfo().width, written->fileInfo().height),
                      padded ? QSize(162, 122) : QSize(161, 121));
            for (int i = 0; i < 3; ++i) {
                QImage image;
                ASSERT_EQ(written->fetch(i, image), 0u);
                const QImage kept = image.copy(0, 0, 161, 121);
                // Lossy 4:2:0 blurs the test pattern's pure colours a little (each pair of pixels
                // shares the mean of their colours); a picture shifted by a pixel or with its colour
                // misplaced is several times further off.
                EXPECT_LT(difference(kept, pictures[size_t(i)]), offer.lossless ? 0.01 : 8.5) << "frame " << i;
                EXPECT_LT(difference(kept.copy(160, 0, 1, 121), pictures[size_t(i)].copy(160, 0, 1, 121)),
                          offer.lossless ? 0.01 : 12.0)
                    << "frame " << i << ", last column";
                EXPECT_LT(difference(kept.copy(0, 120, 161, 1), pictures[size_t(i)].copy(0, 120, 161, 1)),
                          offer.lossless ? 0.01 : 12.0)
                    << "frame " << i << ", last row";
                if (padded) {
                    // The added column and row repeat the last ones.
                    EXPECT_LT(difference(image.copy(161, 0, 1, 121), image.copy(160, 0, 1, 121)), 6.0);
                    EXPECT_LT(difference(image.copy(0, 121, 161, 1), image.copy(0, 120, 161, 1)), 6.0);
                }
            }
        }
    }
}

// What ffprobe says of each sound track of a file, in order: "codec,language" lines.
QStringList soundTracks(const QString& path)
{
    // As JSON: a transport stream lists its streams again under its programs.
    QStringList tracks;
    const QJsonArray streams = QJsonDocument::fromJson(run(QStringLiteral("ffprobe"),
                                                           {"-v", "error", "-select_streams", "a", "-show_entries",
                                                            "stream=codec_name:stream_tags=language", "-of", "json", path})
                                                           .toUtf8())
                                   .object()
                                   .value(QStringLiteral("streams"))
                                   .toArray();
    for (const QJsonValue& s : streams) {
        const QString language = s[QStringLiteral("tags")][QStringLiteral("language")].toString();
        tracks << s[QStringLiteral("codec_name")].toString() + (language.isEmpty() ? QString() : u',' + language);
    }
    return tracks;
}

// The mean size of the samples of sound track `track` (16-bit), as the ffmpeg program decodes it.
double meanLevel(const QString& path, int track)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", QStringLiteral("0:a:%1").arg(track), "-f", "s16le",
                                       "-ac", "1", "-c:a", "pcm_s16le", "-"});
    if (!p.waitForFinished(180000))
        return -1;
    const QByteArray pcm = p.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += std::abs(int(samples[i]));
    return n > 0 ? sum / double(n) : -1;
}

double soundStart(const QString& path)
{
    bool ok = false;
    const double start = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                         "stream=start_time", "-of", "csv=p=0", path})
                             .trimmed()
                             .toDouble(&ok);
    return ok ? start : -1;
}

// A transport stream with two MP2 sound tracks, English loud and German quiet, written into
// every container: both tracks go in, in that order, with their languages, copied where the
// container takes MP2; --audio pcm or aac holds for both.
TEST(SoundTracks, EveryTrackGoesInInTheClipsOrderWithItsLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("two.ts"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-f", "lavfi", "-i",
                                      "sine=frequency=880:sample_rate=48000", "-t", "2", "-map", "0:v", "-map", "1:a",
                                      "-map", "2:a", "-filter:a:1", "volume=0.2", "-c:v", "mpeg2video", "-c:a", "mp2",
                                      "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu", source}));
    ASSERT_EQ(soundTracks(source), (QStringList{"mp2,eng", "mp2,deu"}));
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
    struct Case {
        const char* suffix;
        bool pcm, aac;
        const char* codec; // what both tracks become
    };
    for (const Case& c : {Case{"mp4", false, false, "mp2"}, Case{"mov", false, false, "mp2"},
                          Case{"mkv", false, false, "mp2"}, Case{"avi", false, false, "mp2"},
                          Case{"mkv", true, false, "pcm_s16le"}, Case{"avi", true, false, "pcm_s16le"},
                          Case{"mov", true, true, "aac"}}) {
        SCOPED_TRACE(std::string(c.suffix) + (c.aac ? " aac" : c.pcm ? " pcm" : " copy"));
        const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(c.suffix));
        CompressionChoice choice;
        choice.encoder = QStringLiteral("mpeg4");
        choice.audioPcm = c.pcm;
        choice.audioAac = c.aac;
        ClipWriter exporter;
        QString operation;
        ASSERT_EQ(exporter.begin(out, *clip, choice, operation), 0u) << operation.toStdString();
        QImage image;
        for (int i = 0; i < framesExported(*clip); ++i) {
            ASSERT_EQ(clip->fetch(i, image), 0u);
            bool convertFailed = false;
            ASSERT_EQ(exporter.writeFrame(i, image, clip->lastDecoded(), QRect(), convertFailed), 0u);
        }
        ASSERT_EQ(exporter.finish(), 0u);
        EXPECT_TRUE(exporter.notes().isEmpty()) << exporter.notes().join(u'\n').toStdString();
        const QString suffix = QLatin1String(c.suffix);
        // MP4 names MPEG-1 sound of every layer as MP3.
        const QString codec = suffix == QLatin1String("mp4") && !c.pcm ? QStringLiteral("mp3") : QLatin1String(c.codec);
        // AVI keeps no language for its streams; QuickTime names German by its older code.
        const QString german = suffix == QLatin1String("mov") ? QStringLiteral(",ger") : QStringLiteral(",deu");
        const QStringList expected = suffix == QLatin1String("avi")
                                         ? QStringList{codec, codec}
                                         : QStringList{codec + QStringLiteral(",eng"), codec + german};
        EXPECT_EQ(soundTracks(out), expected);
        const double first = meanLevel(out, 0), second = meanLevel(out, 1);
        EXPECT_NEAR(first, meanLevel(source, 0), meanLevel(source, 0) * 0.15);
        EXPECT_NEAR(second, meanLevel(source, 1), meanLevel(source, 1) * 0.15);
        EXPECT_GT(first, second * 3);
    }

    // A track of a codec this FFmpeg knows nothing of (an AVI whose second sound track has a
    // format tag of its own) cannot go into MP4: the first track is written, the second named.
    const QString unknown = dir.filePath(QStringLiteral("unknown.avi"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i",
                                      "sine=sample_rate=22050", "-f", "lavfi", "-i", "sine=sample_rate=22050", "-t", "1",
                                      "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
                                      "-metadata:s:a:1", "language=deu", unknown}));
    {
        QFile f(unknown);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        qsizetype at = -1;
        for (int i = 0; i < 3; ++i) // the video's format, then the two sound tracks'
            at = bytes.indexOf("strf", at + 1);
        ASSERT_GT(at, 0);
        bytes[at + 8] = bytes[at + 9] = char(0x77);
        ASSERT_TRUE(f.seek(0));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    std::unique_ptr<VideoClip> odd;
    ASSERT_EQ(VideoClip::open(unknown, odd).code, 0u);
    ClipWriter exporter;
    QString operation;
    CompressionChoice choice;
    choice.encoder = QStringLiteral("mpeg4");
    const QString out = dir.filePath(QStringLiteral("known.mp4"));
    ASSERT_EQ(exporter.begin(out, *odd, choice, operation), 0u) << operation.toStdString();
    QImage image;
    for (int i = 0; i < framesExported(*odd); ++i) {
        ASSERT_EQ(odd->fetch(i, image), 0u);
        bool convertFailed = false;
        ASSERT_EQ(exporter.writeFrame(i, image, odd->lastDecoded(), QRect(), convertFailed), 0u);
    }
    ASSERT_EQ(exporter.finish(), 0u);
    EXPECT_EQ(exporter.notes(), QStringList{QStringLiteral("Sound track 2 (unknown codec) was not written: its sound "
                                                           "cannot be decoded here, and MP4 cannot hold it as it is.")});
    EXPECT_EQ(soundTracks(out).size(), 1);
}
// Sound that the clip's own reader finds only well into a transport stream, a recording joined to
// another (its clock starting again) and a French track into QuickTime: the sound is found and
// written, the joined pictures and sound keep their own steps, and the language is kept.
TEST(SoundTracks, LateSoundJoinedRecordingsAndLanguagesKeepTheirPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString part = dir.filePath(QStringLiteral("part.ts"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-bf", "0",
                                      "-c:a", "mp2", "-metadata:s:a:0", "language=fra", part}));
    QFile in(part);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray once = in.readAll();
    const QString joined = dir.filePath(QStringLiteral("joined.ts"));
    QFile both(joined);
    ASSERT_TRUE(both.open(QIODevice::WriteOnly) && both.write(once + once) == 2 * once.size());
    both.close();
    const QString late = dir.filePath(QStringLiteral("late.ts"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=12", "-itsoffset", "9",
                                      "-f", "lavfi", "-i", "sine=duration=3", "-map", "0:v", "-map", "1:a", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-c:a", "mp2", late}));
    // From the first packet's time to the end of the last.
    const auto seconds = [](const QString& path, const char* stream) {
        double first = 1e9, end = -1e9;
        for (const QString& line : run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries",
                                                                   "packet=pts_time,duration_time", "-of", "csv=p=0", path})
                                       .split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u',');
            bool ok = false;
            const double at = f.value(0).toDouble(&ok);
            if (!ok)
                continue;
            first = std::min(first, at);
            end = std::max(end, at + f.value(1).toDouble());
        }
        return end - first;
    };
    struct Case {
        QString source, suffix;
        double video, sound; // seconds each stream of the output lasts
        QStringList tracks;
    };
    for (const Case& c : {Case{joined, "mp4", 6.0, 6.0, {"mp3,fra"}}, Case{joined, "mkv", 6.0, 6.0, {"mp2,fra"}},
                          Case{part, "mov", 3.0, 3.0, {"mp2,fra"}}, Case{late, "mkv", 12.0, 3.0, {"mp2"}}}) {
        SCOPED_TRACE((QFileInfo(c.source).fileName() + u' ' + c.suffix).toStdString());
        std::unique_ptr<VideoClip> clip;
        ASSERT_EQ(VideoClip::open(c.source, clip).code, 0u);
        const QString out = dir.filePath(QStringLiteral("out.") + c.suffix);
        CompressionChoice choice;
        choice.encoder = QStringLiteral("mpeg4");
        std::string step;
        ASSERT_EQ(writeUndisguised(*clip, out, choice, step), 0u) << step;
        EXPECT_EQ(soundTracks(out), c.tracks);
        EXPECT_NEAR(seconds(out, "v:0"), c.video, 0.1);
        EXPECT_NEAR(seconds(out, "a:0"), c.sound, 0.1);
    }
}


// AAC whose first packet marks priming to discard, starting after the picture (as cameras write
// it): copied into MP4 and QuickTime, its first sample plays at the clip's time, not at the
// priming's. The made clip holds it the way the export writes it; the camera's clip has an edit
// list of its own.
TEST(CopiedAac, KeepsTheClipsSoundStartAndItsPrimingDiscarded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("primed.mp4"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100", "-t", "2", "-af", "asetpts=PTS+0.188/TB",
                                      "-c:v", "mpeg4", "-c:a", "aac", "-bsf:a", "setts=pts=PTS+1024", made}));
    // AAC as the ffmpeg program writes it from nought, its priming before nought: its start and
    // its length stay as they were.
    const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "mpeg4", "-c:a", "aac",
                                      plain}));
    QStringList sources{made, plain};
    const QString camera = videoCorpus() + QStringLiteral("/mde_flir_thermal_vfr_h264_aac.mp4");
    if (QFile::exists(camera))
        sources << camera;
    for (const QString& source : sources) {
        const double start = soundStart(source);
        ASSERT_TRUE(source == plain ? start == 0.0 : start > 0.15) << source.toStdString() << " " << start;
        const auto soundLength = [](const QString& file) {
            return run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                   "stream=duration", "-of", "csv=p=0", file})
                .trimmed()
                .toDouble();
        };
        std::unique_ptr<VideoClip> clip;
        ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
        for (const char* suffix : {"mp4", "mov"}) {
            SCOPED_TRACE(source.toStdString() + " to " + suffix);
            const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(suffix));
            CompressionChoice choice;
            choice.encoder = QStringLiteral("mpeg4");
            std::string step;
            ASSERT_EQ(writeUndisguised(*clip, out, choice, step, source == plain ? -1 : 20), 0u) << step;
            ASSERT_EQ(soundTracks(out).size(), 1);
            ASSERT_TRUE(soundTracks(out).first().startsWith(QLatin1String("aac")));
            EXPECT_NEAR(soundStart(out), start, 0.001);
            if (source == plain) {
                EXPECT_NEAR(soundLength(out), soundLength(source), 0.001);
            }
        }
    }
}

// A clip whose frame rate varies (ten frames at 20 a second, then ten at 5) written as AVI: the
// file has one rate, the clip's average, and each of its frames shows the clip's frame shown at
// its time, repeated or left out as needed, which the export tells; it lasts as long as the clip
// within a frame. A clip of constant rate is written frame for frame, as before.
TEST(VariableRateToAvi, EachFrameShowsTheClipsFrameShownAtItsTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("vfr.mkv"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=20", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=22050", "-frames:v", "20", "-t", "2.5", "-vf",
                                      "setpts='(if(lt(N,10),N*0.05,0.5+(N-10)*0.2))/TB'", "-fps_mode", "passthrough",
                                      "-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le", source}));
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
    ASSERT_TRUE(clip->variableFrameRate());
    ASSERT_EQ(clip->frameCount(), 20);
    const QString out = dir.filePath(QStringLiteral("out.avi"));
    CompressionChoice choice;
    choice.encoder = QStringLiteral("mjpeg");
    choice.quality = 100;
    ClipWriter exporter;
    QString operation;
    ASSERT_EQ(exporter.begin(out, *clip, choice, operation), 0u) << operation.toStdString();
    std::vector<QImage> shown;
    for (int i = 0; i < framesExported(*clip); ++i) {
        QImage image;
        ASSERT_EQ(clip->fetch(i, image), 0u);
        shown.push_back(image);
        bool convertFailed = false;
        ASSERT_EQ(exporter.writeFrame(i, image, clip->lastDecoded(), QRect(), convertFailed), 0u);
    }
    ASSERT_EQ(exporter.finish(), 0u);
    const double tb = av_q2d(clip->timeBase());
    const double step = double(clip->streamInfo().scale) / clip->streamInfo().rate;
    const double span = double(clip->ptsOf(19) - clip->ptsOf(0)) * tb;
    const Probed p = probe(out);
    // Within a frame of the clip's length (its last frame shows for 0.2 s).
    EXPECT_NEAR(p.frames * step, span + 0.2, step);
    EXPECT_GT(exporter.framesRepeated(), 0);
    EXPECT_GT(exporter.framesDropped(), 0);
    ASSERT_EQ(exporter.notes().size(), 1);
    EXPECT_TRUE(exporter.notes().first().contains(QStringLiteral("%1 frames were repeated and %2 left out")
                                                      .arg(exporter.framesRepeated())
                                                      .arg(exporter.framesDropped())))
        << exporter.notes().first().toStdString();
    EXPECT_EQ(p.frames, 20 + exporter.framesRepeated() - exporter.framesDropped());
    const std::vector<QImage> written = ffmpegPictures(out, QSize(160, 120), p.frames, dir.path());
    ASSERT_EQ(int(written.size()), p.frames);
    for (int k = 0; k < p.frames; ++k) {
        const double t = k * step + 1e-9;
        int expected = 0;
        for (int j = 0; j < 20; ++j)
            if (double(clip->ptsOf(j) - clip->ptsOf(0)) * tb <= t)
                expected = j;
        const double same = difference(written[size_t(k)], shown[size_t(expected)]);
        for (int other : {expected - 1, expected + 1}) {
            if (other >= 0 && other < 20) {
                EXPECT_LT(same, difference(written[size_t(k)], shown[size_t(other)])) << "frame " << k << " at " << t;
            }
        }
    }

    // Constant rate: nothing repeated or left out, nothing told.
    const QString steady = testclips::makeClip(QDir(dir.path()), QStringLiteral("steady.mkv"), 12, 160, 120, true);
    ASSERT_FALSE(steady.isEmpty());
    std::unique_ptr<VideoClip> constant;
    ASSERT_EQ(VideoClip::open(steady, constant).code, 0u);
    ASSERT_FALSE(writesOneFrameRate(*constant, QStringLiteral("avi")));
    ClipWriter plain;
    ASSERT_EQ(plain.begin(out, *constant, choice, operation), 0u);
    QImage image;
    for (int i = 0; i < framesExported(*constant); ++i) {
        ASSERT_EQ(constant->fetch(i, image), 0u);
        bool convertFailed = false;
        ASSERT_EQ(plain.writeFrame(i, image, constant->lastDecoded(), QRect(), convertFailed), 0u);
    }
    ASSERT_EQ(plain.finish(), 0u);
    EXPECT_TRUE(plain.notes().isEmpty());
    EXPECT_EQ(probe(out).frames, 12);
}

} // namespace

// A transport stream whose packets are whole pictures, each with its own time, is numbered from
// its packets at open, not by decoding it; its frames are the ffmpeg program's pictures, the same
// stepped and fetched. The open tells how far it has come, and stops when told to.
TEST(TransportStream, WholePicturesAreNumberedFromTheirPacketsAndShowFfmpegsPictures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("clip.ts"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "150", "-c:v",
                                      "libx264", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p", path}));
    const Probed made = probe(path);
    ASSERT_EQ(made.frames, 150);

    std::vector<double> told;
    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult r = VideoClip::open(path, clip, [&](double done) {
        told.push_back(done);
        return true;
    });
    ASSERT_EQ(r.stage, VideoClip::OpenStage::Ok) << VideoClip::failureText(path, r).toStdString();
    EXPECT_FALSE(clip->numberedByDecoding());
    EXPECT_FALSE(clip->timestampsUnusable());
    EXPECT_EQ(clip->frameCount(), 150);
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_GE(told.front(), 0.0);
    EXPECT_LE(told.back(), 1.0);
    const double tb = av_q2d(clip->timeBase());
    for (int i = 0; i < clip->frameCount(); ++i)
        ASSERT_NEAR(double(clip->ptsOf(i)) * tb, made.times[size_t(i)], 0.0001) << "frame " << i;
    expectSameBothWays(*clip, clip->frameCount(), true);
    expectFramesAsFfmpegShowsThem(*clip, clip->frameCount());

    // Stopped at the first word of progress: nothing opens, and what the caller held stays.
    std::unique_ptr<VideoClip> held = std::move(clip);
    VideoClip* before = held.get();
    int asked = 0;
    const VideoClip::OpenResult stopped = VideoClip::open(path, held, [&](double) {
        ++asked;
        return false;
    });
    EXPECT_EQ(stopped.stage, VideoClip::OpenStage::Cancelled);
    EXPECT_EQ(stopped.code, uint32_t(AVIERR_USERABORT));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(held.get(), before);
    QImage image;
    EXPECT_EQ(held->fetch(149, image), 0u);
}

// A clip read straight through, to its last frame, is decoded once: no frame makes the decoder
// start again from its group (the last frames come from the decoder drained at the stream's end),
// and each is the picture the ffmpeg program shows. Tried in the containers the clips come in.
TEST(StraightThrough, EveryFrameToTheLastWithoutStartingTheDecoderAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        const char* codec;
    } clips[] = {{"h264.mp4", "libx264"}, {"h264.mkv", "libx264"}, {"h264.ts", "libx264"}, {"h264.avi", "libx264"},
                 {"mpeg4.avi", "mpeg4"}};
    for (const auto& c : clips) {
        const char* suffix = c.name;
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "60", "-c:v",
                                          c.codec, "-g", "25", "-bf", "3", "-pix_fmt", "yuv420p", path}));
        std::unique_ptr<VideoClip> clip;
        ASSERT_EQ(VideoClip::open(path, clip).stage, VideoClip::OpenStage::Ok) << suffix;
        ASSERT_EQ(clip->frameCount(), 60) << suffix;
        QImage image;
        ASSERT_EQ(clip->fetch(0, image), 0u) << suffix;
        const int started = clip->decoderStarts();
        for (int32_t f = 1; f < clip->frameCount(); ++f)
            ASSERT_EQ(clip->fetch(f, image), 0u) << suffix << " frame " << f;
        EXPECT_EQ(clip->decoderStarts(), started) << suffix;
        expectFramesAsFfmpegShowsThem(*clip, clip->frameCount());
    }
}

// A stream of field pictures cannot be numbered from its packets; its open is stopped while it
// is decoded too.
TEST(TransportStream, FieldPicturesAreDecodedAtOpenAndThatCanBeStopped)
{
    const QString path = videoCorpus() + QStringLiteral("/mde_sony_a7m3_avchd_1080i_h264_ac3.mts");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "no corpus clip " << path.toStdString();
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(path, clip).stage, VideoClip::OpenStage::Ok);
    EXPECT_TRUE(clip->numberedByDecoding());
    EXPECT_EQ(clip->frameCount(), 13);

    std::unique_ptr<VideoClip> none;
    double last = 0;
    const VideoClip::OpenResult stopped = VideoClip::open(path, none, [&](double done) {
        last = done;
        return done < 0.2; // stops once decoding has begun
    });
    EXPECT_EQ(stopped.stage, VideoClip::OpenStage::Cancelled);
    EXPECT_GE(last, 0.2);
    EXPECT_EQ(none, nullptr);
}

// Intra-only clips whose times repeat, are all the same or run backwards: opened in the order the
// file stores them, each frame the picture stored at its place, timed n / rate.
class UnusableTimes : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableTimes, AreShownInStoredOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("clip.mkv"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-frames:v", "50", "-c:v", "mjpeg",
                                      "-bsf:v", QStringLiteral("setts=ts=%1").arg(QLatin1String(GetParam())), path}));
    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult r = VideoClip::open(path, clip);
    ASSERT_EQ(r.stage, VideoClip::OpenStage::Ok) << VideoClip::failureText(path, r).toStdString();
    EXPECT_TRUE(clip->timestampsUnusable());
    ASSERT_EQ(clip->frameCount(), 50);
    for (int i = 1; i < clip->frameCount(); ++i)
        ASSERT_GT(clip->ptsOf(i), clip->ptsOf(i - 1)) << "frame " << i;
    const ClipStreamInfo& v = clip->streamInfo();
    EXPECT_GT(v.scale, 0u);
    EXPECT_NEAR(double(clip->ptsOf(49)) * av_q2d(clip->timeBase()), 49.0 * v.scale / v.rate, 0.002);
    // The ffmpeg program, told to keep every picture as it comes, shows them as stored.
    expectFramesAsFfmpegShowsThem(*clip, 50);
    expectSameBothWays(*clip, 50, true);
}

INSTANTIATE_TEST_SUITE_P(MadeClips, UnusableTimes, ::testing::Values("floor(N/2)", "0", "50-N"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.index == 0 ? "repeating" : p.index == 1 ? "all_zero" : "backwards");
                         });

// Frames that lie days or years apart: every container writes them at their times, MP4 and
// QuickTime too (their tracks count time in 32-bit steps, B-frames held back included), and a
// step longer than such a track can time at all is refused before any frame, saying why.
TEST(FarApartFrames, AreWrittenAtTheirTimesOrRefusedWithTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const double step : {1e5, 1e7, 1e10}) {
        const QString source = dir.filePath(QStringLiteral("apart.mkv"));
        ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "5", "-vf",
                                          QStringLiteral("setpts=N*%1/TB").arg(step, 0, 'f', 0), "-fps_mode",
                                          "passthrough", "-c:v", "mjpeg", source}));
        std::unique_ptr<VideoClip> clip;
        ASSERT_EQ(VideoClip::open(source, clip).code, 0u);
        ASSERT_EQ(clip->frameCount(), 5);
        for (const char* suffix : {"mp4", "mov", "mkv"}) {
            SCOPED_TRACE(std::to_string(step) + " s to " + suffix);
            const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(suffix));
            CompressionChoice choice;
            choice.encoder = defaultEncoderFor(containerForPath(out));
            auto exporter = std::make_unique<ClipWriter>();
            QString operation;
            const uint32_t begun = exporter->begin(out, *clip, choice, operation);
            if (step > 1e9 && QLatin1String(suffix) != QLatin1String("mkv")) {
                EXPECT_NE(begun, 0u);
                EXPECT_TRUE(exporter->failureReason().contains(QStringLiteral("frames lie up to 10000000000 seconds apart")))
                    << exporter->failureReason().toStdString();
                exporter.reset();
                EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("apart.mkv")});
                continue;
            }
            ASSERT_EQ(begun, 0u) << operation.toStdString() << " " << exporter->failureReason().toStdString();
            QImage image;
            for (int i = 0; i < 5; ++i) {
                ASSERT_EQ(clip->fetch(i, image), 0u);
                bool convertFailed = false;
                ASSERT_EQ(exporter->writeFrame(i, image, clip->lastDecoded(), QRect(), convertFailed), 0u) << "frame " << i;
            }
            ASSERT_EQ(exporter->finish(), 0u) << exporter->failureReason().toStdString();
            const Probed p = probe(out);
            ASSERT_EQ(p.frames, 5);
            for (int k = 0; k < 5; ++k)
                EXPECT_NEAR(p.times[size_t(k)] - p.times[0], k * step, k * step * 1e-6 + 1e-3) << "frame " << k;
            QFile::remove(out);
        }
    }
}
