#include "facefinder.h"
#include "madesequence.h"
#include "markedfaces.h"
#include "trackreview.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

using namespace nimbrel;

namespace {

struct SequenceCase {
    const char* name;
    const char* photo; // nullptr: a picture with no face
    testclips::CameraMove move;
    double mostUncovered; // share of the faces' area
};

struct Outcome {
    FindResult found;
    int falseObjects = 0;
    int faceObjects = 0; // objects on a true face
    double uncovered = 0.0;
};

Outcome runOn(const testclips::MadeSequence& seq, const FindSettings& settings)
{
    std::vector<QImage> frames;
    for (int f = 0; f < seq.frames(); ++f)
        frames.push_back(seq.frame(f));
    FrameSource source{int32_t(frames.size()), [&](int32_t f, QImage& out) {
                           out = frames[size_t(f)];
                           return true;
                       }};
    QString error;
    std::unique_ptr<Detector> detector = makeDetector(settings.detect, error);
    Outcome o;
    if (!detector)
        return o;
    o.found = findObjects(source, *detector, settings);
    int64_t bare = 0, all = 0;
    std::vector<bool> onFace(o.found.objects.size(), false);
    for (int f = 0; f < seq.frames(); ++f) {
        std::vector<QRectF> covers;
        for (size_t i = 0; i < o.found.objects.size(); ++i) {
            const MyTargetImage& t = o.found.objects[i].track;
            if (!hasMask(t, f))
                continue;
            const QRectF r(t.FrameX[size_t(f)], t.FrameY[size_t(f)], t.FrameW[size_t(f)], t.FrameH[size_t(f)]);
            covers.push_back(r);
            for (const QPolygonF& face : seq.faces(f))
                if (intersectionOverUnion(r, face.boundingRect()) > 0.2)
                    onFace[i] = true;
        }
        const auto [b, a] = seq.uncovered(f, covers);
        bare += b;
        all += a;
    }
    o.uncovered = all > 0 ? double(bare) / double(all) : 0.0;
    o.faceObjects = int(std::count(onFace.begin(), onFace.end(), true));
    o.falseObjects = int(onFace.size()) - o.faceObjects;
    return o;
}

class FoundSequences : public testing::TestWithParam<SequenceCase> {};

// Each made sequence: every face becomes one object, nearly all of the faces' area is covered
// on every frame, and no object stands where there is no face.
TEST_P(FoundSequences, FacesFollowedNoFalseObjects)
{
    const SequenceCase c = GetParam();
    const auto marked = testclips::markedFaces();
    if (c.photo && marked.isEmpty())
        GTEST_SKIP() << "no marked faces";
    QImage photo;
    std::vector<QRectF> faces;
    if (c.photo) {
        photo = testclips::markedPhotograph(QString::fromLatin1(c.photo));
        faces = marked.value(QString::fromLatin1(c.photo));
    } else {
        // A textured picture without faces.
        photo = QImage(500, 375, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * x / 50 + y) % 256, (y * 5) % 256));
    }
    const testclips::MadeSequence seq(photo, faces, c.move);
    FindSettings settings;
    settings.detect.minSize = 40;
    settings.every = 8;
    const Outcome o = runOn(seq, settings);
    SCOPED_TRACE(testing::Message() << o.found.objects.size() << " objects, " << o.found.detections << " boxes on "
                                    << o.found.detectionFrames << " frames, " << o.uncovered * 100.0 << " % uncovered");
    ASSERT_TRUE(o.found.error.isEmpty()) << o.found.error.toStdString();
    EXPECT_EQ(o.falseObjects, 0);
    EXPECT_LE(o.uncovered, c.mostUncovered);
    if (c.photo) {
        // Every face the camera shows whole on a stretch of frames is found; one that only
        // passes the edge may not be.
        int shown = 0;
        for (size_t k = 0; k < faces.size(); ++k) {
            int whole = 0;
            for (int f = 0; f < seq.frames(); ++f)
                whole += QRectF(QPointF(0, 0), QSizeF(seq.size())).contains(seq.faces(f)[k].boundingRect()) ? 1 : 0;
            shown += whole >= 2 * settings.every ? 1 : 0;
        }
        EXPECT_GE(shown, 1);
        EXPECT_GE(o.faceObjects, shown);
        EXPECT_LE(int(o.found.objects.size()), int(faces.size()));
    } else {
        EXPECT_TRUE(o.found.objects.empty());
    }
    // Named in order, their detection frames marked as found.
    for (size_t i = 0; i < o.found.objects.size(); ++i) {
        const TrackObject& object = o.found.objects[i];
        EXPECT_EQ(object.name, QStringLiteral("Face %1").arg(i + 1));
        int found = 0;
        for (int f = 0; f < seq.frames(); ++f)
            found += frameSource(object.track, f) == MaskSource::Found ? 1 : 0;
        EXPECT_GE(found, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Made, FoundSequences,
    testing::Values(SequenceCase{"two_faces_zoom", "2008_001009.jpg", {40, 640, 360, 1.0, 1.6, 5.0, 0.8}, 0.05},
                    SequenceCase{"three_faces_turn", "2008_001322.jpg", {40, 640, 360, 1.2, 1.0, 5.0, 0.5}, 0.05},
                    SequenceCase{"no_face", nullptr, {24, 640, 360, 1.0, 1.6, 5.0, 0.8}, 0.0}),
    [](const testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

// Cancelling keeps nothing; the callback is told the whole work.
TEST(FaceFinder, CancelKeepsNothing)
{
    QImage grey(320, 240, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    FrameSource source{30, [&](int32_t, QImage& out) {
                           out = grey;
                           return true;
                       }};
    std::unique_ptr<Detector> detector = makeHogFaceDetector(40);
    int64_t seenTotal = 0;
    const FindResult r = findObjects(source, *detector, FindSettings{}, [&](int64_t done, int64_t total) {
        seenTotal = total;
        return done < 5;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.objects.empty());
    EXPECT_EQ(seenTotal, 30);
}

// A clip none of whose frames decodes is said so, not taken as a clip without faces.
TEST(FaceFinder, UndecodableClipIsAnError)
{
    FrameSource source{5, [](int32_t, QImage&) { return false; }};
    std::unique_ptr<Detector> detector = makeHogFaceDetector(40);
    const FindResult r = findObjects(source, *detector, FindSettings{});
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(r.objects.empty());
}

// Found objects added to a list keep clear of its names and ids.
TEST(FaceFinder, FoundObjectsTakeFreeNamesAndIds)
{
    std::vector<TrackObject> existing(3);
    existing[0].id = 1;
    existing[0].name = QStringLiteral("Face 1");
    existing[1].id = 7;
    existing[1].name = QStringLiteral("Plate 1");
    existing[2].id = 2;
    existing[2].name = QStringLiteral("Face 3");
    FindResult found;
    found.objects.resize(4);
    found.kinds = {FoundKind::Face, FoundKind::Plate, FoundKind::Profile, FoundKind::Face};
    nameFoundObjects(found, existing);
    const QStringList names{QStringLiteral("Face 2"), QStringLiteral("Plate 2"), QStringLiteral("Face 4"),
                            QStringLiteral("Face 5")};
    std::vector<int> ids{1, 7, 2};
    for (size_t i = 0; i < found.objects.size(); ++i) {
        EXPECT_EQ(found.objects[i].name, names[qsizetype(i)]);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), found.objects[i].id), 0) << i;
        ids.push_back(found.objects[i].id);
    }
}

// A detector that gives the boxes scripted for each frame: the frame's number is written into
// the picture's first two pixels (low and high byte, in their red).
class ScriptedDetector : public Detector {
public:
    explicit ScriptedDetector(std::map<int, std::vector<Detection>> script) : m_script(std::move(script)) {}
    std::vector<Detection> detect(const QImage& picture) override
    {
        const auto it = m_script.find(frameNumber(picture));
        return it == m_script.end() ? std::vector<Detection>{} : it->second;
    }
    std::unique_ptr<Detector> clone() const override { return std::make_unique<ScriptedDetector>(m_script); }

    static int frameNumber(const QImage& picture) { return qRed(picture.pixel(0, 0)) + 256 * qRed(picture.pixel(1, 0)); }
    static void number(QImage& picture, int f)
    {
        picture.setPixel(0, 0, qRgb(f % 256, 0, 0));
        picture.setPixel(1, 0, qRgb(f / 256, 0, 0));
    }

private:
    std::map<int, std::vector<Detection>> m_script;
};

// A picture with texture everywhere (no two places alike), of a pattern `seed` chooses.
QImage textured(int seed, QSize size = {320, 240})
{
    QImage still(size, QImage::Format_RGB32);
    for (int y = 0; y < still.height(); ++y)
        for (int x = 0; x < still.width(); ++x)
            still.setPixel(x, y,
                           qRgb((x * (37 + seed) + y * 11 + x * y / (7 + seed)) % 256, (x * x / (13 + seed) + y * 5) % 256,
                                (y * y / (9 + seed) + x * (1 + seed)) % 256));
    return still;
}

// A still textured picture over `frames` frames, each numbered in its first pixels, searched
// every 10th frame by the scripted detector.
FindResult findScripted(int frames, const std::map<int, std::vector<Detection>>& script)
{
    const QImage still = textured(0);
    FrameSource source{frames, [=](int32_t f, QImage& out) {
                           out = still;
                           ScriptedDetector::number(out, f);
                           return true;
                       }};
    FindSettings settings;
    settings.every = 10;
    settings.threads = 1;
    const ScriptedDetector detector(script);
    return findObjects(source, detector, settings);
}

Detection faceAt(double x, double y, double side)
{
    Detection d;
    d.box = QRectF(x, y, side, side);
    d.score = 1.0;
    return d;
}

// Which objects hold frame f, and whether any record of the frame (a mask or a score) is kept.
struct FrameState {
    bool masked = false;
    bool recorded = false;
};
FrameState stateOf(const TrackObject& o, int f)
{
    const MyTargetImage& t = o.track;
    return {hasMask(t, f), hasMask(t, f) || t.FrameScore[size_t(f)] != kNoScore || frameSource(t, f) != MaskSource::None};
}

// Boxes joined to objects from frame to frame and at a change of shot: two shots of textured
// pictures, the second made of another pattern but showing, where a face of the second shot
// stands, the first shot's pixels (so that following it back across the change would succeed
// if it were not stopped there). The detector looks at every second frame.
TEST(FaceFinder, JoiningAcrossFramesAndAtACut)
{
    constexpr int kFrames = 40;
    struct Box {
        int from, to; // frames it is given on (looks only), `to` exclusive
        double x, y, side;
        double dx = 0.0; // moving this much a frame (the picture moves with it)
    };
    struct Case {
        const char* name;
        int cut;              // the first frame of the second shot; 0: one shot
        std::vector<Box> boxes;
        std::pair<int, int> hidden; // frames on which the first box is hidden (a hand in front)
        // Per object, in order: the first and last frame with a mask.
        std::vector<std::pair<int, int>> objects;
    };
    const std::pair<int, int> kShown{-1, -1};
    const std::vector<Case> cases{
        {"one face on every look", 0, {{0, kFrames, 100, 80, 40}}, kShown, {{0, kFrames - 1}}},
        {"one face moving", 0, {{0, kFrames, 60, 80, 40, 2.0}}, kShown, {{0, kFrames - 1}}},
        {"two faces side by side", 0, {{0, kFrames, 40, 80, 40}, {0, kFrames, 160, 80, 40}}, kShown, {{0, 39}, {0, 39}}},
        {"found late: followed back", 0, {{20, kFrames, 100, 80, 40}}, kShown, {{0, 39}}},
        {"hidden, then found again", 0, {{0, 10, 100, 80, 40}, {16, kFrames, 100, 80, 40}}, {10, 14}, {{0, 39}}},
        {"a face after a cut elsewhere", 20, {{0, 20, 40, 80, 40}, {20, kFrames, 200, 100, 40}}, kShown, {{0, 19}, {20, 39}}},
        {"plainly the same face at a cut", 20, {{0, 20, 100, 80, 40}, {20, kFrames, 102, 81, 40}}, kShown, {{0, 39}}},
        {"the same place, another size at a cut", 20, {{0, 20, 100, 80, 40}, {20, kFrames, 94, 74, 56}}, kShown,
         {{0, 19}, {20, 39}}},
        {"no face after the cut", 20, {{0, 20, 100, 80, 40}}, kShown, {{0, 19}}},
        {"found late after a cut", 20, {{0, 20, 40, 80, 40}, {30, kFrames, 200, 100, 40}}, kShown, {{0, 19}, {20, 39}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two shots of patterns smooth enough to tell apart at any scale, fine enough to follow:
        // the second darker at the top and lighter at the bottom.
        const auto shot = [](int seed) {
            QImage out(400, 300, QImage::Format_RGB32);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    const double v = 128 + 50 * std::sin(x / (17.0 + 5 * seed) + y / (29.0 - 7 * seed))
                                     + 35 * std::sin(x * y / (4000.0 + 1500 * seed)) + 20 * std::sin(x / 7.0) * std::cos(y / 9.0)
                                     + (seed ? (y - 150) / 3.0 : 0.0);
                    const int g = std::clamp(int(v), 0, 255);
                    out.setPixel(x, y, seed ? qRgb(g / 2, g, 255 - g / 2) : qRgb(g, g, g / 2));
                }
            return out;
        };
        const QImage first = shot(0);
        QImage second = shot(1);
        // Where the second shot's faces stand it shows the first shot's pixels.
        for (const Box& b : c.boxes)
            if (c.cut > 0 && b.from >= c.cut) {
                QPainter p(&second);
                const QRect r = QRectF(b.x, b.y, b.side, b.side).toAlignedRect().adjusted(-30, -30, 30, 30);
                p.drawImage(r.topLeft(), first.copy(r));
            }
        std::map<int, std::vector<Detection>> script;
        double moving = 0.0;
        for (const Box& b : c.boxes) {
            moving = std::max(moving, b.dx);
            for (int f = b.from; f < b.to; f += 2)
                script[f].push_back(faceAt(b.x + b.dx * f, b.y, b.side));
        }
        FrameSource source{kFrames, [&](int32_t f, QImage& out) {
                               const QImage& shot = c.cut > 0 && f >= c.cut ? second : first;
                               out = QImage(shot.size(), QImage::Format_RGB32);
                               out.fill(Qt::black);
                               QPainter p(&out);
                               p.drawImage(QPointF(moving * f, 0), shot);
                               if (f >= c.hidden.first && f <= c.hidden.second) {
                                   const Box& b = c.boxes.front();
                                   // A hand in front: coarse stripes, nothing like what it hides.
                                   for (int k = 0; k < 6; ++k)
                                       p.fillRect(QRectF(b.x - 10 + k * 10, b.y - 10, 10, b.side + 20),
                                                  k % 2 ? Qt::black : Qt::white);
                               }
                               p.end();
                               ScriptedDetector::number(out, f);
                               return true;
                           }};
        FindSettings settings;
        settings.every = 2;
        settings.threads = 1;
        const ScriptedDetector detector(script);
        const FindResult r = findObjects(source, detector, settings);
        if (c.cut > 0) {
            ASSERT_EQ(r.cuts.size(), 1u);
            EXPECT_EQ(r.cuts[0].first, c.cut);
        } else {
            EXPECT_TRUE(r.cuts.empty());
        }
        ASSERT_EQ(r.objects.size(), c.objects.size());
        for (size_t i = 0; i < c.objects.size(); ++i) {
            const auto [from, to] = c.objects[i];
            for (int f = 0; f < kFrames; ++f) {
                const FrameState s = stateOf(r.objects[i], f);
                // Hidden, it has no mask; the frame it was lost on keeps its score.
                const bool hidden = i == 0 && f >= c.hidden.first && f <= c.hidden.second;
                EXPECT_EQ(s.masked, f >= from && f <= to && !hidden) << "object " << i << " frame " << f;
                if (hidden && f == c.hidden.first)
                    EXPECT_TRUE(s.recorded) << "object " << i << " frame " << f;
                // Frames outside its shot (or before it came into being) have no record at all.
                if (f < from || f > to)
                    EXPECT_FALSE(s.recorded) << "object " << i << " frame " << f;
            }
        }
        // Each box lies under its object's box on the frame it was given.
        for (const auto& [f, boxes] : script)
            for (const Detection& d : boxes) {
                bool covered = false;
                for (const TrackObject& o : r.objects)
                    covered = covered || (hasMask(o.track, f) && maskRect(o.track, f).contains(d.box.toAlignedRect()));
                EXPECT_TRUE(covered) << "frame " << f;
            }
    }
}

// A face in profile is kept only when it was found on two looks running (or the detector
// looked once only); a frontal face needs only to be found twice.
TEST(FaceFinder, ProfileNeedsTwoLooksRunning)
{
    const Detection profile{QRectF(100, 80, 40, 40), FoundKind::Profile, 1.0};
    const Detection face{QRectF(100, 80, 40, 40), FoundKind::Face, 1.0};
    struct Case {
        const char* name;
        int frames;
        Detection box;
        std::vector<int> looks;
        size_t kept;
    };
    const std::vector<Case> cases{
        {"profile on looks running", 40, profile, {10, 20}, 1},
        {"profile on looks apart", 40, profile, {0, 20}, 0},
        {"profile on every other look", 60, profile, {0, 20, 40}, 0},
        {"face on looks apart", 40, face, {0, 20}, 1},
        {"profile in a clip of one look", 8, profile, {0}, 1},
    };
    for (const Case& c : cases) {
        std::map<int, std::vector<Detection>> script;
        for (int f : c.looks)
            script[f] = {c.box};
        const FindResult r = findScripted(c.frames, script);
        EXPECT_EQ(r.objects.size(), c.kept) << c.name;
    }
}

// An object is kept only when it was found on enough of the looks over its course; a small box
// needs more of them, and a small one the neural detector (it gives key points) was unsure of
// more still.
TEST(FaceFinder, FoundOnEnoughLooks)
{
    const auto box = [](double side, double score, bool keypoints) {
        Detection d{QRectF(100, 60, side, side), FoundKind::Face, score, {}};
        if (keypoints)
            for (int k = 0; k < FaceKeyPoints; ++k)
                d.keypoints.push_back(QPointF(100 + side * (0.2 + 0.1 * k), 60 + side * 0.5));
        return d;
    };
    const auto looks = [](int from, int to, int skipEvery = 0) {
        std::vector<int> out;
        for (int f = from, k = 1; f < to; f += 10, ++k)
            if (skipEvery == 0 || k % skipEvery != 0)
                out.push_back(f);
        return out;
    };
    struct Case {
        const char* name;
        int frames; // looked at every 10th frame
        Detection box;
        std::vector<int> found;
        size_t kept;
    };
    const std::vector<Case> cases{
        {"small box found twice among twenty looks", 200, box(24, 1.0, false), {0, 10}, 0},
        {"small box found on six looks of twenty", 200, box(24, 1.0, false), {0, 30, 60, 90, 120, 150}, 1},
        {"large box found twice among twenty looks", 200, box(60, 1.0, false), {0, 100}, 1},
        {"large box found twice among forty looks", 400, box(60, 1.0, false), {0, 10}, 0},
        {"small sure neural box found on seven looks of forty", 400, box(24, 0.9, true), looks(0, 70), 1},
        {"small unsure neural box found on seven looks of forty", 400, box(24, 0.6, true), looks(0, 70), 0},
        {"large unsure neural box found twice among twenty looks", 200, box(60, 0.6, true), {0, 100}, 1},
        {"face found on most looks, missed on every third", 400, box(40, 0.8, true), looks(0, 400, 3), 1},
        {"small face seen briefly: two looks of four", 40, box(24, 0.8, true), {10, 20}, 1},
        {"small box found once among four looks", 40, box(24, 1.0, false), {10}, 0},
    };
    for (const Case& c : cases) {
        std::map<int, std::vector<Detection>> script;
        for (int f : c.found)
            script[f] = {c.box};
        const FindResult r = findScripted(c.frames, script);
        EXPECT_EQ(r.objects.size(), c.kept) << c.name;
    }
}

// A box far larger than an object it lies on is not taken for it: the object keeps its size
// there, and the box, found once, is dropped.
TEST(FaceFinder, BoxOfAnotherSizeDoesNotJoin)
{
    const Detection small{QRectF(100, 80, 24, 24), FoundKind::Face, 1.0};
    const Detection large{QRectF(72, 52, 80, 80), FoundKind::Face, 1.0};
    std::map<int, std::vector<Detection>> script{{0, {small}}, {10, {small}}, {20, {large, small}}, {30, {small}}};
    const FindResult r = findScripted(40, script);
    ASSERT_EQ(r.objects.size(), 1u);
    const MyTargetImage& t = r.objects[0].track;
    for (int f : {0, 20, 30}) {
        ASSERT_TRUE(hasMask(t, f)) << f;
        EXPECT_LT(t.FrameW[size_t(f)], 40) << f;
    }
    // The large box placed on its own, going backwards, does not become part of the object either.
    script[20] = {large};
    const FindResult alone = findScripted(40, script);
    ASSERT_EQ(alone.objects.size(), 1u);
    EXPECT_LT(alone.objects[0].track.FrameW[20], 40);
}

// With no smallest size asked for, the clip's picture sets it.
TEST(FaceFinder, SmallestSizeFollowsThePicture)
{
    struct Case {
        QSize picture;
        int least;
    };
    for (const Case& c : {Case{{1280, 720}, 13}, Case{{720, 1280}, 13}, Case{{1920, 1080}, 19}, Case{{3840, 2160}, 39},
                          Case{{7680, 4320}, 60}, Case{{640, 360}, 12}, Case{{160, 120}, 12}, Case{{0, 0}, 12}})
        EXPECT_EQ(minSizeFor(c.picture), c.least) << c.picture.width() << "x" << c.picture.height();
}

TEST(FaceFinder, GrownBoxKeepsItsCentre)
{
    EXPECT_EQ(grownBox(QRectF(100, 100, 50, 40), 20.0), QRectF(95, 96, 60, 48));
    EXPECT_EQ(grownBox(QRectF(10, 10, 5, 5), -10.0), QRectF(10, 10, 5, 5));
}

} // namespace

namespace {

// Frames of a clip counted while they are held: each fetch makes a picture of its own, and the
// count goes down when the last copy of it goes.
struct Held {
    int now = 0;
    int most = 0;
};

void released(void* info)
{
    auto* held = static_cast<std::pair<Held*, uchar*>*>(info);
    --held->first->now;
    delete[] held->second;
    delete held;
}

// The most frames of a 1920x1080 clip of `frames` frames held at once while its faces are found:
// grey frames (held as they come), the texture moving a pixel a frame, one face found on every
// second frame from frame 0 and another found only from frame `frames` - 20 (followed back to
// the clip's start).
int mostHeld(int frames)
{
    // Smooth enough to look like one shot at any scale, fine enough to be followed.
    QImage still(1920, 1080, QImage::Format_Grayscale8);
    for (int y = 0; y < still.height(); ++y)
        for (int x = 0; x < still.width(); ++x)
            still.scanLine(y)[x] = uchar(128 + 60 * std::sin(x / 23.0 + y / 37.0) + 40 * std::sin(x * y / 5000.0)
                                         + 20 * std::sin(x / 7.0) * std::cos(y / 9.0));
    Held held;
    FrameSource source{frames, [&](int32_t f, QImage& out) {
                           const qsizetype bytes = still.sizeInBytes();
                           auto* data = new uchar[size_t(bytes)];
                           // Moving: each line starts a pixel further on.
                           for (int y = 0; y < still.height(); ++y)
                               for (int x = 0; x < still.width(); ++x)
                                   data[qsizetype(y) * still.bytesPerLine() + x] =
                                       still.constScanLine(y)[std::min(x + f, still.width() - 1)];
                           ++held.now;
                           held.most = std::max(held.most, held.now);
                           out = QImage(data, still.width(), still.height(), still.bytesPerLine(),
                                        QImage::Format_Grayscale8, released, new std::pair<Held*, uchar*>(&held, data));
                           data[0] = uchar(f % 256);
                           data[1] = uchar(f / 256);
                           return true;
                       }};
    std::map<int, std::vector<Detection>> script;
    for (int f = 0; f < frames; f += 2)
        script[f].push_back(faceAt(400 - f, 300, 80));
    for (int f = frames - 20; f < frames; f += 2)
        script[f].push_back(faceAt(1200 - f, 500, 120));
    FindSettings settings;
    settings.every = 2;
    settings.threads = 2;
    const ScriptedDetector detector(script);
    const FindResult r = findObjects(source, detector, settings);
    EXPECT_TRUE(r.cuts.empty()) << r.cuts.size() << " cuts, the first at " << (r.cuts.empty() ? -1 : r.cuts[0].first);
    EXPECT_EQ(r.objects.size(), 2u);
    for (const TrackObject& o : r.objects) {
        EXPECT_TRUE(hasMask(o.track, 0)) << o.name.toStdString();
    }
    EXPECT_EQ(held.now, 0);
    return held.most;
}

// Finding holds a few frames at a time, as many for a long clip as for a short one: at most 48
// of 1080p (100 MB of grey levels).
TEST(FaceFinder, FramesHeldAFewAtATime)
{
    const int shorter = mostHeld(80);
    const int longer = mostHeld(240);
    EXPECT_LE(shorter, 48);
    EXPECT_LE(longer, 48);
    EXPECT_LE(longer, shorter + 2);
}

// A detector that finds nothing and counts the copies of itself alive at once (each copy stands
// for a network and its working memory).
class CountedDetector : public Detector {
public:
    CountedDetector(int& now, int& most, bool copy = false) : m_now(now), m_most(most), m_copy(copy)
    {
        if (m_copy)
            m_most = std::max(m_most, ++m_now);
    }
    ~CountedDetector() override
    {
        if (m_copy)
            --m_now;
    }
    std::vector<Detection> detect(const QImage&) override { return {}; }
    std::unique_ptr<Detector> clone() const override { return std::make_unique<CountedDetector>(m_now, m_most, true); }

private:
    int& m_now;
    int& m_most;
    bool m_copy;
};

// Finding holds one network whatever the number of cores: each holds hundreds of megabytes of
// working memory on a large picture, and the network spreads a picture over the cores itself.
TEST(FaceFinder, OneNetworkAtAnyNumberOfCores)
{
    int now = 0, most = 0;
    const CountedDetector counted(now, most);
    const QImage grey = QImage(320, 240, QImage::Format_Grayscale8);
    FrameSource source{20, [&](int32_t f, QImage& out) {
                           out = grey.copy();
                           out.fill(uchar(40 + f));
                           return true;
                       }};
    const FindResult r = findObjects(source, counted, FindSettings{});
    EXPECT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(now, 0);
}

} // namespace

namespace {

// A face walking towards the camera: a photograph's face held near the middle of the picture
// while it grows from 45 to 150 pixels wide over 60 frames. Its box follows it: every frame
// from the tenth on has its box over nearly all of the face, and the last frame's box is over
// two and a half times as wide as the first's.
TEST(FaceFinder, BoxGrowsWithTheFace)
{
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty())
        GTEST_SKIP() << "no marked faces";
    const QString file = QStringLiteral("2008_001009.jpg");
    const QImage photo = testclips::markedPhotograph(file);
    const QRectF face = marked.value(file).front();
    constexpr int kFrames = 60;
    const QSize size(640, 360);
    const auto transform = [&](int f) {
        const double t = double(f) / (kFrames - 1);
        const double scale = (45.0 + 105.0 * t) / face.width();
        QTransform m;
        m.translate(size.width() * (0.45 + 0.1 * t), size.height() * 0.5);
        m.scale(scale, scale);
        m.translate(-face.center().x(), -face.center().y());
        return m;
    };
    FrameSource source{kFrames, [&](int32_t f, QImage& out) {
                           out = QImage(size, QImage::Format_RGB32);
                           out.fill(QColor(40, 40, 40));
                           QPainter p(&out);
                           p.setRenderHint(QPainter::SmoothPixmapTransform);
                           p.setTransform(transform(f));
                           p.drawImage(0, 0, photo);
                           return true;
                       }};
    FindSettings settings;
    settings.detect.minSize = 40;
    QString error;
    const std::unique_ptr<Detector> detector = makeDetector(settings.detect, error);
    ASSERT_TRUE(detector) << error.toStdString();
    const FindResult r = findObjects(source, *detector, settings);
    // The object on the face at the end (another follows the photograph's second face).
    const TrackObject* onFace = nullptr;
    const QRectF last = transform(kFrames - 1).mapRect(face);
    double most = 0.0;
    for (const TrackObject& o : r.objects) {
        const QRectF box = hasMask(o.track, kFrames - 1) ? QRectF(maskRect(o.track, kFrames - 1)) : QRectF();
        const double share = (box & last).width() * (box & last).height();
        if (share > most) {
            most = share;
            onFace = &o;
        }
    }
    ASSERT_NE(onFace, nullptr);
    for (int f = 10; f < kFrames; ++f) {
        const QRectF truth = transform(f).mapRect(face);
        ASSERT_TRUE(hasMask(onFace->track, f)) << f;
        const QRectF box = maskRect(onFace->track, f);
        const double bare = 1.0 - (box & truth).width() * (box & truth).height() / (truth.width() * truth.height());
        EXPECT_LE(bare, 0.05) << "frame " << f;
    }
    const int firstMasked = [&] {
        for (int f = 0; f < kFrames; ++f)
            if (hasMask(onFace->track, f))
                return f;
        return kFrames;
    }();
    ASSERT_LT(firstMasked, 10);
    EXPECT_GE(2 * maskRect(onFace->track, kFrames - 1).width(), 5 * maskRect(onFace->track, firstMasked).width());
}

} // namespace
