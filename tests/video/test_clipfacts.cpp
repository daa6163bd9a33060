#include "clipfacts.h"
#include "testclips.h"
#include "videoclip.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

std::unique_ptr<VideoClip> opened(const QString& path)
{
    std::unique_ptr<VideoClip> clip;
    if (path.isEmpty() || VideoClip::open(path, clip).stage != VideoClip::OpenStage::Ok)
        return nullptr;
    return clip;
}

} // namespace

// A frame's time is the clip's own for it: frames of a clip whose frames keep their own times
// are not placed at n frame durations, and an AVI's are.
TEST(ClipFacts, FrameTimesAndTotalFollowTheFramesShown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 30 frames at 10 per second, with a 0.5 s pause before frame 10 and another before frame 20.
    const QString vfr = dir.filePath(QStringLiteral("vfr.mkv"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v", "30", "-vf",
                                      "setpts='(N/10+if(gte(N,10),0.5,0)+if(gte(N,20),0.5,0))/TB'", "-fps_mode", "vfr",
                                      "-c:v", "mjpeg", vfr}));
    const auto clip = opened(vfr);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->frameCount(), 30);
    const struct {
        int32_t frame;
        double seconds;
    } times[] = {{0, 0.0}, {9, 0.9}, {10, 1.5}, {19, 2.4}, {20, 3.0}, {29, 3.9}};
    for (const auto& t : times)
        EXPECT_NEAR(frameSeconds(*clip, t.frame), t.seconds, 0.002) << "frame " << t.frame;
    // The last frame lasts an average frame, as long as the header's rate says.
    EXPECT_NEAR(clipSeconds(*clip), 3.9 + 1.0 / framesPerSecond(*clip), 0.002);

    const auto avi = opened(testclips::makeClip(QDir(dir.path()), QStringLiteral("c.avi"), 12));
    ASSERT_TRUE(avi);
    EXPECT_DOUBLE_EQ(framesPerSecond(*avi), 10.0);
    EXPECT_NEAR(frameSeconds(*avi, 7), 0.7, 1e-9);
    EXPECT_NEAR(clipSeconds(*avi), 1.2, 1e-9);
}

// The save dialog offers the clip's own kind of file first, and tells, for a clip whose frames
// keep their own times, what an AVI file does to them.
TEST(ClipFacts, SaveFiltersOfferTheClipsOwnKindFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    const QString vfr = folder.filePath(QStringLiteral("vfr.mkv"));
    ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v", "12", "-vf",
                                      "setpts='(N/10+if(gte(N,6),0.5,0))/TB'", "-fps_mode", "vfr", "-c:v", "mjpeg", vfr}));
    const struct {
        QString path;
        const char* first;
        bool aviTold;
    } cases[] = {
        {testclips::makeClip(folder, QStringLiteral("a.avi"), 3), "AVI file|*.AVI", false},
        // A phone's MOV is offered as MP4, which every player takes.
        {testclips::makeClip(folder, QStringLiteral("m.mov"), 3, 160, 120, false, QStringLiteral("libx264")),
         "MP4 video|*.mp4", false},
        {vfr, "Matroska video|*.mkv", true},
    };
    for (const auto& c : cases) {
        const auto clip = opened(c.path);
        ASSERT_TRUE(clip) << c.path.toStdString();
        const QStringList filters = exportFilters(*clip).split(QStringLiteral("||"));
        ASSERT_EQ(filters.size(), 4);
        EXPECT_EQ(filters.first(), QString::fromLatin1(c.first));
        EXPECT_EQ(filters.filter(QStringLiteral("AVI file (one frame rate; MP4 or MKV keep every frame's own time)|*.AVI")).size(),
                  c.aviTold ? 1 : 0);
    }
}

TEST(ClipFacts, BigClipsOpenFittedAndChosenFittingHolds)
{
    const QSize room(640, 480);
    EXPECT_FALSE(opensFitted({320, 240}, room, false));
    EXPECT_FALSE(opensFitted({640, 480}, room, false));
    EXPECT_TRUE(opensFitted({641, 240}, room, false));
    EXPECT_TRUE(opensFitted({320, 481}, room, false));
    EXPECT_TRUE(opensFitted({320, 240}, room, true));
}
