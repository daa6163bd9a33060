// The written file searched for faces that no disguise covers: a made clip of a marked
// photograph, written with every face disguised and with one face left bare on purpose.
#include "exportreport.h"
#include "facecheck.h"
#include "madesequence.h"
#include "markedfaces.h"
#include "renderer.h"
#include "testclips.h"
#include "videoclip.h"
#include "writtencheck.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using namespace nimbrel;

namespace {

constexpr const char* kPhoto = "2008_001322.jpg"; // three faces
constexpr int kFrames = 30;
constexpr int kBare = 1;                 // the face left bare, on frames kBareFrom to kBareTo
constexpr int kBareFrom = 10, kBareTo = 19;

// One track per marked face: its box on each frame, grown by a third round its centre.
std::vector<MyTargetImage> faceTracks(const testclips::MadeSequence& seq, size_t faces)
{
    std::vector<MyTargetImage> tracks(faces);
    for (MyTargetImage& t : tracks)
        resetTrack(t, seq.frames());
    for (int f = 0; f < seq.frames(); ++f) {
        const std::vector<QPolygonF> boxes = seq.faces(f);
        for (size_t k = 0; k < faces; ++k) {
            const QRectF r = boxes[k].boundingRect();
            const QRectF g = r.adjusted(-r.width() / 6, -r.height() / 6, r.width() / 6, r.height() / 6);
            MyTargetImage& t = tracks[k];
            t.FrameX[size_t(f)] = g.x();
            t.FrameY[size_t(f)] = g.y();
            t.FrameW[size_t(f)] = g.width();
            t.FrameH[size_t(f)] = g.height();
            keepAsMask(t, f);
            setFrameOrigin(t, f, MaskSource::Hand, 1.0);
        }
    }
    return tracks;
}

Disguise black()
{
    Disguise d;
    d.effect = EffectColour;
    d.colour = Qt::black;
    return d;
}

std::vector<ReadBackObject> objectsOf(const std::vector<MyTargetImage>& tracks, int inverse = -1, const Disguise& disguise = black())
{
    std::vector<ReadBackObject> out;
    for (size_t k = 0; k < tracks.size(); ++k)
        out.push_back({QStringLiteral("Face %1").arg(k + 1), paintedObject(tracks[k], disguise, int(k) == inverse)});
    return out;
}

// The sequence's frames painted with `objects`, written as H.264 by the ffmpeg program.
bool write(const testclips::MadeSequence& seq, const std::vector<ReadBackObject>& objects, const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                  QStringLiteral("%1x%2").arg(seq.size().width()).arg(seq.size().height()), "-r", "25", "-i", "-",
                  "-c:v", "libx264", "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p", path});
    if (!ffmpeg.waitForStarted())
        return false;
    std::vector<PaintedObject> painted;
    for (const ReadBackObject& o : objects)
        painted.push_back(o.painted);
    for (int f = 0; f < seq.frames(); ++f) {
        QImage frame = seq.frame(f);
        renderObjects(frame, painted, f);
        ffmpeg.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
        if (!ffmpeg.waitForBytesWritten(-1))
            return false;
    }
    ffmpeg.closeWriteChannel();
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

class FaceCheck : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const auto marked = testclips::markedFaces();
        if (!marked.contains(QString::fromLatin1(kPhoto)))
            return;
        s_dir = new QTemporaryDir;
        s_seq = new testclips::MadeSequence(testclips::markedPhotograph(QString::fromLatin1(kPhoto)),
                                            marked.value(QString::fromLatin1(kPhoto)),
                                            testclips::CameraMove{kFrames, 640, 360, 1.0, 1.3, 4.0, 0.8});
        s_tracks = new std::vector<MyTargetImage>(faceTracks(*s_seq, marked.value(QString::fromLatin1(kPhoto)).size()));
        s_lacking = new std::vector<MyTargetImage>(*s_tracks);
        for (int f = kBareFrom; f <= kBareTo; ++f)
            (*s_lacking)[kBare].FrameX[size_t(f)] = kNoMask;
        s_bare = new QString(s_dir->filePath(QStringLiteral("bare.mp4")));
        s_disguised = new QString(s_dir->filePath(QStringLiteral("disguised.mp4")));
        s_oneBare = new QString(s_dir->filePath(QStringLiteral("onebare.mp4")));
        s_written = write(*s_seq, {}, *s_bare) && write(*s_seq, objectsOf(*s_tracks), *s_disguised)
                    && write(*s_seq, objectsOf(*s_lacking), *s_oneBare);
    }
    static void TearDownTestSuite()
    {
        delete s_seq;
        delete s_tracks;
        delete s_lacking;
        delete s_bare;
        delete s_disguised;
        delete s_oneBare;
        delete s_dir;
    }
    void SetUp() override
    {
        if (!s_seq)
            GTEST_SKIP() << "no marked faces";
        ASSERT_TRUE(s_written);
        QString error, fellBack;
        detector = makeCheckDetector(FaceCheckSettings{}, error, fellBack);
        ASSERT_TRUE(detector) << qPrintable(error);
    }
    FaceCheckResult check(const QString& path, const std::vector<ReadBackObject>& objects,
                          const FaceCheckProgress& progress = {})
    {
        return checkFaces(path, objects, *detector, FaceCheckSettings{}, progress);
    }

    std::unique_ptr<Detector> detector;
    static inline QTemporaryDir* s_dir = nullptr;
    static inline testclips::MadeSequence* s_seq = nullptr;
    static inline std::vector<MyTargetImage>* s_tracks = nullptr;
    static inline std::vector<MyTargetImage>* s_lacking = nullptr;
    static inline QString *s_bare = nullptr, *s_disguised = nullptr, *s_oneBare = nullptr;
    static inline bool s_written = false;
};

// Each file against the objects it was written with (or others): which faces' runs are listed.
TEST_F(FaceCheck, BareFacesListedCoveredOnesNot)
{
    const int faces = int(s_tracks->size());
    const std::vector<MyTargetImage> onlyBare{(*s_tracks)[kBare]};
    const int every = FaceCheckSettings{}.every;
    ASSERT_LT(every, kBareTo - kBareFrom); // the bare frames are looked at more than once
    struct Case {
        const char* what;
        const QString* file;
        std::vector<ReadBackObject> objects;
        std::vector<int> bare; // the faces whose runs are listed
        bool onlyBareFrames;   // kBare's run lies inside kBareFrom .. kBareTo
    };
    const std::vector<Case> cases{
        {"every face disguised in the file", s_disguised, objectsOf(*s_tracks), {}, false},
        {"every face shown, the objects said to cover them", s_bare, objectsOf(*s_tracks), {}, false},
        {"one face left bare for ten frames", s_oneBare, objectsOf(*s_lacking), {kBare}, true},
        {"no object: every face", s_bare, {}, {0, 1, 2}, false},
        {"an object that disguises all but itself shows its own face", s_bare, objectsOf(onlyBare, 0),
         {kBare}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FaceCheckResult r = check(*c.file, c.objects);
        ASSERT_EQ(r.end, FaceCheckResult::End::Checked) << qPrintable(r.error);
        EXPECT_EQ(r.passed(), c.bare.empty()) << qPrintable(r.texts().join(u'\n'));
        EXPECT_EQ(r.framesLooked, 1 + (kFrames - 2) / every + 1); // every Nth and the last
        // Every run stands on a bare face, and every bare face has one.
        std::vector<int> listed;
        for (const BareFaceRun& run : r.runs) {
            int on = -1;
            for (int k = 0; k < faces; ++k)
                if (overlapOfSmaller(run.box, s_seq->faces(run.first)[size_t(k)].boundingRect()) > 0.5)
                    on = k;
            EXPECT_NE(std::find(c.bare.begin(), c.bare.end(), on), c.bare.end()) << qPrintable(run.text());
            listed.push_back(on);
            if (c.onlyBareFrames) {
                // Only frames where the face is bare, and all of those looked at.
                EXPECT_EQ(run.first, (kBareFrom + every - 1) / every * every) << qPrintable(run.text());
                EXPECT_EQ(run.last, kBareTo / every * every) << qPrintable(run.text());
            }
        }
        for (int k : c.bare) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), k), listed.end()) << "face " << k;
        }
        if (c.onlyBareFrames) {
            EXPECT_EQ(r.runs.size(), 1u) << qPrintable(r.texts().join(u'\n'));
        }
    }
}

// The runs are told in the clip's frames the file's frames show (an AVI file of a clip whose rate
// varies repeats and leaves out frames), and faces bare on the same frames in one line.
TEST_F(FaceCheck, RunsAreToldInTheClipsFramesAndTogether)
{
    FaceCheckSettings settings;
    for (int32_t f = 0; f < kFrames; ++f)
        settings.clipFrames.push_back(2 * f + 1);
    const FaceCheckResult r = checkFaces(*s_bare, {}, *detector, settings);
    ASSERT_EQ(r.end, FaceCheckResult::End::Checked) << qPrintable(r.error);
    ASSERT_GE(r.runs.size(), 3u) << qPrintable(r.texts().join(u'\n')); // every face, each in a run at least
    std::map<std::pair<int32_t, int32_t>, int> alike;
    for (const BareFaceRun& run : r.runs) {
        EXPECT_EQ(run.first % 2, 1) << qPrintable(run.text());
        EXPECT_EQ(run.last % 2, 1) << qPrintable(run.text());
        ++alike[{run.first, run.last}];
    }
    EXPECT_EQ(r.texts().size(), qsizetype(alike.size())) << qPrintable(r.texts().join(u'\n'));
    EXPECT_EQ(r.runs.front().first, 1);
    for (const auto& [frames, n] : alike)
        EXPECT_TRUE(r.texts().contains(BareFaceRun{frames.first, frames.second, {}}.text(n)))
            << qPrintable(r.texts().join(u'\n'));
    EXPECT_GT(r.runs.size(), alike.size()) << "two faces bare on the same frames"; // the made sequence has such a pair
}

// Faces no object was given for are named, small ones too (about 25 to 45 pixels on a picture of
// 224 x 126): an object covers the first face only, and the check names the other two, on every
// frame, each with its box, and the report lists each run with its frames and box and says which
// detector looked.
TEST_F(FaceCheck, NamesTheFacesNoObjectWasGivenForInTheReport)
{
    constexpr int frames = 12;
    const testclips::MadeSequence small(testclips::markedPhotograph(QString::fromLatin1(kPhoto)),
                                        testclips::markedFaces().value(QString::fromLatin1(kPhoto)),
                                        testclips::CameraMove{frames, 224, 126, 1.0, 1.15, 2.0, 0.5});
    for (int f = 0; f < frames; ++f)
        for (const QPolygonF& face : small.faces(f))
            ASSERT_LT(face.boundingRect().width(), 48) << "frame " << f;
    const std::vector<MyTargetImage> first{faceTracks(small, 1)};
    const QString path = s_dir->filePath(QStringLiteral("small.mp4"));
    ASSERT_TRUE(write(small, objectsOf(first), path));
    const FaceCheckSettings settings;
    FaceCheckResult r = checkFaces(path, objectsOf(first), *detector, settings);
    ASSERT_EQ(r.end, FaceCheckResult::End::Checked) << qPrintable(r.error);
    EXPECT_FALSE(r.passed());
    EXPECT_FALSE(r.detector.isEmpty());
    if (r.detector.startsWith(QStringLiteral("neural"))) { // the check's own threshold, not the detector's
        EXPECT_TRUE(r.detector.endsWith(QStringLiteral("threshold %1").arg(FaceCheckSettings{}.threshold, 0, 'f', 2)))
            << qPrintable(r.detector);
    }
    r.fellBack = QStringLiteral("the model file is missing");
    ExportReport report;
    WrittenChecks{std::nullopt, r}.intoReport(report);
    const QJsonObject check =
        QJsonDocument::fromJson(reportJson(report)).object().value(QStringLiteral("face_check")).toObject();
    EXPECT_FALSE(check.value(QStringLiteral("passed")).toBool(true));
    EXPECT_EQ(check.value(QStringLiteral("detector")).toString(), r.detector);
    EXPECT_EQ(check.value(QStringLiteral("detector_fell_back")).toString(), QStringLiteral("the model file is missing"));
    const QJsonArray lines = check.value(QStringLiteral("lines")).toArray();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].toString().startsWith(QStringLiteral("Looked with ") + r.detector)) << qPrintable(lines[1].toString());
    EXPECT_TRUE(lines[2].toString().contains(QStringLiteral("the model file is missing"))) << qPrintable(lines[2].toString());
    // Each face's runs, by the face their box lies on; together they reach from the first frame
    // to the last.
    std::map<int, std::pair<int, int>> reach;
    const QJsonArray bare = check.value(QStringLiteral("bare_faces")).toArray();
    ASSERT_EQ(bare.size(), qsizetype(r.runs.size()));
    for (const QJsonValue& v : bare) {
        const QJsonObject run = v.toObject(), b = run.value(QStringLiteral("box")).toObject();
        const int from = run.value(QStringLiteral("first")).toInt(), to = run.value(QStringLiteral("last")).toInt();
        const QRectF box(b.value(QStringLiteral("x")).toDouble(), b.value(QStringLiteral("y")).toDouble(),
                         b.value(QStringLiteral("w")).toDouble(), b.value(QStringLiteral("h")).toDouble());
        ASSERT_LE(from, to);
        int on = -1;
        for (int k = 0; k < 3; ++k)
            if (overlapOfSmaller(box, small.faces(from)[size_t(k)].boundingRect()) > 0.5)
                on = k;
        EXPECT_TRUE(on == 1 || on == 2) << "a run on face " << on << " from frame " << from;
        auto [at, added] = reach.try_emplace(on, from, to);
        if (!added)
            at->second = {std::min(at->second.first, from), std::max(at->second.second, to)};
    }
    for (int k : {1, 2}) {
        ASSERT_TRUE(reach.count(k)) << "face " << k << " not named";
        EXPECT_EQ(reach[k], std::make_pair(0, frames - 1)) << "face " << k;
    }
    // The page lists the runs too.
    const QString page = QString::fromUtf8(reportHtml(report));
    EXPECT_TRUE(page.contains(QStringLiteral("Faces left bare")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>%1-%2</td>").arg(r.runs.front().first).arg(r.runs.front().last)));
}

// No false alarm: faces disguised by colour, pixels or blur at their first strengths (weak
// enough that a face may still be made out, but inside what the objects disguise), and test
// cards with no face at all.
TEST_F(FaceCheck, NoFaceIsNamedWhereNoneIsBare)
{
    struct Case {
        const char* what;
        QString file;
        std::vector<ReadBackObject> objects;
    };
    std::vector<Case> cases;
    for (const int effect : {int(EffectColour), int(EffectPixellate), int(EffectBlur)}) {
        Disguise d;
        d.effect = effect;
        const std::vector<ReadBackObject> objects = objectsOf(*s_tracks, -1, d);
        const QString path = s_dir->filePath(QStringLiteral("weak-%1.mp4").arg(effect));
        ASSERT_TRUE(write(*s_seq, objects, path)) << effect;
        cases.push_back({effect == EffectColour ? "colour" : effect == EffectPixellate ? "pixels" : "blur", path, objects});
    }
    for (const char* card : {"testsrc2=size=1280x720:rate=25", "smptehdbars=size=1280x720:rate=25",
                             "testsrc=size=640x360:rate=25"}) {
        const QString path = s_dir->filePath(QStringLiteral("card-%1.mp4").arg(cases.size()));
        ASSERT_TRUE(testclips::runFfmpeg({"-f", "lavfi", "-i", QString::fromLatin1(card), "-frames:v", "20", "-c:v",
                                          "libx264", "-pix_fmt", "yuv420p", path}));
        cases.push_back({card, path, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FaceCheckResult r = check(c.file, c.objects);
        ASSERT_EQ(r.end, FaceCheckResult::End::Checked) << qPrintable(r.error);
        EXPECT_TRUE(r.passed()) << qPrintable(r.texts().join(u'\n'));
    }
}

// The frames waiting to be searched are bounded by number and by bytes: with room for one frame
// only the check finds what it finds with room for many.
TEST_F(FaceCheck, AnyBoundOnTheFramesWaitingFindsTheSame)
{
    FaceCheckSettings roomy, tight;
    tight.queueFrames = 1;
    roomy.queueBytes = qint64(1) << 40;
    FaceCheckSettings fewBytes;
    fewBytes.queueBytes = 1; // less than a frame: one at a time
    const FaceCheckResult a = checkFaces(*s_oneBare, objectsOf(*s_lacking), *detector, roomy);
    for (const FaceCheckSettings* s : {&tight, &fewBytes}) {
        const FaceCheckResult b = checkFaces(*s_oneBare, objectsOf(*s_lacking), *detector, *s);
        EXPECT_EQ(b.framesLooked, a.framesLooked);
        EXPECT_EQ(b.facesFound, a.facesFound);
        EXPECT_EQ(b.texts(), a.texts());
    }
}

// A detector that finds nothing and counts the copies of itself alive at once (each copy stands
// for a network and its working memory).
class CountedDetector : public Detector {
public:
    struct Count {
        int now = 0, most = 0;
    };
    explicit CountedDetector(Count& count, bool copy = false) : m_count(count), m_copy(copy)
    {
        if (m_copy)
            m_count.most = std::max(m_count.most, ++m_count.now);
    }
    ~CountedDetector() override
    {
        if (m_copy)
            --m_count.now;
    }
    std::vector<Detection> detect(const QImage&) override { return {}; }
    std::unique_ptr<Detector> clone() const override { return std::make_unique<CountedDetector>(m_count, true); }

private:
    Count& m_count;
    bool m_copy;
};

// The check holds one network whatever the number of cores: each holds hundreds of megabytes of
// working memory on a large picture, and the network spreads a picture over the cores itself.
TEST_F(FaceCheck, OneNetworkAtAnyNumberOfCores)
{
    CountedDetector::Count count;
    const CountedDetector counted(count);
    const FaceCheckResult r = checkFaces(*s_oneBare, objectsOf(*s_lacking), counted);
    ASSERT_EQ(r.end, FaceCheckResult::End::Checked) << qPrintable(r.error);
    EXPECT_GT(r.framesLooked, 0);
    EXPECT_EQ(count.most, 1);
    EXPECT_EQ(count.now, 0);
}

// A detector told what to find on each frame, which it reads from the frame's first pixel.
class ScriptedDetector : public Detector {
public:
    explicit ScriptedDetector(std::map<int, std::vector<Detection>> script) : m_script(std::move(script)) {}
    std::vector<Detection> detect(const QImage& picture) override
    {
        const auto at = m_script.find(qRed(picture.pixel(0, 0)) / 8);
        return at == m_script.end() ? std::vector<Detection>{} : at->second;
    }
    std::unique_ptr<Detector> clone() const override { return std::make_unique<ScriptedDetector>(m_script); }

private:
    std::map<int, std::vector<Detection>> m_script;
};

// A face the picture's top edge cuts through (its lower half shown) is bare whatever the effect
// the other faces are disguised with; one a disguise's corner lies on is bare too.
TEST_F(FaceCheck, AFaceCutByTheEdgeOrTouchedByADisguiseIsBare)
{
    struct Case {
        const char* what;
        int effect;
        bool cut;    // the picture's top edge cuts through the bare face, a quarter down
        bool corner; // a disguise covers the bare face's top left quarter
    };
    const std::vector<Case> cases{
        {"cut by the edge, the others coloured", EffectColour, true, false},
        {"cut by the edge, the others blurred", EffectBlur, true, false},
        {"cut by the edge, the others pixellated", EffectPixellate, true, false},
        {"a disguise's corner on it, the others blurred", EffectBlur, false, true},
        {"a disguise's corner on it, the others coloured", EffectColour, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pictures moved up by the bare face's middle on each frame (the rest black).
        QList<QImage> pictures;
        std::vector<MyTargetImage> tracks = *s_tracks;
        for (int f = 0; f < kFrames; ++f) {
            const QRectF face = s_seq->faces(f)[kBare].boundingRect();
            const double up = c.cut ? std::round(face.y() + face.height() * 0.25) : 0.0;
            QImage frame(s_seq->size(), QImage::Format_RGB32);
            frame.fill(Qt::black);
            {
                QPainter painter(&frame);
                painter.drawImage(QPointF(0, -up), s_seq->frame(f));
            }
            for (MyTargetImage& t : tracks)
                t.FrameY[size_t(f)] -= up;
            MyTargetImage& t = tracks[kBare];
            if (c.corner) {
                t.FrameX[size_t(f)] = face.x() - face.width() / 2;
                t.FrameY[size_t(f)] = face.y() - up - face.height() / 2;
                t.FrameW[size_t(f)] = face.width();
                t.FrameH[size_t(f)] = face.height();
            } else {
                t.FrameX[size_t(f)] = kNoMask;
            }
            pictures << frame;
        }
        Disguise d;
        d.effect = c.effect;
        if (c.effect == EffectBlur)
            d.blur = 3;
        const std::vector<ReadBackObject> objects = objectsOf(tracks, -1, d);
        std::vector<PaintedObject> painted;
        for (const ReadBackObject& o : objects)
            painted.push_back(o.painted);
        for (int f = 0; f < kFrames; ++f)
            renderObjects(pictures[f], painted, f);
        QTemporaryDir dir;
        const QString clip = testclips::makeClipFromImages(QDir(dir.path()), QStringLiteral("cut.mkv"), pictures);
        ASSERT_FALSE(clip.isEmpty());
        const FaceCheckResult r = check(clip, objects);
        ASSERT_EQ(r.end, FaceCheckResult::End::Checked) << qPrintable(r.error);
        // The bare face is named on a good share of the frames looked at (its lower three quarters
        // shown, the network finds it on fewer than half of them; with no border round the
        // picture, on none).
        int named = 0;
        for (const BareFaceRun& run : r.runs) {
            const QRectF face = s_seq->faces(run.first)[kBare].boundingRect();
            const double up = c.cut ? std::round(face.y() + face.height() * 0.25) : 0.0;
            if (overlapOfSmaller(run.box, face.translated(0, -up)) > 0.5)
                named += run.looks;
            else
                ADD_FAILURE() << "a run on no bare face: " << qPrintable(run.text());
        }
        EXPECT_GE(named, c.cut ? r.framesLooked / 3 : r.framesLooked * 2 / 3) << qPrintable(r.texts().join(u'\n'));
    }
}

// A face the detector is not sure of is named only when it stays at its place on enough frames
// looked at and is likely on one of them; one it is sure of is named at once. Shapes taken for
// faces for a moment, or steadily but never likely, are not.
TEST(FaceCheckSure, AFaceNotSureOfIsNamedOnlyWhenItStays)
{
    QTemporaryDir dir;
    QList<QImage> pictures;
    for (int f = 0; f < 24; ++f) {
        QImage p(64, 48, QImage::Format_RGB32);
        p.fill(qRgb(8 * f, 0, 0));
        pictures << p;
    }
    const QString clip = testclips::makeClipFromImages(QDir(dir.path()), QStringLiteral("frames.mkv"), pictures);
    ASSERT_FALSE(clip.isEmpty());
    FaceCheckSettings settings; // every 2nd frame, and the last
    settings.margin = 0;        // the script's boxes are in the picture's pixels
    const double weak = (settings.likely + settings.sure) / 2, sure = settings.sure, unlikely = settings.likely - 0.05;
    ASSERT_EQ(settings.every, 2);
    ASSERT_EQ(settings.seen, 3);
    const QRectF a(4, 4, 16, 16), b(40, 20, 16, 16), c(30, 4, 16, 16), d(4, 30, 16, 16);
    // As the neural detector gives them: with key points.
    const auto on = [](const QRectF& box, double score) {
        return Detection{box, FoundKind::Face, score, std::vector<QPointF>(FaceKeyPoints, box.center())};
    };
    std::map<int, std::vector<Detection>> script{
        {2, {on(a, unlikely), on(b, weak), on(d, unlikely)}}, // a: 3 looks, likely once; b: 2 looks
        {4, {on(a, weak), on(b, weak), on(d, unlikely)}},     // d: 4 looks, never likely
        {6, {on(a, unlikely), on(d, unlikely)}},
        {8, {on(d, unlikely)}},
        {10, {on(c, sure)}},                        // c: once, sure
        {14, {on(b, weak)}}, {18, {on(b, weak)}},   // b again, not in a row
    };
    const FaceCheckResult r = checkFaces(clip, {}, ScriptedDetector(script), settings);
    ASSERT_EQ(r.end, FaceCheckResult::End::Checked) << qPrintable(r.error);
    EXPECT_EQ(r.facesFound, 12);
    ASSERT_EQ(r.runs.size(), 2u) << qPrintable(r.texts().join(u'\n'));
    EXPECT_EQ(r.runs[0].first, 2);
    EXPECT_EQ(r.runs[0].last, 6);
    EXPECT_EQ(r.runs[0].box, a);
    EXPECT_EQ(r.runs[0].looks, 3);
    EXPECT_EQ(r.runs[1].first, 10);
    EXPECT_EQ(r.runs[1].last, 10);
    EXPECT_EQ(r.runs[1].box, c);
    EXPECT_DOUBLE_EQ(r.runs[1].score, sure);

    // Another detector's scores (the gradients', where the model could not be had) are on a
    // scale of their own: every face it finds bare is named.
    for (auto& [f, found] : script)
        for (Detection& det : found)
            det.keypoints.clear();
    const FaceCheckResult other = checkFaces(clip, {}, ScriptedDetector(script), settings);
    ASSERT_EQ(other.end, FaceCheckResult::End::Checked) << qPrintable(other.error);
    EXPECT_EQ(other.runs.size(), 6u) << qPrintable(other.texts().join(u'\n'));
}

TEST(FaceCheckText, RunsInWords)
{
    const struct {
        int32_t first, last;
        const char* text;
    } cases[] = {
        {40, 40, "Frame 40 may still show a face."},
        {120, 121, "Frames 120 and 121 may still show a face."},
        {120, 130, "Frames 120 to 130 may still show a face."},
    };
    for (const auto& c : cases)
        EXPECT_EQ((BareFaceRun{c.first, c.last, {}}.text()), QString::fromLatin1(c.text));
}

// Where a face counts as disguised: mostly inside a mask, or mostly outside an inverse one's.
TEST(FaceCheckCover, MostlyInsideWhatIsDisguised)
{
    MyTargetImage t;
    resetTrack(t, 2);
    t.FrameX[0] = 100;
    t.FrameY[0] = 100;
    t.FrameW[0] = 100;
    t.FrameH[0] = 100;
    setFrameOrigin(t, 0, MaskSource::Hand, 1.0);
    const struct {
        QRectF face;
        int32_t frame;
        bool inverse;
        bool disguised;
    } cases[] = {
        {{120, 120, 40, 40}, 0, false, true},  // inside
        {{170, 120, 40, 40}, 0, false, true},  // three quarters inside
        {{185, 120, 40, 40}, 0, false, false}, // three eighths inside
        {{120, 120, 40, 40}, 1, false, false}, // no mask on that frame
        {{120, 120, 40, 40}, 0, true, false},  // the one thing an inverse object shows
        {{300, 300, 40, 40}, 0, true, true},   // outside it: disguised
        {{300, 300, 40, 40}, 1, true, false},  // an inverse object paints nothing without its mask
    };
    for (const auto& c : cases) {
        const std::vector<ReadBackObject> objects{{QStringLiteral("Face 1"), paintedObject(t, Disguise{}, c.inverse)}};
        EXPECT_EQ(faceDisguised(c.face, objects, c.frame, 0.5), c.disguised)
            << c.face.x() << " frame " << c.frame << (c.inverse ? " inverse" : "");
    }
}

// Cancelled from the progress: nothing is listed; a file that is no clip is said, not checked.
TEST_F(FaceCheck, CancelAndUnreadable)
{
    int told = 0;
    const FaceCheckResult cancelled = check(*s_bare, {}, [&](double done) {
        EXPECT_GE(done, 0.0);
        EXPECT_LE(done, 1.0);
        return ++told < 5;
    });
    EXPECT_EQ(cancelled.end, FaceCheckResult::End::Cancelled);
    EXPECT_EQ(told, 5);
    EXPECT_TRUE(cancelled.runs.empty());
    EXPECT_FALSE(cancelled.passed());

    const QString notClip = s_dir->filePath(QStringLiteral("notes.mp4"));
    QFile f(notClip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a clip\n");
    f.close();
    const FaceCheckResult unread = check(notClip, {});
    EXPECT_EQ(unread.end, FaceCheckResult::End::NotRead);
    EXPECT_FALSE(unread.error.isEmpty());
    EXPECT_FALSE(unread.passed());
}

// A written file the checks cannot open is named in the report by its name alone, never by the
// folder it is in: missing, a folder at its name, or no clip.
TEST(WrittenChecksReport, AFileNotOpenedIsNamedWithoutItsFolder)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/private-place-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString clipPath = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(testclips::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=size=64x48:rate=10"), QStringLiteral("-frames:v"),
                                      QStringLiteral("3"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), clipPath}));
    std::unique_ptr<VideoClip> clip;
    ASSERT_EQ(VideoClip::open(clipPath, clip).stage, VideoClip::OpenStage::Ok);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.mkv")));
    QFile note(dir.filePath(QStringLiteral("note.mkv")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly) && note.write("not a clip\n") > 0);
    note.close();
    QString error, fellBack;
    const std::unique_ptr<Detector> detector = makeCheckDetector(FaceCheckSettings{}, error, fellBack);
    ASSERT_TRUE(detector) << qPrintable(error);
    for (const char* name : {"gone.mkv", "folder.mkv", "note.mkv"}) {
        const QString written = dir.filePath(QLatin1String(name));
        WrittenChecks checks;
        checks.readBack = readBack(*clip, written, {});
        checks.faces = checkFaces(written, {}, *detector, FaceCheckSettings{});
        ASSERT_EQ(checks.readBack->end, ReadBackResult::End::NotRead) << name;
        ASSERT_EQ(checks.faces->end, FaceCheckResult::End::NotRead) << name;
        ExportReport report;
        checks.intoReport(report);
        for (const ReportCheck* c : {&report.readBack, &report.faceCheck}) {
            EXPECT_TRUE(c->ran && !c->passed) << name;
            const QString said = c->lines.join(u'\n');
            EXPECT_TRUE(said.contains(QLatin1String(name))) << qPrintable(said);
            EXPECT_FALSE(said.contains(u'/')) << qPrintable(said);
        }
    }
}

} // namespace
