#include "shotcuts.h"
#include "movingobject.h"
#include "testclips.h"
#include "videoclip.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

const QString kPeople = QStringLiteral(NIMBREL_PEOPLE_DIR);
const QString kFaces = QStringLiteral(NIMBREL_FACES_DIR);

// Two shots, each a slow pan over a different photograph, 320 x 180 at 25 frames a second.
QStringList twoShots()
{
    return {QStringLiteral("-loop"), QStringLiteral("1"), QStringLiteral("-framerate"), QStringLiteral("25"),
            QStringLiteral("-i"), kPeople + QStringLiteral("/group_six_faces_1280x886.jpg"),
            QStringLiteral("-loop"), QStringLiteral("1"), QStringLiteral("-framerate"), QStringLiteral("25"),
            QStringLiteral("-i"), kFaces + QStringLiteral("/2008_001009.jpg")};
}
const QString kShotA = QStringLiteral("[0]scale=640:-2,crop=320:180:x='100+2*n':y=100,setsar=1");
const QString kShotB = QStringLiteral("[1]scale=480:-2,crop=320:180:x='40+n':y=60,setsar=1");

struct MadeClip {
    const char* name;
    QStringList (*inputs)();
    QString graph; // a filter graph whose output is [v]
    int frames;
    std::vector<ShotChange> expected;
};

QStringList oneShot() { return twoShots().mid(0, 6); }

QString make(const QDir& dir, const MadeClip& c)
{
    QStringList args = c.inputs();
    args += {QStringLiteral("-filter_complex"), c.graph, QStringLiteral("-map"), QStringLiteral("[v]"),
             QStringLiteral("-frames:v"), QString::number(c.frames), QStringLiteral("-c:v"), QStringLiteral("libx264"),
             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-crf"), QStringLiteral("23")};
    const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".mp4"));
    args += path;
    return testclips::runFfmpeg(args) ? path : QString();
}

// The changes found over the clip's frames handed in forward (or backward), and the frames at
// which the finder said at once that a hard cut had just happened.
struct Found {
    std::vector<ShotChange> changes;
    std::vector<int32_t> atOnce;
};

Found findIn(const QString& path, bool backward)
{
    std::unique_ptr<VideoClip> clip;
    Found out;
    if (VideoClip::open(path, clip).stage != VideoClip::OpenStage::Ok) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return out;
    }
    ShotCutFinder finder;
    QImage frame;
    const int32_t n = clip->frameCount();
    for (int32_t k = 0; k < n; ++k) {
        const int32_t f = backward ? n - 1 - k : k;
        EXPECT_EQ(clip->fetch(f, frame), 0u);
        finder.add(f, frame);
        if (finder.cutAtLast())
            out.atOnce.push_back(f);
    }
    out.changes = finder.finish();
    return out;
}

std::string describe(const std::vector<ShotChange>& v)
{
    std::string s;
    for (const ShotChange& c : v)
        s += " " + std::to_string(c.first) + "-" + std::to_string(c.last);
    return s.empty() ? " none" : s;
}

// A hard cut must be found on its frame; a gradual change within two frames of where it begins
// and ends: its faintest frames at either end hardly differ from the shot they belong to.
bool sameChanges(const std::vector<ShotChange>& found, const std::vector<ShotChange>& expected)
{
    if (found.size() != expected.size())
        return false;
    for (size_t i = 0; i < found.size(); ++i) {
        const int slack = expected[i].first == expected[i].last ? 0 : 2;
        if (std::abs(found[i].first - expected[i].first) > slack || std::abs(found[i].last - expected[i].last) > slack)
            return false;
    }
    return true;
}

} // namespace

// Hard cuts, fades and dissolves are found, and nothing in a pan, a flash, a person crossing
// the picture or a change of subtitles, whichever way the frames are handed in.
TEST(ShotCutFinder, FindsTheChangesOfMadeClips)
{
    if (!QFile::exists(kPeople + QStringLiteral("/group_six_faces_1280x886.jpg"))
        || !QFile::exists(kFaces + QStringLiteral("/2008_001009.jpg")))
        GTEST_SKIP() << "no photographs of people beside the repository";
    const QString a40 = kShotA + QStringLiteral(",trim=end_frame=40,settb=AVTB[a];");
    const QString b40 = kShotB + QStringLiteral(",trim=end_frame=40,settb=AVTB[b];");
    const MadeClip clips[] = {
        {"cut", twoShots,
         kShotA + QStringLiteral(",trim=end_frame=30[a];") + kShotB
             + QStringLiteral(",trim=end_frame=30[b];[a][b]concat=n=2[v]"),
         60, {{30, 30}}},
        // Both transitions run from frame 25 until the first shot ends after frame 39.
        {"fade_through_black", twoShots, a40 + b40 + QStringLiteral("[a][b]xfade=transition=fadeblack:duration=0.6:offset=1[v]"),
         60, {{26, 40}}},
        {"dissolve", twoShots, a40 + b40 + QStringLiteral("[a][b]xfade=transition=fade:duration=0.8:offset=1[v]"), 60,
         {{26, 40}}},
        // 40 pixels a frame: across the whole picture in 8 frames.
        {"fast_pan", oneShot, QStringLiteral("[0]scale=1600:-2,crop=320:180:x='20+40*n':y=400,setsar=1[v]"), 30, {}},
        {"flash", oneShot, kShotA + QStringLiteral(",eq=brightness=0.45:enable='between(n,20,22)'[v]"), 45, {}},
        {"white_flash", oneShot, kShotA + QStringLiteral(",lutyuv=y=235:u=128:v=128:enable='between(n,20,21)'[v]"), 45, {}},
        {"person_crossing", twoShots,
         QStringLiteral("[1]scale=320:-2,crop=320:180,setsar=1[bg];[0]crop=300:400:480:150,scale=90:120[p];"
                        "[bg][p]overlay=x='-60+12*n':y=40:shortest=1[v]"),
         40, {}},
        {"subtitles", oneShot,
         kShotA + QStringLiteral(",drawtext=text='So this is the first line':x=40:y=150:fontsize=16:fontcolor=white:"
                                 "borderw=2:enable='lt(n,20)',drawtext=text='And now another one, longer':x=30:y=150:"
                                 "fontsize=16:fontcolor=white:borderw=2:enable='gte(n,20)*lt(n,35)'[v]"),
         45, {}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const MadeClip& c : clips) {
        const QString path = make(QDir(dir.path()), c);
        ASSERT_FALSE(path.isEmpty()) << c.name;
        for (const bool backward : {false, true}) {
            const Found found = findIn(path, backward);
            EXPECT_TRUE(sameChanges(found.changes, c.expected))
                << c.name << (backward ? " backward" : " forward") << ": found" << describe(found.changes)
                << ", expected" << describe(c.expected);
            // Backward the cut leads into a much brighter picture, which could be a flash: it is
            // known only once the old picture has not come back.
            if (std::string(c.name) == "cut")
                EXPECT_EQ(found.atOnce, backward ? std::vector<int32_t>{} : std::vector<int32_t>{30});
            else
                EXPECT_TRUE(found.atOnce.empty()) << c.name;
        }
    }
}

// A jump in the frames handed in starts afresh: the pictures on either side are not compared.
TEST(ShotCutFinder, AJumpIsNoCut)
{
    QImage a(160, 90, QImage::Format_RGB32);
    QImage b(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            a.setPixel(x, y, qRgb((x * 3) % 256, (y * 5) % 256, 90));
            b.setPixel(x, y, qRgb(((x / 8 + y / 8) % 2) * 200, 40, (y * 2) % 256));
        }
    // b is the darker: a cut into it is known at once.
    ShotCutFinder finder;
    finder.add(0, b);
    finder.add(1, b);
    finder.add(10, a);
    EXPECT_FALSE(finder.cutAtLast());
    finder.add(11, a);
    finder.add(12, b);
    EXPECT_TRUE(finder.cutAtLast());
    EXPECT_EQ(finder.finish(), (std::vector<ShotChange>{{12, 12}}));
}

// On a picture of little contrast a small object is most of what the thumbnail shows: its going
// is no change of shot.
TEST(ShotCutFinder, ASmallObjectLeavingAFlatPictureIsNoCut)
{
    ShotCutFinder finder;
    const QList<QImage> frames = testclips::movingObject(8, 3);
    for (int f = 0; f < 8; ++f)
        finder.add(f, frames[f]);
    EXPECT_EQ(finder.finish(), std::vector<ShotChange>{});
}

TEST(ShotCutFinder, CutBetween)
{
    const std::vector<ShotChange> changes{{10, 10}, {20, 25}};
    struct Row {
        int32_t a, b;
        bool expected;
    } rows[] = {
        {9, 10, true},  {10, 9, true},  {10, 11, false}, {0, 9, false}, {9, 9, false}, {11, 19, false},
        {19, 20, true}, {19, 24, true}, {20, 24, false}, {24, 25, true}, {25, 40, false}, {0, 40, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cutBetween(changes, r.a, r.b), r.expected) << r.a << " " << r.b;
    EXPECT_FALSE(cutBetween({}, 0, 100));
}
