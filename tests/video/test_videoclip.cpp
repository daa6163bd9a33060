#include "avierror.h"
#include "testclips.h"
#include "videoclip.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace nimbrel;

namespace {

// Hashes the whole pixel buffer, including the unused fourth byte of an RGB32 pixel, so two
// pictures that look alike but differ in that byte get different digests.
QByteArray digest(const QImage& image)
{
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
        QCryptographicHash::Md5);
}

// Fetches every frame (up to `limit`) in order, then a random sample and the first and last
// frames out of order, and checks that both ways give the same pixels (or the same failure).
void expectSameInOrderAndAtRandom(VideoClip& clip, int limit, bool comparePixels = true,
                                  const std::vector<int>& alsoAt = {})
{
    // Must come out as at least 1: with 0 the picks below would start at -1 and the random index
    // would be a remainder by zero. The corpus test therefore calls this only for clips with
    // frames.
    const int n = std::min(clip.frameCount(), limit);
    std::vector<QByteArray> inOrder(static_cast<size_t>(n));
    QImage image;
    for (int i = 0; i < n; ++i) {
        const uint32_t code = clip.fetch(i, image);
        // A failed fetch is stored as a result too, so a frame that fails in order must also fail
        // when jumped to. Without pixel comparison a success is stored as "ok", and only success
        // or failure is compared.
        inOrder[size_t(i)] = code ? QByteArray("error") : comparePixels ? digest(image) : QByteArray("ok");
        if (!code) {
            ASSERT_EQ(image.size(), QSize(clip.fileInfo().width, clip.fileInfo().height));
            ASSERT_EQ(image.format(), QImage::Format_RGB32);
        }
    }
    // The fixed seed gives the same picks on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Starting at the last frame and then going to the first forces a long jump back. With n = 160
    // the list begins 159, 0, 80, followed by 25 random indices, which may repeat.
    std::vector<int> picks{n - 1, 0, n / 2};
    for (int k = 0; k < 25; ++k)
        picks.push_back(int(rng() % uint32_t(n)));
    for (int i : alsoAt)
        if (i >= 0 && i < n)
            picks.push_back(i);
    for (int i : picks) {
        // A new image for each pick, so a fetch that reported success without filling it could not
        // pass on the picture left by the pick before.
        QImage fresh;
        const uint32_t code = clip.fetch(i, fresh);
        EXPECT_EQ(code ? QByteArray("error") : comparePixels ? digest(fresh) : QByteArray("ok"),
                  inOrder[size_t(i)])
            << "frame " << i;
    }
}

QString corpus(const char* name)
{
    // The directory macro must expand to a string literal, as it is joined to "/" at compile time.
    return QStringLiteral(NIMBREL_CORPUS_DIR "/") + QLatin1String(name);
}

} // namespace

// The SHA-256 of every frame of the clip at `path` as the decoder gives it (8-bit 4:2:0, its
// planes one after the other), decoded straight on by a reader of its own.
QByteArray decodedHash(const QString& path, bool& damaged)
{
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(path, clip).stage != VideoClip::OpenStage::Ok)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QImage image;
    for (int32_t f = 0; f < clip->frameCount(); ++f) {
        if (clip->fetch(f, image) != 0 || clip->lastDecoded()->format != AV_PIX_FMT_YUV420P)
            return {};
        const AVFrame* d = clip->lastDecoded();
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? d->height / 2 : d->height); ++y)
                hash.addData(QByteArrayView(reinterpret_cast<const char*>(d->data[p] + ptrdiff_t(y) * d->linesize[p]),
                                            p ? d->width / 2 : d->width));
    }
    damaged = clip->foundDamaged();
    return hash.result();
}

// A damaged clip decodes to the same pictures every time: those a decoder taking one picture at a
// time gives (here ffmpeg's own, on one thread), not its damaged pictures concealed as the
// pictures decoded beside them happened to stand. A whole clip is not taken for damaged.
TEST(DamagedClip, DecodesToTheSamePicturesEveryTime)
{
    QTemporaryDir dir;
    const QString path = testclips::makeDamagedClip(QDir(dir.path()), QStringLiteral("damaged.mov"));
    ASSERT_FALSE(path.isEmpty());
    QProcess one;
    one.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-threads"),
                                         QStringLiteral("1"), QStringLiteral("-i"), path, QStringLiteral("-vsync"),
                                         QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-")});
    ASSERT_TRUE(one.waitForFinished(120000));
    const QByteArray oneByOne = QCryptographicHash::hash(one.readAllStandardOutput(), QCryptographicHash::Sha256);
    for (int run = 0; run < 3; ++run) {
        bool damaged = false;
        EXPECT_EQ(decodedHash(path, damaged).toHex().toStdString(), oneByOne.toHex().toStdString()) << "run " << run;
        EXPECT_TRUE(damaged);
    }
    bool damaged = true;
    EXPECT_FALSE(decodedHash(QDir(dir.path()).filePath(QStringLiteral("whole-damaged.mov")), damaged).isEmpty());
    EXPECT_FALSE(damaged);
}

// A jump into a whole clip of open groups (B-frames at a group's start that refer to the group
// before) is no damage: the frame is decoded from its key frame, not the clip again from its
// first picture one at a time.
TEST(DamagedClip, AJumpIntoAWholeClipOfOpenGroupsIsNoDamage)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("open.mkv"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "200", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "25", "-x264-params",
                                      "open-gop=1", path}));
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(path, clip).code, 0u);
    QImage image;
    ASSERT_EQ(clip->fetch(0, image), 0u);
    const int starts = clip->decoderStarts();
    for (const int32_t n : {190, 101, 151})
        ASSERT_EQ(clip->fetch(n, image), 0u) << n;
    EXPECT_FALSE(clip->foundDamaged());
    EXPECT_EQ(clip->decoderStarts(), starts + 3); // one start at each jump's key frame
}

TEST(AviError, TextsNameTheCodeOrGiveItInHex)
{
    // Code 0 means no error and gives an empty text, without even the "open" prefix.
    EXPECT_EQ(avierrorText("open", 0), QString());
    EXPECT_EQ(avierrorText("save", AVIERR_USERABORT), "save : AVIERR_USERABORT");
    EXPECT_EQ(avierrorText("open", AVIERR_FILEOPEN), "open : AVIERR_FILEOPEN");
    EXPECT_EQ(avierrorText("Write Frame", AVIERR_CANTCOMPRESS), "Write Frame : AVIERR_CANTCOMPRESS");
    EXPECT_EQ(avierrorText("open", 1), "open : Unknown Error 1");
    // An unnamed code is printed in upper-case hex without a 0x prefix: 0x8004406A + 0x100 =
    // 0x8004416A.
    EXPECT_EQ(avierrorText("x", 0x8004406Au + 0x100), "x : Unknown Error 8004416A");
}

// One sample file and what opening it must give. When the stage is not Ok the test returns before
// reading frames, width, height or audio, so those values are not checked in such rows.
struct CorpusCase {
    const char* file;
    VideoClip::OpenStage stage;
    int frames;
    int width;
    int height;
    bool audio;
};

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, OpensWithItsFrameCountAndFetchesTheSameFramesBothWays)
{
    const CorpusCase& c = GetParam();
    const QString path = corpus(c.file);
    if (!QFile::exists(path))
        GTEST_SKIP() << "corpus not present: " << path.toStdString();
    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult r = VideoClip::open(path, clip);
    // Fatal on a mismatch, since the rest of the test depends on which stage was reached. The
    // casts to int let a failure print the stages as numbers.
    ASSERT_EQ(int(r.stage), int(c.stage));
    // A failed open must do both: report a nonzero code and leave the caller's pointer null.
    if (c.stage != VideoClip::OpenStage::Ok) {
        EXPECT_NE(r.code, 0u);
        EXPECT_EQ(clip, nullptr);
        return;
    }
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->frameCount(), c.frames);
    EXPECT_EQ(clip->fileInfo().width, c.width);
    EXPECT_EQ(clip->fileInfo().height, c.height);
    EXPECT_EQ(clip->hasAudio(), c.audio);
    QImage image;
    // Valid indices run from 0 to frames - 1. For the clips listed with 0 frames this asks for
    // frame 0, which must fail as well.
    EXPECT_NE(clip->fetch(c.frames, image), 0u); // beyond the end
    EXPECT_NE(clip->fetch(-1, image), 0u);
    // The field-pair MJPEG clip decodes to pictures part of which the decoder leaves unset, so
    // only its fetch results are compared, not its pixels.
    const bool stablePixels = std::string(c.file) != "fate_mjpeg_field_order.avi";
    // Only the first 160 frames are compared, which bounds the time for long clips: of the
    // 840-frame clip, frames 160 and up are not touched here.
    if (c.frames > 0)
        expectSameInOrderAndAtRandom(*clip, 160, stablePixels);
}

using S = VideoClip::OpenStage;
// Each row becomes a test of its own, named after its file by the function at the end, so one
// failing clip does not hide the others.
INSTANTIATE_TEST_SUITE_P(
    RealClips, Corpus,
    ::testing::Values(
        CorpusCase{"deeplabcut_reachingvideoS_h264_832x746.avi", S::Ok, 21, 832, 746, false},
        CorpusCase{"deeplabcut_vid1_camera-2_mjpeg832x747.avi", S::Ok, 12, 832, 747, false},
        CorpusCase{"exiftool_Pentax.avi", S::Ok, 0, 1280, 720, true},
        CorpusCase{"exiftool_RIFF.avi", S::Ok, 0, 320, 240, true},
        CorpusCase{"fate_cfhd_cfhd_422.avi", S::Ok, 10, 720, 480, false},
        CorpusCase{"fate_cinepak_laracroft-cinepak-partial.avi", S::Ok, 79, 400, 187, true},
        CorpusCase{"fate_cinepak_pcitva15.avi", S::Ok, 152, 100, 75, true},
        CorpusCase{"fate_duck_sop-audio-only.avi", S::GetStream, 0, 0, 0, true},
        CorpusCase{"fate_h264_ref_10.avi", S::Ok, 30, 320, 240, true},
        CorpusCase{"fate_mjpeg_field_order.avi", S::Ok, 9, 468, 312, true},
        CorpusCase{"fate_mpeg2video_VCR2test.avi", S::Ok, 157, 176, 144, true},
        CorpusCase{"fate_mpeg4_packed_bframes.avi", S::Ok, 15, 544, 352, false},
        CorpusCase{"fate_msmpeg4v1_mpg4.avi", S::Ok, 50, 352, 240, false},
        CorpusCase{"fate_msvideo1_clock-cram16.avi", S::Ok, 30, 148, 148, false},
        CorpusCase{"fate_msvideo1_skating.avi", S::Ok, 225, 160, 120, false},
        CorpusCase{"fate_msvideo1_toon.avi", S::Ok, 116, 200, 100, true},
        CorpusCase{"fate_tscc_2004-12-17-uebung9-partial.avi", S::Ok, 161, 1024, 768, true},
        CorpusCase{"fate_vmnc_VS2k5DebugDemo-01-partial.avi", S::Ok, 178, 1268, 961, false},
        CorpusCase{"fate_vmnc_test.avi", S::Ok, 192, 720, 400, false},
        CorpusCase{"ffmpegwasm_video-3s.avi", S::Ok, 110, 256, 240, false},
        CorpusCase{"filescraper_invalid__JPEG2000_missing_data.avi", S::Ok, 31, 320, 180, false},
        CorpusCase{"filescraper_valid__JPEG2000.avi", S::Ok, 31, 320, 180, false},
        CorpusCase{"filescraper_valid__mpeg2_mp3.avi", S::Ok, 60, 320, 180, true},
        CorpusCase{"fluentffmpeg_testvideo-169.avi", S::Ok, 10, 1280, 720, false},
        CorpusCase{"fuzzcorpus_blackwhite_yuv420p.avi", S::Ok, 1, 240, 240, false},
        CorpusCase{"fuzzcorpus_mjpeg.avi", S::Ok, 3, 5, 3, false},
        CorpusCase{"fuzzcorpus_new.avi", S::FileOpen, 0, 0, 0, false},
        CorpusCase{"fuzzcorpus_xvid.avi", S::Ok, 39, 10, 5, true},
        CorpusCase{"goaudiowav_sample_cinepak80x60.avi", S::Ok, 50, 80, 60, true},
        CorpusCase{"jcodec_test_h264_aac_60fps.avi", S::Ok, 840, 320, 240, true},
        CorpusCase{"lfs-pointer_msrle_Search-RLE.avi", S::FileOpen, 0, 0, 0, false},
        CorpusCase{"libopenshot_test_msmpeg4v2_640x360.avi", S::Ok, 496, 640, 360, false},
        CorpusCase{"mde_kodak_100_0306_mjpeg_pcm.avi", S::Ok, 41, 320, 240, true},
        CorpusCase{"mimetype_avi_fmp4_96x54.avi", S::Ok, 51, 96, 54, true},
        CorpusCase{"mimetype_avi_truncated-8192.avi", S::FileOpen, 0, 0, 0, false},
        CorpusCase{"mmaction2_ntu_S001C001P001R001A001_rgb.avi", S::Ok, 103, 1920, 1080, false},
        CorpusCase{"mmaction2_test.avi", S::Ok, 164, 320, 240, true},
        CorpusCase{"opencvattic_bmp24.avi", S::Ok, 30, 176, 144, false},
        CorpusCase{"opencvattic_huffyuv.avi", S::Ok, 30, 176, 144, false},
        CorpusCase{"opencvattic_indeo.avi", S::Ok, 30, 176, 144, false},
        CorpusCase{"opencvattic_learningopencv_test_indeo3.avi", S::Ok, 455, 176, 184, false},
        CorpusCase{"opencvattic_qcif_RGBA.avi", S::Ok, 1, 176, 144, false},
        CorpusCase{"opencvattic_qcif_Y8.avi", S::Ok, 1, 176, 144, false},
        CorpusCase{"opencvattic_qcif_YVU9.avi", S::Ok, 1, 176, 144, false},
        CorpusCase{"opencvattic_sample_sorenson.avi", S::Ok, 60, 190, 240, true},
        CorpusCase{"opencvattic_wmv9.avi", S::Ok, 30, 176, 144, false}),
    [](const ::testing::TestParamInfo<CorpusCase>& p) {
        std::string name = p.param.file;
        // Drops the four characters of ".avi", so each file in the table needs an extension of
        // that length.
        name = name.substr(0, name.size() - 4);
        // Test names may hold only letters, digits and underscores, and must be unique:
        // "fate_h264_ref_10.avi" stays "fate_h264_ref_10", while the dashes in
        // "ffmpegwasm_video-3s.avi" and the like become underscores. Two files that differ only in
        // punctuation would clash.
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(CorpusDetail, FramesBeforeTheFirstPictureShowIt)
{
    // The first picture of this clip comes at time 5: frames 0..4 show it.
    std::unique_ptr<VideoClip> clip;
    const QString h264 = corpus("fate_h264_ref_10.avi");
    if (!QFile::exists(h264))
        GTEST_SKIP();
    ASSERT_EQ(VideoClip::open(h264, clip).code, 0u);
    QImage first, fifth, sixth;
    // Frame 0 is fetched last, so its picture has to be found by going back after later frames
    // were decoded.
    ASSERT_EQ(clip->fetch(5, fifth), 0u);
    ASSERT_EQ(clip->fetch(6, sixth), 0u);
    ASSERT_EQ(clip->fetch(0, first), 0u);
    EXPECT_EQ(digest(first), digest(fifth));
    // Shows that the picture does change after frame 5; in a still clip the equality above would
    // prove nothing.
    EXPECT_NE(digest(sixth), digest(fifth));
}

TEST(CorpusDetail, ASeekKnowsThePacketsByTheirPlaceNotTheTimeTheDemuxerGives)
{
    // One picture every two frames, a second group at frame 600. After a seek the demuxer
    // stamps the key frame's packet with the time of the frame after it; a jump into the second
    // group, after others, must still give the picture the frame shows in order.
    std::unique_ptr<VideoClip> clip;
    const QString path = corpus("jcodec_test_h264_aac_60fps.avi");
    if (!QFile::exists(path))
        GTEST_SKIP();
    ASSERT_EQ(VideoClip::open(path, clip).code, 0u);
    ASSERT_EQ(clip->frameCount(), 840);
    // The reference digests come from a pass that only moves forward, with no jump in it.
    std::vector<QByteArray> inOrder(840);
    QImage image;
    for (int i = 0; i < 840; ++i) {
        ASSERT_EQ(clip->fetch(i, image), 0u) << i;
        inOrder[size_t(i)] = digest(image);
    }
    // A second instance, so that nothing learnt during the forward pass can help the jumps.
    std::unique_ptr<VideoClip> jumping;
    ASSERT_EQ(VideoClip::open(path, jumping).code, 0u);
    // The first fetch lands deep in the second group with nothing decoded before it. Later ones
    // cross between the groups, step from 601 back to 600 where the second group starts, and reach
    // the last frame, 839.
    for (int i : {805, 59, 564, 248, 703, 601, 600, 839, 612, 3}) {
        ASSERT_EQ(jumping->fetch(i, image), 0u) << i;
        EXPECT_EQ(digest(image), inOrder[size_t(i)]) << "frame " << i;
    }
}

TEST(CorpusDetail, DroppedFramesRepeatThePictureBefore)
{
    // This clip has 39 frames and 30 pictures; the gap of its timestamps repeats one picture.
    std::unique_ptr<VideoClip> clip;
    const QString path = corpus("fuzzcorpus_xvid.avi");
    if (!QFile::exists(path))
        GTEST_SKIP();
    ASSERT_EQ(VideoClip::open(path, clip).code, 0u);
    QImage image;
    int repeats = 0;
    QByteArray before;
    for (int i = 0; i < clip->frameCount(); ++i) {
        ASSERT_EQ(clip->fetch(i, image), 0u) << i;
        const QByteArray d = digest(image);
        // The empty starting value equals no digest, so frame 0 is never counted as a repeat.
        repeats += d == before;
        before = d;
    }
    // 39 frames from 30 pictures leave 39 - 30 = 9 repeats. It is a lower bound because two
    // separate pictures may also have equal pixels.
    EXPECT_GE(repeats, 9);
}

TEST(BadInput, EveryKindOfUnopenableFileFailsAtTheRightStage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = testclips::makeClip(QDir(dir.path()), "good.avi", 5);
    ASSERT_FALSE(good.isEmpty());

    // The file is closed when the function returns, so its bytes are written out before a clip is
    // opened from the path. The check inside is EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray all = g.readAll();

    // Covers a missing file, an empty one, plain text, the first 100 bytes of a good clip, and a
    // directory in place of a file.
    const struct {
        QString path;
        VideoClip::OpenStage stage;
    } cases[] = {
        {dir.filePath("missing.avi"), VideoClip::OpenStage::FileOpen},
        {write("empty.avi", {}), VideoClip::OpenStage::FileOpen},
        {write("text.avi", "this is not a video\n"), VideoClip::OpenStage::FileOpen},
        {write("header-cut.avi", all.left(100)), VideoClip::OpenStage::FileOpen},
        {dir.path(), VideoClip::OpenStage::FileOpen},
    };
    for (const auto& c : cases) {
        std::unique_ptr<VideoClip> clip;
        const VideoClip::OpenResult r = VideoClip::open(c.path, clip);
        EXPECT_EQ(int(r.stage), int(c.stage)) << c.path.toStdString();
        EXPECT_NE(r.code, 0u);
        EXPECT_EQ(clip, nullptr);
    }

    // Cut in the middle of its pictures: the frames up to the last one present, and a fetch of
    // a damaged frame fails without harm.
    const QString cut = write("cut.avi", all.left(all.size() * 6 / 10));
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(cut, clip).code, 0u);
    // The whole clip was made with 5 frames and 40 percent of its bytes are gone, so at least one
    // frame must be missing and at least one must remain.
    EXPECT_GE(clip->frameCount(), 1);
    EXPECT_LE(clip->frameCount(), 4);
    QImage image;
    // Results are ignored on purpose, as a damaged frame may fail. The fetch of frame 0 afterwards
    // shows that such a failure does not spoil the clip for good frames.
    for (int i = 0; i < clip->frameCount(); ++i)
        clip->fetch(i, image);
    EXPECT_EQ(clip->fetch(0, image), 0u);
}

// Every real clip cut short, as a copy stopped part way leaves it: what opens fetches its first,
// second and last frames (or says it cannot) without harm, whatever state the damage leaves the
// decoder in (the library once aborted the program on such a picture).
TEST(BadInput, EveryCorpusClipCutShortFetchesWithoutHarm)
{
    QStringList clips;
    for (const QDir& corpusDir : {QDir(QStringLiteral(NIMBREL_CORPUS_DIR)), QDir(QStringLiteral(NIMBREL_CORPUS_DIR "/../corpus-video"))})
        for (const QFileInfo& file : corpusDir.entryInfoList(QDir::Files, QDir::Name))
            if (file.suffix() != QLatin1String("tsv") && file.suffix() != QLatin1String("md"))
                clips << file.filePath();
    if (clips.isEmpty())
        GTEST_SKIP() << "no corpus at " << NIMBREL_CORPUS_DIR;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int fetched = 0;
    for (const QString& path : clips) {
        const QString name = QFileInfo(path).fileName();
        const QString cut = dir.filePath(QStringLiteral("cut.") + QFileInfo(path).suffix());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(1 << 20);
        for (const qsizetype length : {qsizetype(8192), qsizetype(65536), head.size() * 2 / 3}) {
            if (length >= f.size())
                continue;
            SCOPED_TRACE(name.toStdString() + " cut at " + std::to_string(length));
            QFile out(cut);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(head.left(length));
            out.close();
            std::unique_ptr<VideoClip> clip;
            if (VideoClip::open(cut, clip).stage != VideoClip::OpenStage::Ok)
                continue;
            QImage image;
            for (const int32_t n : {0, 1, clip->frameCount() - 1, 1})
                if (n >= 0 && n < clip->frameCount())
                    fetched += clip->fetch(n, image) == 0 ? 1 : 0;
        }
    }
    // Enough of them open and decode for the cut pictures to have been met.
    EXPECT_GT(fetched, 100);
}

TEST(MadeClips, CountSizeAudioAndFramesOfAClipWithAGroupOfPictures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = testclips::makeClip(QDir(dir.path()), "gop.avi", 40, 176, 144, true, "mpeg4");
    ASSERT_FALSE(path.isEmpty());
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(path, clip).code, 0u);
    EXPECT_EQ(clip->frameCount(), 40);
    EXPECT_TRUE(clip->hasAudio());
    // Frames per second as a whole-number quotient, so 10 over 1 and 1000 over 100 both pass.
    EXPECT_EQ(clip->streamInfo().rate / clip->streamInfo().scale, 10u);
    expectSameInOrderAndAtRandom(*clip, 40);
}

// Clips whose groups of pictures are open: B-frames after a key frame that refer to the group
// before. Frame n must be the n-th picture the ffmpeg program decodes, however it is reached.
struct ReorderCase {
    // Used unchanged as the test's name suffix, so it may hold only letters, digits and
    // underscores.
    const char* name;
    QStringList codecArgs;
};

class Reordering : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(Reordering, FrameNIsTheNthPictureAfterEveryKindOfJump)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("bf.avi"));
    const int frames = 60;
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", QString::number(frames)};
    // The codec options must stand after the input and before the output path, because ffmpeg
    // applies options to the file that follows them.
    args += GetParam().codecArgs;
    args += path;
    ASSERT_TRUE(testclips::runFfmpeg(args));

    // The ffmpeg program's own pictures, in the order it shows them.
    const QString raw = dir.filePath(QStringLiteral("frames.bgra"));
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, so the
    // k-th block of the raw file is the k-th decoded picture.
    ASSERT_TRUE(testclips::runFfmpeg({"-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", raw}));
    QFile rawFile(raw);
    ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
    const QByteArray all = rawFile.readAll();
    const qsizetype frameBytes = 320 * 240 * 4;
    // 320 * 240 * 4 = 307200 bytes a picture, 18432000 for all 60. A different size would mean the
    // blocks no longer line up with frame numbers.
    ASSERT_EQ(all.size(), frameBytes * frames);
    // Mean absolute difference per colour value, from 0 for equal pictures up to 255. It steps by
    // 4 bytes and reads 3, leaving out the fourth byte, and relies on the image having the same
    // 320x240 layout as the raw pictures.
    auto difference = [&](const QImage& image, int k) {
        const auto* ref = reinterpret_cast<const uint8_t*>(all.constData() + frameBytes * k);
        const auto* ours = image.constBits();
        int64_t sum = 0;
        for (qsizetype i = 0; i < frameBytes; i += 4)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(ours[i + c]) - int(ref[i + c]));
        return double(sum) / double(320 * 240 * 3);
    };

    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(path, clip).code, 0u);
    ASSERT_EQ(clip->frameCount(), frames);
    // Random fetches that land just before, on and just after every key frame, the first of
    // them before any frame was decoded in order.
    std::vector<int> nearKeys;
    // With groups of 12 the key frames looked at are 12, 24, 36 and 48; key 12 gives frames 10 to
    // 15.
    for (int key = 12; key < frames; key += 12)
        for (int d = -2; d <= 3; ++d)
            nearKeys.push_back(key + d);
    {
        std::unique_ptr<VideoClip> fresh;
        ASSERT_EQ(VideoClip::open(path, fresh).code, 0u);
        QImage image;
        // The clip is newly opened, so frame 25, just after a key frame, is reached by a jump with
        // nothing decoded before.
        for (int i : {25, 24, 11, 13, 59, 36, 37}) {
            ASSERT_EQ(fresh->fetch(i, image), 0u) << "frame " << i;
            const double same = difference(image, i);
            EXPECT_LT(same, 3.0) << "frame " << i;
            // Neighbouring pictures can be alike enough to pass the limit of 3.0, so the frame
            // must also be closer to its own reference than to the two on either side. For frame
            // 59 only 57 and 58 exist.
            for (int other : {i - 2, i - 1, i + 1, i + 2}) {
                if (other >= 0 && other < frames) {
                    EXPECT_LT(same, difference(image, other)) << "frame " << i << " against " << other;
                }
            }
        }
    }
    QImage image;
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(clip->fetch(i, image), 0u) << "frame " << i;
        EXPECT_LT(difference(image, i), 3.0) << "frame " << i;
    }
    expectSameInOrderAndAtRandom(*clip, frames, true, nearKeys);
    // Stepping back and forth around a key frame, as the window's buttons do.
    for (int i : {12, 11, 12, 13, 14, 10, 9, 10, 24, 23, 22, 23, 24, 25, 59, 58, 59}) {
        ASSERT_EQ(clip->fetch(i, image), 0u) << "stepping to frame " << i;
        EXPECT_LT(difference(image, i), 3.0) << "stepping to frame " << i;
    }
}

// The same test runs for three encoders, each with B-frames and a group length of 12, the spacing
// that the test's list of key frames assumes.
INSTANTIATE_TEST_SUITE_P(
    MadeClips, Reordering,
    ::testing::Values(
        ReorderCase{"mpeg4_bframes", {"-c:v", "mpeg4", "-bf", "2", "-g", "12", "-q:v", "3"}},
        ReorderCase{"mpeg2_bframes", {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-q:v", "3"}},
        ReorderCase{"h264_open_gop", {"-c:v", "libx264", "-x264-params", "open-gop=1:keyint=12", "-bf", "3"}}),
    [](const ::testing::TestParamInfo<ReorderCase>& p) { return std::string(p.param.name); });

namespace {

// Bits of an MPEG-4 part 2 header, read and written most significant first.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0; // in bits
    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos)
            v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
        return v;
    }
};

struct BitWriter {
    QByteArray out;
    int used = 8;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                out.append('\0');
                used = 0;
            }
            if ((v >> i) & 1u)
                out[out.size() - 1] = char(uint8_t(out.back()) | (0x80u >> used));
            ++used;
        }
    }
    // A zero, then ones up to the byte's end, as before every start code.
    void stuff()
    {
        put(0, 1);
        while (used != 8)
            put(1, 1);
    }
};

// Where the next start code (00 00 01) at or after `from` begins; the size when there is none.
qsizetype nextStartCode(const QByteArray& b, qsizetype from)
{
    const qsizetype i = b.indexOf(QByteArray("\0\0\1", 3), from);
    return i < 0 ? b.size() : i;
}

// A video object layer header (from its start code to the next) without its control
// parameters, as some encoders write it: the decoder then assumes no B-frames until it meets
// one. `resolution` is set to its time increment resolution.
QByteArray withoutControlParameters(const QByteArray& vol, int& resolution)
{
    BitReader r{reinterpret_cast<const uint8_t*>(vol.constData()), size_t(vol.size())};
    // The payload ends before its stuffing: the lowest zero bit of the last byte.
    const auto last = uint8_t(vol.back());
    int stuffing = 1;
    while (stuffing <= 8 && ((last >> (stuffing - 1)) & 1u))
        ++stuffing;
    const size_t end = size_t(vol.size()) * 8 - size_t(stuffing);
    BitWriter w;
    auto copy = [&](int n) { w.put(r.get(n), n); };
    copy(32); // start code
    copy(1);  // random accessible
    copy(8);  // object type
    const uint32_t identified = r.get(1);
    w.put(identified, 1);
    if (identified)
        copy(7);
    const uint32_t aspect = r.get(4);
    w.put(aspect, 4);
    if (aspect == 15)
        copy(16);
    if (r.get(1)) {
        r.get(3); // chroma format, low delay
        if (r.get(1))
            r.get(79); // buffer parameters
    }
    w.put(0, 1);
    copy(2); // shape (rectangular)
    copy(1);
    resolution = int(r.get(16));
    w.put(uint32_t(resolution), 16);
    while (r.pos < end)
        copy(1);
    w.stuff();
    return w.out;
}

// The coding type of the first picture in an MPEG-4 packet (0 I, 1 P, 2 B), -1 without one.
int vopType(const QByteArray& packet)
{
    const qsizetype at = packet.indexOf(QByteArray("\0\0\1\xb6", 4));
    return at < 0 || at + 4 >= packet.size() ? -1 : uint8_t(packet[at + 4]) >> 6;
}

// A picture that is not coded, stamped with the time of the first picture in `ref`: the
// placeholder a packed stream stores where that picture is shown.
QByteArray notCodedAt(const QByteArray& ref, int resolution)
{
    const qsizetype at = ref.indexOf(QByteArray("\0\0\1\xb6", 4));
    BitReader r{reinterpret_cast<const uint8_t*>(ref.constData()) + at + 4, size_t(ref.size() - at - 4)};
    int bits = 1;
    while ((1 << bits) < resolution)
        ++bits;
    BitWriter w;
    w.put(0x1b6, 32);
    r.get(2);
    w.put(1, 2); // P
    while (r.get(1))
        w.put(1, 1);
    w.put(0, 1);
    w.put(r.get(1), 1);
    w.put(r.get(bits), bits);
    w.put(r.get(1), 1);
    w.put(0, 1); // not coded
    w.stuff();
    return w.out;
}

// Writes the MPEG-4 AVI clips `unpacked`, one after the other, again as one packed stream, as old
// DivX encoders stored B-frames in AVI: each reference picture shares its chunk with the first
// B-frame after it, and a picture that is not coded stands where the reference picture is shown.
// The layer headers lose their control parameters and every key frame carries the encoder's mark
// that says the stream is packed. Returns how many chunks were written.
int writePacked(const QStringList& unpacked, const QString& packed)
{
    std::vector<QByteArray> pictures;
    int resolution = 25;
    PacketPtr pkt = makePacket();
    InputContextPtr first;
    for (const QString& one : unpacked) {
        AVFormatContext* in = nullptr;
        if (avformat_open_input(&in, QFile::encodeName(one).constData(), nullptr, nullptr) < 0)
            return -1;
        InputContextPtr input(in);
        if (avformat_find_stream_info(in, nullptr) < 0 || in->nb_streams != 1)
            return -1;
        while (av_read_frame(in, pkt.get()) >= 0) {
            QByteArray b(reinterpret_cast<const char*>(pkt->data), pkt->size);
            av_packet_unref(pkt.get());
            if (vopType(b) < 0)
                continue;
            QByteArray rebuilt;
            for (qsizetype at = 0; at < b.size();) {
                const qsizetype end = nextStartCode(b, at + 3);
                QByteArray unit = b.mid(at, end - at);
                const auto code = unit.size() > 3 ? uint8_t(unit[3]) : 0;
                if (code >= 0x20 && code <= 0x2f)
                    unit = withoutControlParameters(unit, resolution);
                if (code == 0xb6 && vopType(unit) == 0)
                    rebuilt += QByteArray("\0\0\1\xb2" "DivX503b1393p", 17);
                rebuilt += unit;
                at = end;
            }
            pictures.push_back(rebuilt);
        }
        if (!first)
            first = std::move(input);
    }
    if (!first)
        return -1;
    AVFormatContext* in = first.get();
    std::vector<QByteArray> chunks;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (vopType(pictures[i]) == 2 || i + 1 == pictures.size() || vopType(pictures[i + 1]) != 2) {
            chunks.push_back(pictures[i]);
            continue;
        }
        const size_t ref = i;
        chunks.push_back(pictures[ref] + pictures[ref + 1]);
        for (i = ref + 2; i < pictures.size() && vopType(pictures[i]) == 2; ++i)
            chunks.push_back(pictures[i]);
        chunks.push_back(notCodedAt(pictures[ref], resolution));
        --i;
    }

    AVFormatContext* out = nullptr;
    const QByteArray name = QFile::encodeName(packed);
    if (avformat_alloc_output_context2(&out, nullptr, "avi", name.constData()) < 0)
        return -1;
    OutputContextPtr output(out);
    AVStream* st = avformat_new_stream(out, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, in->streams[0]->codecpar) < 0)
        return -1;
    st->codecpar->codec_tag = MKTAG('D', 'X', '5', '0');
    st->time_base = in->streams[0]->time_base;
    if (avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
        return -1;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (av_new_packet(pkt.get(), int(chunks[i].size())) < 0)
            return -1;
        std::memcpy(pkt->data, chunks[i].constData(), size_t(chunks[i].size()));
        pkt->pts = pkt->dts = int64_t(i);
        pkt->duration = 1;
        pkt->flags = vopType(chunks[i]) == 0 ? AV_PKT_FLAG_KEY : 0;
        pkt->stream_index = 0;
        if (av_write_frame(out, pkt.get()) < 0)
            return -1;
    }
    if (av_write_trailer(out) < 0)
        return -1;
    return int(chunks.size());
}

} // namespace

// A packed stream's chunk of a reference picture gives the B-frame before it, its placeholder
// the reference picture: frame n is the picture shown at time n whether it is reached straight
// on or by a jump, also where a key frame shares its chunk with a B-frame of the group before,
// and where the first B-frame comes only after hundreds of pictures without any.
struct PackedCase {
    const char* name;
    int plain; // pictures without B-frames first
    int withB;
};

class Packed : public ::testing::TestWithParam<PackedCase> {};

TEST_P(Packed, BFramesGiveThePictureOfTheirTimeAfterAJump)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PackedCase& c = GetParam();
    const int frames = c.plain + c.withB;
    const int w = c.plain ? 160 : 320;
    const int h = c.plain ? 120 : 240;
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(w).arg(h);
    QStringList parts;
    for (const int bf : {0, 2}) {
        const int count = bf ? c.withB : c.plain;
        if (count == 0)
            continue;
        const QString part = dir.filePath(QStringLiteral("part%1.avi").arg(bf));
        ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", source, "-ss", QString::number(double(frames - count) / 25),
                                          "-frames:v", QString::number(count), "-c:v", "mpeg4", "-bf", QString::number(bf),
                                          "-g", "12", "-q:v", "3", "-flags", "+bitexact", part}));
        parts << part;
    }
    const QString path = dir.filePath(QStringLiteral("packed.avi"));
    ASSERT_EQ(writePacked(parts, path), frames);

    // The pictures of the clip before it was packed, in the order they are shown.
    const qsizetype frameBytes = qsizetype(w) * h * 4;
    QByteArray all;
    for (const QString& part : parts) {
        const QString raw = part + QStringLiteral(".bgra");
        ASSERT_TRUE(testclips::runFfmpeg({"-i", part, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", raw}));
        QFile rawFile(raw);
        ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
        all += rawFile.readAll();
    }
    ASSERT_EQ(all.size(), frameBytes * frames);
    // The picture of the clip near frame n that `image` is nearest to.
    auto nearest = [&](const QImage& image, int n) {
        int best = -1;
        double bestDiff = 1e9;
        for (int k = std::max(0, n - 3); k <= std::min(frames - 1, n + 3); ++k) {
            const auto* ref = reinterpret_cast<const uint8_t*>(all.constData() + frameBytes * k);
            const uint8_t* ours = image.constBits();
            int64_t sum = 0;
            for (qsizetype i = 0; i < frameBytes; i += 4)
                for (int ch = 0; ch < 3; ++ch)
                    sum += std::abs(int(ours[i + ch]) - int(ref[i + ch]));
            const double d = double(sum) / double(w * h * 3);
            if (d < bestDiff) {
                bestDiff = d;
                best = k;
            }
        }
        return bestDiff < 3.0 ? best : -1;
    };

    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(path, clip).code, 0u);
    EXPECT_EQ(clip->frameCount(), frames);
    QImage image;
    std::vector<QByteArray> straight;
    for (int i = 0; i < clip->frameCount(); ++i) {
        ASSERT_EQ(clip->fetch(i, image), 0u) << "frame " << i;
        EXPECT_EQ(nearest(image, i), i) << "straight on, frame " << i;
        straight.push_back(digest(image).toHex());
    }
    // A jump to every frame with B-frames about it in a clip just opened, and to any in the clip
    // decoded through once.
    for (int i = std::max(0, c.plain - 2); i < clip->frameCount(); ++i) {
        std::unique_ptr<VideoClip> fresh;
        ASSERT_EQ(VideoClip::open(path, fresh).code, 0u);
        ASSERT_EQ(fresh->fetch(i, image), 0u) << "frame " << i;
        EXPECT_EQ(digest(image).toHex(), straight[size_t(i)]) << "jump to frame " << i << " in a clip just opened";
    }
    std::mt19937 rng(11);
    for (int k = 0; k < 60; ++k) {
        const int i = int(rng() % uint32_t(clip->frameCount()));
        ASSERT_EQ(clip->fetch(i, image), 0u) << "frame " << i;
        EXPECT_EQ(digest(image).toHex(), straight[size_t(i)]) << "jump to frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(MadeClips, Packed,
                         ::testing::Values(PackedCase{"from_the_start", 0, 100}, PackedCase{"after_400_plain", 400, 40}),
                         [](const ::testing::TestParamInfo<PackedCase>& p) { return std::string(p.param.name); });

namespace {

// How many bytes this process has read from files so far.
int64_t bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

// A small Matroska clip followed by a long run of zeros (a sparse copy grown to 64 GB): the
// demuxer searches the zeros for more and hands over no packet meanwhile, so the open tells its
// progress by the bytes read and stops when asked; after the open nothing reads past the last
// picture.
TEST(MadeClips, AClipPaddedWithZerosTellsItsProgressByBytesAndStops)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString small = testclips::makeClip(QDir(dir.path()), "small.mkv", 20, 160, 120, false, "libx264");
    ASSERT_FALSE(small.isEmpty());
    const QString padded = dir.filePath(QStringLiteral("padded.mkv"));
    ASSERT_TRUE(QFile::copy(small, padded));
    QFile file(padded);
    ASSERT_TRUE(file.resize(int64_t(64) << 30));

    std::vector<double> reports;
    const double stopAt = 0.001; // 64 MB in
    VideoClip::Progress stopping = [&](double done) {
        reports.push_back(done);
        return done < stopAt;
    };
    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult stopped = VideoClip::open(padded, clip, stopping);
    EXPECT_EQ(int(stopped.stage), int(VideoClip::OpenStage::Cancelled));
    EXPECT_EQ(stopped.code, uint32_t(AVIERR_USERABORT));
    EXPECT_EQ(clip, nullptr);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_GE(reports.back(), stopAt);
    EXPECT_LT(reports.back(), 2 * stopAt) << "the open went on reading after it was stopped";

    // Padded less, the clip opens with its own frames, the progress going through to the end.
    ASSERT_TRUE(file.resize(int64_t(256) << 20));
    reports.clear();
    VideoClip::Progress going = [&](double done) {
        reports.push_back(done);
        return true;
    };
    ASSERT_EQ(VideoClip::open(padded, clip, going).code, 0u);
    EXPECT_EQ(clip->frameCount(), 20);
    ASSERT_GE(reports.size(), 50u);
    EXPECT_GT(reports.back(), 0.9);
    QImage image;
    const int64_t before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    EXPECT_EQ(clip->fetch(19, image), 0u);
    EXPECT_EQ(clip->fetch(0, image), 0u);
    EXPECT_EQ(clip->fetch(19, image), 0u);
    EXPECT_LT(bytesReadByProcess() - before, int64_t(16) << 20) << "a fetch read through the zeros";
}
