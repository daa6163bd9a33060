#include "readback.h"

#include "boundedqueue.h"
#include "clipwriter.h"
#include "exportrun.h"
#include "testclips.h"
#include "videoclip.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nimbrel;


namespace {

// A clip of 24 frames of moving test card, 320 x 240, H.264 with B-frames in MP4, and an object
// that moves over it on every frame.
class ReadBackTest : public ::testing::Test {
protected:
    static constexpr int kFrames = 24;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        open(QStringLiteral("clip.mp4"), {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-bf"),
                                          QStringLiteral("2"), QStringLiteral("-g"), QStringLiteral("12")});
    }

    void open(const QString& name, const QStringList& codec, const QString& filter = QString())
    {
        m_clip.reset();
        QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=size=320x240:rate=10"), QStringLiteral("-frames:v"),
                         QString::number(kFrames)};
        if (!filter.isEmpty())
            args += {QStringLiteral("-vf"), filter, QStringLiteral("-vsync"), QStringLiteral("passthrough"),
                     QStringLiteral("-enc_time_base"), QStringLiteral("1:1000")};
        args += codec;
        args += path(name);
        ASSERT_TRUE(testclips::runFfmpeg(args));
        ASSERT_EQ(VideoClip::open(path(name), m_clip).stage, VideoClip::OpenStage::Ok);
        resetTrack(m_track, m_clip->frameCount());
        for (int f = 0; f < m_clip->frameCount(); ++f)
            mask(m_track, f);
        m_clone = QImage(64, 48, QImage::Format_RGB32);
        m_clone.fill(QColor(30, 160, 90));
    }

    // The object's mask on frame f: 64 x 48, moving right by 3 pixels a frame.
    static void mask(MyTargetImage& track, int f)
    {
        track.FrameX[size_t(f)] = 100 + 3 * f;
        track.FrameY[size_t(f)] = 80;
        track.FrameW[size_t(f)] = 64;
        track.FrameH[size_t(f)] = 48;
        setFrameOrigin(track, f, MaskSource::Hand, 1.0);
    }

    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    Disguise disguise(int effect) const
    {
        Disguise d;
        d.effect = effect;
        d.colour = QColor(200, 40, 40);
        d.pixsize = 8;
        d.blur = 6;
        d.clone = m_clone;
        return d;
    }

    // Writes the clip to `name` with the object painted from `track`.
    void write(const QString& name, const MyTargetImage& track, int effect, const CompressionChoice& choice)
    {
        const std::vector<PaintedObject> painted{paintedObject(track, disguise(effect), false)};
        QImage frame(m_clip->fileInfo().width, m_clip->fileInfo().height, QImage::Format_RGB32);
        frame.fill(Qt::black);
        const ExportResult r = runExport(*m_clip, path(name), choice, frame, [&](int32_t) { return painted; }, {});
        ASSERT_TRUE(r.written()) << qPrintable(r.failureText());
    }

    ReadBackResult check(const QString& name, int effect)
    {
        return readBack(*m_clip, path(name), {{QStringLiteral("Face 1"), paintedObject(m_track, disguise(effect), false)}});
    }

    QTemporaryDir m_dir;
    std::unique_ptr<VideoClip> m_clip;
    MyTargetImage m_track;
    QImage m_clone;
};

CompressionChoice choice(const char* encoder, int quality)
{
    CompressionChoice c;
    c.encoder = QString::fromLatin1(encoder);
    c.quality = quality;
    return c;
}

const char* const kEffects[] = {"colour", "pixellate", "blur", "clone"};

// Every disguise, written into each container by its compressions at their default quality and at
// the lowest, reads back as meant. The worst differences are printed: they are what the
// tolerances were set from.
TEST_F(ReadBackTest, EveryDisguiseInEveryContainerReadsBackAsMeant)
{
    struct Row {
        const char* out;
        const char* encoder;
        int quality;
    };
    const Row rows[] = {{"mp4", "libx264", 90}, {"mp4", "libx264", 20},   {"mp4", "mpeg4", 1},    {"mov", "mjpeg", 1},
                        {"mov", "libx264", 90}, {"mkv", "ffv1", 90},      {"mkv", "libvpx-vp9", 90}, {"mkv", "libvpx-vp9", 20},
                        {"avi", "mjpeg", 90},   {"avi", "mjpeg", 1},     {"avi", "mpeg4", 1}};
    for (const Row& row : rows) {
        for (int effect = EffectColour; effect <= EffectClone; ++effect) {
            const QString name = QStringLiteral("out_%1_%2_%3.%4").arg(row.encoder).arg(row.quality).arg(effect).arg(row.out);
            bool offered = false;
            for (const VideoCodecOffer& o : videoCodecOffers(containerForPath(name)))
                offered = offered || o.encoder == QLatin1String(row.encoder);
            if (!offered)
                continue;
            write(name, m_track, effect, choice(row.encoder, row.quality));
            const ReadBackResult r = check(name, effect);
            const auto where = QStringLiteral("%1 %2 q%3 %4").arg(row.out, row.encoder).arg(row.quality).arg(kEffects[effect]);
            EXPECT_TRUE(r.passed()) << qPrintable(where) << ": " << qPrintable(r.error) << qPrintable(r.texts().join(u'\n'));
            EXPECT_EQ(r.measure.framesCompared, int32_t(exportedFrames(*m_clip, containerForPath(name)).size()));
            std::printf("measured %s: outside %.1f, noise %.1f, outside/noise %.1f, disguise %.1f, leak distance %.1f, "
                        "leak share %.2f\n",
                        qPrintable(where), r.measure.worstOutside, r.measure.worstNoise, r.measure.worstOutsideOverNoise,
                        r.measure.worstDisguise, r.measure.leastLeak, r.measure.worstLeakShare);
        }
    }
}

// A file written from a track lacking one frame, checked against the whole track: that frame,
// and only it, is listed, for every disguise.
TEST_F(ReadBackTest, ADisguiseLeftOutOfOneFrameIsListedAlone)
{
    for (int effect = EffectColour; effect <= EffectClone; ++effect) {
        MyTargetImage lacking = m_track;
        lacking.FrameX[13] = kNoMask;
        const QString name = QStringLiteral("lacking%1.mp4").arg(effect);
        write(name, lacking, effect, choice("libx264", 90));
        const ReadBackResult r = check(name, effect);
        ASSERT_EQ(r.end, ReadBackResult::End::Checked) << qPrintable(r.error);
        std::printf("measured leak %s: leak share %.2f\n", kEffects[effect], r.measure.worstLeakShare);
        EXPECT_EQ(r.texts().join(u'\n').toStdString(), "Frame 13: Face 1 is not disguised in the written file")
            << kEffects[effect];
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0].kind, ReadBackFailure::Kind::Undisguised);
        EXPECT_EQ(r.failures[0].object, 0);
        EXPECT_EQ(r.failures[0].frame, 13);
    }
}

// The clip re-encoded as it is fails on every frame with a mask, and on no other. The picture
// has fine detail everywhere, so that every disguise changes what it covers.
TEST_F(ReadBackTest, TheSourceReencodedFailsOnEveryMaskedFrame)
{
    open(QStringLiteral("detailed.mp4"), {QStringLiteral("-c:v"), QStringLiteral("libx264")},
         QStringLiteral("noise=alls=40:allf=t"));
    ASSERT_TRUE(testclips::runFfmpeg({QStringLiteral("-i"), m_clip->path(), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                      path(QStringLiteral("plain.mp4"))}));
    for (int f = 0; f < 5; ++f)
        m_track.FrameX[size_t(f)] = kNoMask;
    for (int effect = EffectColour; effect <= EffectClone; ++effect) {
        const ReadBackResult r = check(QStringLiteral("plain.mp4"), effect);
        QStringList expected;
        for (int f = 5; f < kFrames; ++f)
            expected << QStringLiteral("Frame %1: Face 1 is not disguised in the written file").arg(f);
        EXPECT_EQ(r.texts().join(u'\n').toStdString(), expected.join(u'\n').toStdString()) << kEffects[effect];
    }
}

// A disguise that changes nothing (cells of one pixel or less, a blur of nought or less) leaves
// the object as the clip shows it: the file is written as asked, and fails on every frame with a
// mask all the same. Where the clip has no fine detail there (a flat colour, a smooth gradient, which
// a blur leaves almost as it is) nothing shows of the object, and every disguise passes.
TEST_F(ReadBackTest, ADisguiseThatChangesNothingFailsOnEveryMaskedFrame)
{
    const QString noisy = QStringLiteral("noise=alls=40:allf=t");
    const QString grey = QStringLiteral("drawbox=x=0:y=0:w=320:h=240:color=0x808080:t=fill");
    const QString gradient = QStringLiteral("geq=lum='X+Y-175':cb=128:cr=128,format=yuv420p");
    const QString curved = QStringLiteral("geq=lum='128+60*sin(X/40)':cb=128:cr=128,format=yuv420p");
    struct Row {
        const char* what;
        const QString& filter;
        int effect;
        int pixsize, blur;
        bool fails;
    };
    const Row rows[] = {{"cells of 1", noisy, EffectPixellate, 1, 6, true},
                        {"cells of 0", noisy, EffectPixellate, 0, 6, true},
                        {"blur of 0", noisy, EffectBlur, 8, 0, true},
                        {"blur of -3", noisy, EffectBlur, 8, -3, true},
                        {"grey filled with its grey", grey, EffectColour, 8, 6, false},
                        {"gradient blurred by 4", gradient, EffectBlur, 8, 4, false},
                        {"gradient in cells of 4", gradient, EffectPixellate, 4, 6, false},
                        {"gradient blurred by 0", gradient, EffectBlur, 8, 0, false},
                        {"curved gradient blurred by 4", curved, EffectBlur, 8, 4, false}};
    QStringList everyFrame;
    for (int f = 0; f < kFrames; ++f)
        everyFrame << QStringLiteral("Frame %1: Face 1 is not disguised in the written file").arg(f);
    for (const Row& row : rows) {
        open(QStringLiteral("clip%1.mkv").arg(int(&row - rows)), {QStringLiteral("-c:v"), QStringLiteral("ffv1")}, row.filter);
        Disguise d = disguise(row.effect);
        d.pixsize = row.pixsize;
        d.blur = row.blur;
        if (row.effect == EffectColour) {
            QImage first;
            ASSERT_EQ(m_clip->fetch(0, first), 0u);
            d.colour = first.pixelColor(120, 100);
        }
        const std::vector<PaintedObject> painted{paintedObject(m_track, d, false)};
        const QString name = QStringLiteral("nothing.mkv");
        QImage frame(m_clip->fileInfo().width, m_clip->fileInfo().height, QImage::Format_RGB32);
        const ExportResult written =
            runExport(*m_clip, path(name), choice("ffv1", 90), frame, [&](int32_t) { return painted; }, {});
        ASSERT_TRUE(written.written()) << qPrintable(written.failureText());
        const ReadBackResult r = readBack(*m_clip, path(name), {{QStringLiteral("Face 1"), painted[0]}});
        ASSERT_EQ(r.end, ReadBackResult::End::Checked) << row.what << ": " << qPrintable(r.error);
        EXPECT_EQ(r.texts().join(u'\n').toStdString(), row.fails ? everyFrame.join(u'\n').toStdString() : std::string())
            << row.what;
    }
}

// Pixellation, blur and colour at the program's default strengths, written by every offered
// compression at its default quality, pass at every position, odd and even, and at two sizes, over a
// picture with sharp edges between saturated colours (where the compression shares colour between
// neighbouring pixels); the same written without the disguise on one frame fails on that frame
// alone.
TEST_F(ReadBackTest, DisguisesAtEveryPositionPassAndOneLeftOutFails)
{
    struct Size {
        int x, y, w, h;
    };
    const Size sizes[] = {{97, 61, 64, 48}, {150, 30, 33, 27}};
    std::vector<std::pair<QString, QString>> writers; // container suffix, encoder
    for (const VideoCodecOffer& o : videoCodecOffers(QStringLiteral("matroska")))
        writers.emplace_back(QStringLiteral("mkv"), o.encoder);
    writers.emplace_back(QStringLiteral("mp4"), defaultEncoderFor(QStringLiteral("mp4")));
    writers.emplace_back(QStringLiteral("avi"), defaultEncoderFor(QStringLiteral("avi")));
    constexpr int kLeftOut = 3;
    for (const Size& size : sizes) {
        MyTargetImage track;
        resetTrack(track, m_clip->frameCount());
        for (int f = 0; f < m_clip->frameCount(); ++f) {
            // One pixel right a frame, and down by 0, 3, 2 and 1: every pairing of odd and even.
            track.FrameX[size_t(f)] = size.x + f;
            track.FrameY[size_t(f)] = size.y + (f * 3) % 4;
            track.FrameW[size_t(f)] = size.w;
            track.FrameH[size_t(f)] = size.h;
            setFrameOrigin(track, f, MaskSource::Hand, 1.0);
        }
        MyTargetImage lacking = track;
        lacking.FrameX[kLeftOut] = kNoMask;
        for (const int effect : {EffectColour, EffectPixellate, EffectBlur}) {
            Disguise d;
            d.effect = effect;
            d.colour = QColor(120, 20, 40);
            d.pixsize = 4;
            d.blur = 4;
            for (const auto& [suffix, encoder] : writers) {
                const auto where = QStringLiteral("%1x%2 %3 %4 %5").arg(size.w).arg(size.h).arg(kEffects[effect], suffix, encoder);
                CompressionChoice c;
                c.encoder = encoder;
                const QString name = QStringLiteral("at.") + suffix;
                QImage frame(m_clip->fileInfo().width, m_clip->fileInfo().height, QImage::Format_RGB32);
                for (const bool whole : {true, false}) {
                    const std::vector<PaintedObject> painted{paintedObject(whole ? track : lacking, d, false)};
                    const ExportResult written =
                        runExport(*m_clip, path(name), c, frame, [&](int32_t) { return painted; }, {});
                    ASSERT_TRUE(written.written()) << qPrintable(where) << qPrintable(written.failureText());
                    const ReadBackResult r = readBack(*m_clip, path(name), {{QStringLiteral("Face 1"), paintedObject(track, d, false)}});
                    ASSERT_EQ(r.end, ReadBackResult::End::Checked) << qPrintable(where) << qPrintable(r.error);
                    const std::string expected =
                        whole ? std::string() : QStringLiteral("Frame %1: Face 1 is not disguised in the written file").arg(kLeftOut).toStdString();
                    EXPECT_EQ(r.texts().join(u'\n').toStdString(), expected) << qPrintable(where) << (whole ? " whole" : " one left out");
                }
            }
        }
    }
}

// A frame taken out of a written file is missing, and nothing else is wrong; a mark painted
// outside the disguise is found on every frame it is on.
TEST_F(ReadBackTest, AMissingFrameAndAChangeOutsideAreListed)
{
    write(QStringLiteral("whole.mkv"), m_track, EffectPixellate, choice("ffv1", 90));
    ASSERT_TRUE(testclips::runFfmpeg({QStringLiteral("-i"), path(QStringLiteral("whole.mkv")), QStringLiteral("-vf"),
                                      QStringLiteral("select='not(eq(n,12))'"), QStringLiteral("-vsync"),
                                      QStringLiteral("passthrough"), QStringLiteral("-c:v"), QStringLiteral("ffv1"),
                                      path(QStringLiteral("cut.mkv"))}));
    EXPECT_EQ(check(QStringLiteral("cut.mkv"), EffectPixellate).texts().join(u'\n').toStdString(), std::string("Frame 12 is missing"));

    ASSERT_TRUE(testclips::runFfmpeg({QStringLiteral("-i"), path(QStringLiteral("whole.mkv")), QStringLiteral("-vf"),
                                      QStringLiteral("drawbox=x=16:y=208:w=16:h=16:color=magenta:t=fill:enable='gte(n,20)'"),
                                      QStringLiteral("-c:v"), QStringLiteral("ffv1"), path(QStringLiteral("marked.mkv"))}));
    QStringList outside;
    for (int f = 20; f < kFrames; ++f)
        outside << QStringLiteral("Frame %1 differs from the clip outside the disguises in the written file").arg(f);
    EXPECT_EQ(check(QStringLiteral("marked.mkv"), EffectPixellate).texts().join(u'\n').toStdString(), outside.join(u'\n').toStdString());
}

// A clip whose frame rate varies goes into an AVI file at one rate, frames repeated and left
// out: the read-back expects just those.
TEST_F(ReadBackTest, AnAviFileOfAClipOfVaryingRateReadsBackAsMeant)
{
    open(QStringLiteral("varying.mkv"), {QStringLiteral("-c:v"), QStringLiteral("ffv1")},
         QStringLiteral("settb=1/1000,setpts='if(lt(N,8),N*0.1,0.8+(N-8)*0.04+if(gte(N,16),(N-16)*0.1,0))/TB'"));
    ASSERT_TRUE(m_clip->variableFrameRate());
    write(QStringLiteral("one.avi"), m_track, EffectBlur, choice("mjpeg", 90));
    const ReadBackResult r = check(QStringLiteral("one.avi"), EffectBlur);
    EXPECT_TRUE(r.passed()) << qPrintable(r.error) << qPrintable(r.texts().join(u'\n'));
    const std::vector<ExportedFrame> meant = exportedFrames(*m_clip, QStringLiteral("avi"));
    EXPECT_EQ(r.measure.framesCompared, int32_t(meant.size()));
    bool remapped = false;
    for (size_t k = 0; k < meant.size(); ++k)
        remapped = remapped || meant[k].source != int32_t(k);
    EXPECT_TRUE(remapped);
}

// The read-back tells how far it has come and stops when asked; a file that is no clip is not read.
TEST_F(ReadBackTest, StopsWhenAskedAndRefusesAFileThatIsNoClip)
{
    write(QStringLiteral("out.mp4"), m_track, EffectColour, choice("libx264", 90));
    std::vector<double> told;
    const ReadBackResult stopped = readBack(*m_clip, path(QStringLiteral("out.mp4")),
                                            {{QStringLiteral("Face 1"), paintedObject(m_track, disguise(EffectColour), false)}},
                                            [&](double done) {
                                                told.push_back(done);
                                                return done < 0.5;
                                            });
    EXPECT_EQ(stopped.end, ReadBackResult::End::Cancelled);
    ASSERT_FALSE(told.empty());
    EXPECT_GE(told.back(), 0.5);
    EXPECT_LT(told.back(), 0.6);

    QFile text(path(QStringLiteral("note.mp4")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a clip\n");
    text.close();
    const ReadBackResult r = check(QStringLiteral("note.mp4"), EffectColour);
    EXPECT_EQ(r.end, ReadBackResult::End::NotRead);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(r.passed());
}

// Read back as it is written, every disguise passes in each container with its compressions, and
// the same written without the disguise on one frame fails on that frame alone: what it finds,
// and what it measured, are what the read-back of the finished file finds.
TEST_F(ReadBackTest, ReadWhileWritingFindsWhatTheFinishedFileShows)
{
    struct Row {
        const char* out;
        const char* encoder;
    };
    const Row rows[] = {{"mp4", "libx264"}, {"avi", "mjpeg"}, {"avi", "mpeg4"}, {"mkv", "ffv1"}, {"mov", "mjpeg"}};
    MyTargetImage lacking = m_track;
    lacking.FrameX[13] = kNoMask;
    for (const Row& row : rows)
        for (int effect = EffectColour; effect <= EffectClone; ++effect)
            for (const bool whole : {true, false}) {
                const QString name = QStringLiteral("live.%1").arg(QLatin1String(row.out));
                const auto where = QStringLiteral("%1 %2 %3 %4").arg(row.out, row.encoder, kEffects[effect],
                                                                    whole ? QStringLiteral("whole") : QStringLiteral("lacking"));
                const std::vector<PaintedObject> painted{paintedObject(whole ? m_track : lacking, disguise(effect), false)};
                const std::vector<ReadBackObject> objects{{QStringLiteral("Face 1"), paintedObject(m_track, disguise(effect), false)}};
                QImage frame;
                const ExportResult r = runExport(*m_clip, path(name), choice(row.encoder, 90), frame,
                                                 [&](int32_t) { return painted; }, {}, &objects);
                ASSERT_TRUE(r.written()) << qPrintable(where) << qPrintable(r.failureText());
                ASSERT_TRUE(r.readBack.has_value()) << qPrintable(where);
                const ReadBackResult& live = *r.readBack;
                ASSERT_EQ(live.end, ReadBackResult::End::Checked) << qPrintable(where) << qPrintable(live.error);
                EXPECT_EQ(live.texts().join(u'\n').toStdString(),
                          whole ? std::string() : std::string("Frame 13: Face 1 is not disguised in the written file"))
                    << qPrintable(where);
                const ReadBackResult after = readBack(*m_clip, path(name), objects);
                EXPECT_EQ(live.texts(), after.texts()) << qPrintable(where);
                EXPECT_EQ(live.measure.framesCompared, after.measure.framesCompared) << qPrintable(where);
                EXPECT_DOUBLE_EQ(live.measure.worstOutside, after.measure.worstOutside) << qPrintable(where);
                EXPECT_DOUBLE_EQ(live.measure.worstDisguise, after.measure.worstDisguise) << qPrintable(where);
                EXPECT_DOUBLE_EQ(live.measure.worstLeakShare, after.measure.worstLeakShare) << qPrintable(where);
            }
    // A clip whose frame rate varies, into an AVI file at one rate: frames repeated and left out.
    open(QStringLiteral("varying.mkv"), {QStringLiteral("-c:v"), QStringLiteral("ffv1")},
         QStringLiteral("settb=1/1000,setpts='if(lt(N,8),N*0.1,0.8+(N-8)*0.04+if(gte(N,16),(N-16)*0.1,0))/TB'"));
    ASSERT_TRUE(m_clip->variableFrameRate());
    const std::vector<PaintedObject> painted{paintedObject(m_track, disguise(EffectBlur), false)};
    const std::vector<ReadBackObject> objects{{QStringLiteral("Face 1"), painted[0]}};
    QImage frame;
    const ExportResult r = runExport(*m_clip, path(QStringLiteral("one.avi")), choice("mjpeg", 90), frame,
                                     [&](int32_t) { return painted; }, {}, &objects);
    ASSERT_TRUE(r.written() && r.readBack) << qPrintable(r.failureText());
    EXPECT_TRUE(r.readBack->passed()) << qPrintable(r.readBack->error) << qPrintable(r.readBack->texts().join(u'\n'));
    EXPECT_EQ(r.readBack->measure.framesCompared, int32_t(exportedFrames(*m_clip, QStringLiteral("avi")).size()));
}

// The file's container read again once it is in place: a frame it lost, and a stream that the
// export did not write, are found without decoding a picture again; the pictures handed on wait
// in queues that never hold more than their bound.
TEST_F(ReadBackTest, TheContainerPassFindsALostFrameAndAStreamNotWritten)
{
    const std::vector<PaintedObject> painted{paintedObject(m_track, disguise(EffectPixellate), false)};
    const std::vector<ReadBackObject> objects{{QStringLiteral("Face 1"), painted[0]}};
    // Writes the clip into `name` read back as it goes, then, before the container is read again,
    // puts the file that `change` makes of it in its place.
    const auto written = [&](const QString& name, const QStringList& change) {
        ReadBackWhileWriting::Limits limits;
        limits.packets = 2;
        limits.pictures = 1;
        ReadBackWhileWriting reading(*m_clip, containerForPath(name), objects, limits);
        ClipWriter writer;
        QString operation;
        EXPECT_EQ(writer.begin(path(name), *m_clip, choice("mjpeg", 90), operation), 0u);
        EXPECT_TRUE(reading.begin(writer.videoEncoder(), writer.soundTracksWritten()));
        writer.setTap(&reading);
        QImage frame;
        for (int32_t i = 0; i < framesExported(*m_clip); ++i) {
            EXPECT_EQ(m_clip->fetch(i, frame), 0u);
            reading.fetched(i, true, m_clip->lastDecoded(), frame);
            const QRect changed = renderObjects(frame, painted, i);
            bool convertFailed = false;
            EXPECT_EQ(writer.writeFrame(i, frame, m_clip->lastDecoded(), changed, convertFailed), 0u);
        }
        EXPECT_EQ(writer.finish(), 0u);
        if (!change.isEmpty()) {
            EXPECT_TRUE(testclips::runFfmpeg(QStringList{QStringLiteral("-i"), path(name)} + change + QStringList{path(QStringLiteral("changed.mkv"))}));
            EXPECT_TRUE(QFile::remove(path(name)));
            EXPECT_TRUE(QFile::rename(path(QStringLiteral("changed.mkv")), path(name)));
        }
        ReadBackResult r = reading.finish(path(name));
        EXPECT_LE(reading.mostPacketsWaiting(), 2u);
        EXPECT_LE(reading.mostPicturesWaiting(), 1u);
        EXPECT_GE(reading.mostPicturesWaiting(), 1u);
        // The clip's frames held: those in the encoder (its four threads), the two packets and the
        // picture waiting, the packet being decoded, the picture being compared and the frame just
        // fetched.
        EXPECT_LE(reading.mostFramesHeld(), 10u);
        EXPECT_EQ(r.end, ReadBackResult::End::Checked) << qPrintable(r.error);
        return r.texts().join(u'\n').toStdString();
    };
    EXPECT_EQ(written(QStringLiteral("as.mkv"), {}), std::string());
    EXPECT_EQ(written(QStringLiteral("lost.mkv"), {QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"),
                                                  QStringLiteral("noise=drop=eq(n\\,12)")}),
              std::string("Frame 12 is missing"));
    EXPECT_EQ(written(QStringLiteral("sound.mkv"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                   QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-map"),
                                                   QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                                                   QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"),
                                                   QStringLiteral("pcm_s16le")}),
              std::string("The written file holds 1 sound tracks, not the 0 written"));
}

// A queue holds at most its number of items and its bytes, an item larger than the bytes alone;
// closed it gives what it holds, then nothing; cancelled it drops it.
TEST(BoundedQueue, HoldsNoMoreThanItsBound)
{
    BoundedQueue<int> q(3, 100);
    for (int k = 0; k < 3; ++k) {
        int item = k;
        EXPECT_TRUE(q.tryPush(item, 10)) << k;
    }
    int more = 3;
    EXPECT_FALSE(q.tryPush(more, 10));
    EXPECT_EQ(q.pop(), 0);
    EXPECT_TRUE(q.tryPush(more, 10));
    EXPECT_EQ(q.peak(), 3u);

    BoundedQueue<int> bytes(10, 100);
    int a = 1, b = 2, c = 3;
    EXPECT_TRUE(bytes.tryPush(a, 60));
    EXPECT_FALSE(bytes.tryPush(b, 60));
    EXPECT_EQ(bytes.pop(), 1);
    EXPECT_TRUE(bytes.tryPush(b, 500)); // alone, into an empty queue
    EXPECT_FALSE(bytes.tryPush(c, 1));
    EXPECT_EQ(bytes.peakBytes(), 500u);
    bytes.close();
    EXPECT_FALSE(bytes.tryPush(c, 1));
    EXPECT_EQ(bytes.pop(), 2);
    EXPECT_EQ(bytes.pop(), std::nullopt);

    q.cancel();
    EXPECT_EQ(q.pop(), std::nullopt);
}

} // namespace
