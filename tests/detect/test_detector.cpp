#include "detector.h"
#include "detectorpool.h"
#include "markedfaces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>

using namespace nimbrel;

namespace {

struct Tally {
    int found = 0;
    int falseBoxes = 0;
};

// A box that overlaps a marked face by at least 30 % of their union finds it.
Tally tally(const std::vector<Detection>& found, const std::vector<QRectF>& marked)
{
    Tally t;
    std::vector<bool> hit(marked.size(), false);
    for (const Detection& d : found) {
        bool any = false;
        for (size_t k = 0; k < marked.size(); ++k)
            if (intersectionOverUnion(d.box, marked[k]) >= 0.3) {
                hit[k] = true;
                any = true;
            }
        t.falseBoxes += any ? 0 : 1;
    }
    t.found = int(std::count(hit.begin(), hit.end(), true));
    return t;
}

struct PhotoCase {
    const char* file;
    int faces;
};

class PhotoFaces : public testing::TestWithParam<PhotoCase> {};

// Each table photograph: every marked face found, no box where there is none.
TEST_P(PhotoFaces, EveryMarkedFaceAndNoFalseBox)
{
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty())
        GTEST_SKIP() << "no marked faces at " << testclips::facesDir().toStdString();
    const PhotoCase c = GetParam();
    const std::vector<QRectF>& boxes = marked.value(QString::fromLatin1(c.file));
    ASSERT_EQ(int(boxes.size()), c.faces);
    const QImage photo = testclips::markedPhotograph(QString::fromLatin1(c.file));
    ASSERT_FALSE(photo.isNull());
    QString error;
    std::unique_ptr<Detector> detector = makeDetector(DetectOptions{true, false, false, 30}, error);
    ASSERT_TRUE(detector) << error.toStdString();
    const std::vector<Detection> found = detector->detect(photo);
    const Tally t = tally(found, boxes);
    EXPECT_EQ(t.found, c.faces);
    EXPECT_EQ(t.falseBoxes, 0);
    for (const Detection& d : found) {
        EXPECT_EQ(d.kind, FoundKind::Face);
        EXPECT_TRUE(QRectF(photo.rect()).contains(d.box));
    }
}

INSTANTIATE_TEST_SUITE_P(Photographs, PhotoFaces,
                         testing::Values(PhotoCase{"2007_007763.jpg", 7}, PhotoCase{"2008_002079.jpg", 6},
                                         PhotoCase{"2008_001009.jpg", 2}, PhotoCase{"2008_001322.jpg", 3}),
                         [](const testing::TestParamInfo<PhotoCase>& i) {
                             return QString::fromLatin1(i.param.file).section(u'.', 0, 0).toStdString();
                         });

// The detector built for AVX2 and FMA gives the boxes of the one built for every processor, on
// each photograph at its own size and shrunk (the picture then scaled up inside the detector),
// and its clones on other threads agree.
TEST(Detector, FastBuildFindsWhatThePlainOneFinds)
{
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty())
        GTEST_SKIP() << "no marked faces";
    if (!fastHogFaces())
        GTEST_SKIP() << "this processor has no AVX2 and FMA";
#ifdef NIMBREL_SANITIZED
    // Unoptimised, the plain build takes minutes here; the fast one's memory is checked by
    // every other detector test, which uses it.
    GTEST_SKIP() << "a comparison of speed-built code, left to the optimised build";
#endif
    std::unique_ptr<Detector> plain = makeHogFaceDetector(30, false);
    std::unique_ptr<Detector> fast = makeHogFaceDetector(30, true);
    std::unique_ptr<Detector> fastClone = fast->clone();
    int boxes = 0;
    for (auto it = marked.begin(); it != marked.end(); ++it) {
        const QImage photo = testclips::markedPhotograph(it.key());
        for (const QImage& picture : {photo, photo.scaled(photo.size() * 0.7, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)}) {
            const std::vector<Detection> want = plain->detect(picture);
            std::vector<Detection> got, gotClone;
            std::thread other([&] { gotClone = fastClone->detect(picture); });
            got = fast->detect(picture);
            other.join();
            ASSERT_EQ(got.size(), want.size()) << it.key().toStdString();
            ASSERT_EQ(gotClone.size(), want.size()) << it.key().toStdString();
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_GT(intersectionOverUnion(got[i].box, want[i].box), 0.95) << it.key().toStdString();
                EXPECT_NEAR(got[i].score, want[i].score, 0.01);
                EXPECT_EQ(gotClone[i].box, got[i].box);
            }
            boxes += int(want.size());
        }
    }
    EXPECT_GE(boxes, 18); // the faces were there to be found
}

// The smallest size is kept: faces of 37 pixels are not given when 40 is the least asked for.
TEST(Detector, SmallestSizeLeavesSmallerFacesOut)
{
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty())
        GTEST_SKIP() << "no marked faces";
    const QImage photo = testclips::markedPhotograph(QStringLiteral("2007_007763.jpg"));
    std::unique_ptr<Detector> detector = makeHogFaceDetector(60);
    for (const Detection& d : detector->detect(photo))
        EXPECT_GE(std::min(d.box.width(), d.box.height()), 60.0);
}

// A small picture is scaled up as far as its smallest size asks (within the cost of a 720-line
// picture doubled): the marked photographs shrunk to 0.6, their faces 22 to 32 pixels, give
// most of their faces at a least size of 20, with no false box; the least size of 40 (the
// picture only doubled) finds far fewer.
TEST(Detector, SmallPictureFindsSmallFaces)
{
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty())
        GTEST_SKIP() << "no marked faces";
    constexpr double kShrink = 0.6;
    int faces = 0, small = 0, doubled = 0;
    std::unique_ptr<Detector> twenty = makeHogFaceDetector(20);
    std::unique_ptr<Detector> forty = makeHogFaceDetector(40);
    for (auto it = marked.begin(); it != marked.end(); ++it) {
        const QImage photo = testclips::markedPhotograph(it.key());
        const QImage shrunk = photo.scaled(int(photo.width() * kShrink), int(photo.height() * kShrink),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        std::vector<QRectF> boxes;
        for (const QRectF& r : it.value())
            boxes.push_back(QRectF(r.x() * kShrink, r.y() * kShrink, r.width() * kShrink, r.height() * kShrink));
        const Tally t20 = tally(twenty->detect(shrunk), boxes);
        const Tally t40 = tally(forty->detect(shrunk), boxes);
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(t20.falseBoxes, 0);
        faces += int(boxes.size());
        small += t20.found;
        doubled += t40.found;
    }
    EXPECT_GE(small, faces / 2) << small << " of " << faces;
    EXPECT_GE(small, doubled + 3) << small << " against " << doubled;
}

// Pictures with nothing in them, or nothing at all, give no boxes; asking for nothing is refused.
TEST(Detector, EmptyAndTinyPicturesAndNothingAsked)
{
    QString error;
    std::unique_ptr<Detector> all = makeDetector(DetectOptions{true, true, true, 20}, error);
    ASSERT_TRUE(all) << error.toStdString();
    EXPECT_TRUE(all->detect(QImage()).empty());
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::white);
    EXPECT_TRUE(all->detect(one).empty());
    QImage grey(320, 240, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    EXPECT_TRUE(all->detect(grey).empty());
    error.clear();
    EXPECT_FALSE(makeDetector(DetectOptions{false, false, false, 20}, error));
    EXPECT_FALSE(error.isEmpty());
}

// Clones run on two threads at once and find what one finds alone.
TEST(Detector, ClonesOnTwoThreadsAgree)
{
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty())
        GTEST_SKIP() << "no marked faces";
    const QImage photo = testclips::markedPhotograph(QStringLiteral("2008_001322.jpg"));
    QString error;
    std::unique_ptr<Detector> first = makeDetector(DetectOptions{true, true, false, 30}, error);
    ASSERT_TRUE(first) << error.toStdString();
    const std::vector<Detection> alone = first->detect(photo);
    std::unique_ptr<Detector> second = first->clone();
    std::vector<Detection> a, b;
    std::thread ta([&] { a = first->detect(photo); });
    std::thread tb([&] { b = second->detect(photo); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.size(), alone.size());
    ASSERT_EQ(b.size(), alone.size());
    for (size_t k = 0; k < alone.size(); ++k) {
        EXPECT_EQ(a[k].box, alone[k].box);
        EXPECT_EQ(b[k].box, alone[k].box);
    }
}

TEST(Detector, OverlapMeasures)
{
    EXPECT_DOUBLE_EQ(intersectionOverUnion(QRectF(0, 0, 10, 10), QRectF(5, 0, 10, 10)), 50.0 / 150.0);
    EXPECT_DOUBLE_EQ(overlapOfSmaller(QRectF(0, 0, 10, 10), QRectF(2, 2, 4, 4)), 1.0);
    EXPECT_DOUBLE_EQ(intersectionOverUnion(QRectF(0, 0, 10, 10), QRectF(20, 20, 5, 5)), 0.0);
    EXPECT_DOUBLE_EQ(overlapOfSmaller(QRectF(0, 0, 0, 0), QRectF(0, 0, 5, 5)), 0.0);
}

} // namespace

namespace {

// Finds one box whose left edge is the picture's width, and fails for pictures 13 pixels wide,
// as a detector does that cannot get its memory.
class WidthDetector : public Detector {
public:
    std::vector<Detection> detect(const QImage& picture) override
    {
        if (picture.width() == 13)
            throw std::bad_alloc();
        std::this_thread::sleep_for(std::chrono::milliseconds(picture.width() % 3));
        return {Detection{QRectF(picture.width(), 0, 1, 1), FoundKind::Face, 1.0}};
    }
    std::unique_ptr<Detector> clone() const override { return std::make_unique<WidthDetector>(); }
};

} // namespace

// Frames handed to the pool come back by number, whatever thread found them first; a failed one
// finds nothing and is counted; what was not taken is given by finish, the failed ones left out.
TEST(DetectorPool, FramesComeBackByNumberAndFailuresAreCounted)
{
    DetectorPool pool(WidthDetector(), 3);
    for (int32_t f = 0; f < 40; ++f)
        pool.add(f, QImage(f == 7 ? 13 : 20 + f, 4, QImage::Format_RGB32));
    for (int32_t f : {5, 0, 7, 39}) {
        const std::vector<Detection> boxes = pool.take(f);
        if (f == 7) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << f;
        EXPECT_EQ(boxes[0].box.left(), 20 + f);
    }
    const std::map<int32_t, std::vector<Detection>> rest = pool.finish();
    EXPECT_EQ(rest.size(), 36u);
    EXPECT_EQ(rest.count(5) + rest.count(7) + rest.count(0), 0u);
    EXPECT_EQ(rest.at(12).front().box.left(), 32);
    EXPECT_EQ(pool.failed(), 1);
    // After finish nothing waits: a frame never found is empty.
    EXPECT_TRUE(pool.take(3).empty());
}
