/*
 * Checks that the quicker correlation searches give what a plain reference search gives. A target
 * is cut from one picture and a larger region from another, both searches slide the target over
 * the region, and their correlation maps, best offsets and running statistics are compared. The
 * first tests pin down what the comparison rests on, which is the conversion to grey levels and
 * the target's mean and variance. The later ones run over noise, black edges, flat colours, odd
 * sizes and real video frames, because those inputs lead the sums through different paths.
 */
#include "matcher.h"
#include "videoclip.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace nimbrel;

namespace {

// Cuts the target (w x h at left, top) from `from` and the search region for radius s round it
// from `in`, as the search run does.
struct Search {
    MyTargetImage target;
    PixelArray region;
    // Number of offsets tried along each axis, so the map holds offsets x offsets values. A test
    // may lower it after prepare, which leaves part of the region unread.
    int offsets = 0;
};

// The region reaches s pixels beyond the target on each side, so the target's own place is offset
// (s, s). With w = 20 and s = 6 the region is 32 wide and the offsets run 0 to 11; the last window
// covers columns 11 to 30, inside the region.
Search prepare(const QImage& from, const QImage& in, int left, int top, int w, int h, int s)
{
    Search k;
    k.target.Pixels.setSize(w, h);
    GreyFromBitmap(from, left, left + w, top, top + h, k.target.Pixels);
    k.target.Width = w;
    k.target.Height = h;
    // Comes after the pixels and the size are filled in, since the mean and variance are worked
    // out from them.
    TargetStats(k.target);
    k.region.setSize(w + 2 * s, h + 2 * s);
    // The bounds may lie outside the picture. A target at (2, 3) with s = 12 starts its region at
    // column -10 and row -9, and those cells read as black.
    GreyFromBitmap(in, left - s, left - s + w + 2 * s, top - s, top - s + h + 2 * s, k.region);
    k.offsets = 2 * s;
    return k;
}

// Both searches over the same data must agree on every correlation, on the best offset where
// the two highest values are told apart, and on the running statistics they leave behind.
void expectSameSearch(const Search& k, const char* what)
{
    PixelArray refMap, fastMap;
    // The fast search is handed arrays of the wrong length holding junk, so it passes only if it
    // sizes and fills them itself.
    locationarray refMeans, refVars, fastMeans(3, 7.0), fastVars(5, -2.0);
    const SearchResult ref = searchReference(k.target, k.region, k.offsets, refMap, refMeans, refVars);
    const SearchResult fast = search(k.target, k.region, k.offsets, fastMap, fastMeans, fastVars);
    double worst = 0.0;
    std::vector<double> all;
    for (int x = 0; x < k.offsets; ++x)
        for (int y = 0; y < k.offsets; ++y) {
            worst = std::max(worst, std::abs(refMap[x][y] - fastMap[x][y]));
            all.push_back(refMap[x][y]);
        }
    EXPECT_LE(worst, 1e-9) << what;
    std::sort(all.begin(), all.end(), std::greater<>());
    // When the two highest values lie within 1e-9, rounding alone may decide which offset wins, so
    // the position is compared only if there is a clear winner or no rival. The best value is
    // compared either way.
    if (all.size() < 2 || all[0] - all[1] > 1e-9) {
        EXPECT_EQ(fast.bx, ref.bx) << what;
        EXPECT_EQ(fast.by, ref.by) << what;
    }
    EXPECT_NEAR(fast.best, ref.best, 1e-9) << what;
    // Stops here on a mismatch, because the loop below indexes both arrays by the reference's
    // length.
    ASSERT_EQ(fastMeans.size(), refMeans.size()) << what;
    // The tolerance is absolute up to 1 and relative above it: a variance of 5000 may differ by
    // 5e-6.
    for (size_t i = 0; i < refMeans.size(); ++i) {
        EXPECT_NEAR(fastMeans[i], refMeans[i], 1e-9 * std::max(1.0, refMeans[i])) << what;
        EXPECT_NEAR(fastVars[i], refVars[i], 1e-9 * std::max(1.0, refVars[i])) << what;
    }
}

// Gives a null picture if the clip can't be opened or the frame can't be fetched, so callers must
// test isNull before using it.
QImage corpusFrame(const char* name, int frame)
{
    std::unique_ptr<VideoClip> clip;
    const QString path = QStringLiteral(NIMBREL_CORPUS_DIR "/") + QString::fromLatin1(name);
    QImage picture;
    if (VideoClip::open(path, clip).stage != VideoClip::OpenStage::Ok || clip->fetch(frame, picture) != 0)
        return {};
    return picture;
}

// The same seed gives the same grey picture each time, which lets a test call this twice for one
// picture. The compiler may draw the three channels in any order, but grey depends only on their
// sum.
QImage noise(int w, int h, unsigned seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
    return img;
}

} // namespace

TEST(GreyLevels, ThirdsOfTheSumWithBlackOutsideTheBitmap)
{
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(qRgb(1, 2, 4));
    img.setPixel(2, 1, qRgb(255, 255, 254));
    PixelArray p;
    p.setSize(5, 4);
    // Lies outside the 3 x 3 block written below, so it shows that cells beyond the range keep
    // their value.
    p[4][3] = 42.0;
    GreyFromBitmap(img, 1, 4, -1, 2, p); // x 1..3, y -1..1
    EXPECT_EQ(p[0][0], 0.0);             // row -1 lies above the bitmap
    EXPECT_EQ(p[0][1], 7.0 / 3.0);
    EXPECT_EQ(p[1][2], 764.0 / 3.0);
    EXPECT_EQ(p[2][1], 0.0); // column 3 lies right of it
    EXPECT_EQ(p[4][3], 42.0);
    GreyFromBitmap(img, 2, 2, 0, 5, p); // empty range: nothing written
    EXPECT_EQ(p[0][1], 7.0 / 3.0);
}

// A grey picture reads as the same picture in colour does, black outside it.
TEST(GreyLevels, GreyPictureReadsAsItsColourCopy)
{
    QImage grey(7, 5, QImage::Format_Grayscale8);
    // Values past 255 wrap: the last pixel is 6 * 37 + 4 * 51 = 426, stored as 170.
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = uchar(x * 37 + y * 51);
    const QImage colour = grey.convertToFormat(QImage::Format_RGB32);
    PixelArray a, b;
    a.setSize(9, 7);
    b.setSize(9, 7);
    GreyFromBitmap(grey, -1, 8, -1, 6, a);
    GreyFromBitmap(colour, -1, 8, -1, 6, b);
    for (int x = 0; x < 9; ++x)
        for (int y = 0; y < 7; ++y)
            EXPECT_EQ(a[x][y], b[x][y]) << x << "," << y;
    EXPECT_EQ(a[0][0], 0.0);
    EXPECT_EQ(a[3][2], double(2 * 37 + 1 * 51));
}

// The sum 12 over 4 pixels gives mean 3. The squared differences 4, 1, 0 and 9 add up to 14, and
// dividing by 4, not by 3, gives 3.5.
TEST(TargetStatistics, MeanAndVarianceOverAllPixels)
{
    MyTargetImage t;
    t.Width = 2;
    t.Height = 2;
    t.Pixels.setSize(2, 2);
    t.Pixels[0][0] = 1.0;
    t.Pixels[1][0] = 2.0;
    t.Pixels[0][1] = 3.0;
    t.Pixels[1][1] = 6.0;
    ASSERT_TRUE(TargetStats(t));
    EXPECT_EQ(t.Mean, 3.0);
    EXPECT_EQ(t.Variance, 3.5);

    // A target without pixels is refused, and its old mean is reset rather than left standing.
    MyTargetImage empty;
    empty.Mean = 5.0;
    EXPECT_FALSE(TargetStats(empty));
    EXPECT_EQ(empty.Mean, 0.0);
}

TEST(Matcher, WindowEqualToTheTargetCorrelatesOne)
{
    const QImage frame = noise(120, 90, 1);
    const int s = 6;
    Search k = prepare(frame, frame, 40, 30, 20, 16, s);
    PixelArray map;
    locationarray means, vars;
    const SearchResult r = searchReference(k.target, k.region, k.offsets, map, means, vars);
    EXPECT_NEAR(map[s][s], 1.0, 1e-12);
    EXPECT_EQ(r.bx, s);
    EXPECT_EQ(r.by, s);
    for (int x = 0; x < k.offsets; ++x)
        for (int y = 0; y < k.offsets; ++y) {
            // Other windows overlap the target but pair each pixel with a different random one, so
            // over 320 pixels the correlation stays low.
            if (x != s || y != s) {
                EXPECT_LT(map[x][y], 0.5);
            }
        }
    expectSameSearch(k, "noise");
}

// Grey levels 0 and 20 are whole numbers, so the sums are exact and the variance is exactly 0. The
// correlation then has no spread to divide by, and both searches must give 0, not NaN.
TEST(Matcher, UniformWholeNumberTargetGivesZeroEverywhere)
{
    QImage grey(60, 60, QImage::Format_RGB32);
    grey.fill(qRgb(90, 90, 90));
    for (const QRgb colour : {qRgb(0, 0, 0), qRgb(10, 20, 30)}) {
        QImage flat(12, 10, QImage::Format_RGB32);
        flat.fill(colour);
        Search k = prepare(flat, noise(60, 60, 2), 0, 0, 12, 10, 5);
        // Replaces the region prepare cut, which began at -5, by one of the same 22 x 20 size
        // lying wholly inside the noise.
        GreyFromBitmap(noise(60, 60, 2), 10, 32, 10, 30, k.region);
        EXPECT_EQ(k.target.Variance, 0.0);
        PixelArray refMap, fastMap;
        locationarray m, v;
        searchReference(k.target, k.region, k.offsets, refMap, m, v);
        search(k.target, k.region, k.offsets, fastMap, m, v);
        for (int x = 0; x < k.offsets; ++x)
            for (int y = 0; y < k.offsets; ++y) {
                EXPECT_EQ(refMap[x][y], 0.0);
                EXPECT_EQ(fastMap[x][y], 0.0);
            }
    }
}

TEST(Matcher, BlackRegionHasFlooredStatistics)
{
    QImage black(50, 50, QImage::Format_RGB32);
    black.fill(Qt::black);
    Search k = prepare(noise(50, 50, 3), black, 20, 20, 8, 8, 4);
    locationarray means(k.offsets), vars(k.offsets);
    // The arrays hold one entry per column offset and are reused for every row, so each entry is
    // checked straight after its call.
    for (int y = 0; y < k.offsets; ++y)
        for (int x = 0; x < k.offsets; ++x) {
            MatchAt(x, y, k.target, k.region, means, vars);
            ASSERT_EQ(means[x], 1.0) << x << "," << y;
            ASSERT_EQ(vars[x], 1.0) << x << "," << y;
        }
    expectSameSearch(k, "black");
}

TEST(Matcher, FirstCallStartsAfreshWhateverTheArraysHeld)
{
    Search k = prepare(noise(80, 80, 4), noise(80, 80, 5), 30, 30, 10, 12, 5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double first = 0.0;
    // 0.0 must stay first, since its result is what the others are compared with. NaN spreads
    // through arithmetic, so any use of the old contents would show.
    for (const double junk : {0.0, nan, 1e300, -5.0}) {
        locationarray means(k.offsets, junk), vars(k.offsets, junk);
        const double c = MatchAt(0, 0, k.target, k.region, means, vars);
        if (junk == 0.0)
            first = c;
        EXPECT_EQ(c, first);
        EXPECT_EQ(means[0], FirstWindowMean(0, 0, k.target, k.region));
        EXPECT_EQ(vars[0], FirstWindowVariance(0, 0, k.target, means[0], k.region));
    }
}

TEST(Matcher, FastSearchAgreesWithTheReference)
{
    // Edges of black inside the region meet the floors part-way along the chain.
    QImage halfBlack = noise(100, 100, 6);
    // With the target at column 40 and s = 10, windows start at columns 30 to 49. Those from 30 to
    // 33 are wholly black, those from 45 on wholly noise, and the rest straddle the edge.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 45; ++x)
            halfBlack.setPixel(x, y, qRgb(0, 0, 0));
    // Grey is 2/3 with a few pixels of 2. A 6 x 6 window holds at most two of those, so its mean
    // stays below about 0.75, under the floor of 1.
    QImage nearBlack(100, 100, QImage::Format_RGB32);
    nearBlack.fill(qRgb(1, 0, 1));
    for (int y = 40; y < 100; y += 3)
        nearBlack.setPixel(50, y, qRgb(3, 2, 1));
    QImage flatThird(100, 100, QImage::Format_RGB32);
    flatThird.fill(qRgb(100, 100, 56)); // grey 85.33..., not a whole number
    const QImage n = noise(100, 100, 7);

    struct Case {
        const char* what;
        QImage from, in;
        int left, top, w, h, s;
    };
    const std::vector<Case> cases = {
        {"noise", n, noise(100, 100, 8), 30, 35, 17, 9, 7},
        {"one pixel target", n, n, 50, 50, 1, 1, 3},
        {"one row target", n, n, 20, 50, 30, 1, 4},
        {"half black", n, halfBlack, 40, 40, 12, 12, 10},
        {"near black", nearBlack, nearBlack, 45, 45, 6, 6, 5},
        {"flat non-whole target", flatThird, n, 30, 30, 9, 9, 4},
        {"region over the frame's corner", n, n, 2, 3, 20, 20, 12},
        {"one offset", n, n, 10, 10, 5, 5, 1},
    };
    for (const Case& c : cases)
        expectSameSearch(prepare(c.from, c.in, c.left, c.top, c.w, c.h, c.s), c.what);

    // Grey levels that are not thirds of whole numbers take the other way through the sums.
    Search k = prepare(n, n, 20, 20, 11, 13, 6);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> level(0.0, 255.0);
    // Only the region is overwritten; the target keeps the pixels its statistics were taken from.
    for (int x = 0; x < k.region.columns(); ++x)
        for (int y = 0; y < k.region.rows(); ++y)
            k.region[x][y] = level(rng);
    expectSameSearch(k, "arbitrary levels");
}

// The search over a handful of offsets, summed window by window, gives what the reference gives;
// dark windows and wider searches take the other way and must agree just the same.
TEST(Matcher, NearSearchAgreesWithTheReference)
{

    QImage halfBlack = noise(100, 100, 6);
    // The region starts at column 35, so for a target 2 wide the first window is lit, the second
    // half lit and the other three black.
    for (int y = 0; y < 100; ++y)
        for (int x = 37; x < 100; ++x)
            halfBlack.setPixel(x, y, qRgb(0, 0, 0));
    const QImage n = noise(100, 100, 7);
    struct Case {
        const char* what;
        QImage in;
        int w, h, offsets;
    };
    const std::vector<Case> cases = {
        {"5 offsets", noise(100, 100, 8), 40, 30, 5},
        {"3 offsets, the same frame", n, 20, 24, 3},
        {"one offset", n, 9, 9, 1},
        {"nearly black", halfBlack, 2, 2, 5},
        {"wider than near", n, 16, 16, 9},
    };
    for (const Case& c : cases) {
        Search k = prepare(n, c.in, 40, 40, c.w, c.h, 5);
        // prepare allowed for 10 offsets. With fewer than 6 the target's own place at (5, 5) is
        // not reached, so even the same frame has no perfect match; with 9 it is.
        k.offsets = c.offsets;
        PixelArray refMap, nearMap;
        locationarray m, v;
        const SearchResult ref = searchReference(k.target, k.region, k.offsets, refMap, m, v);
        // m and v still hold what the reference left, so this search must not depend on empty
        // arrays.
        const SearchResult near = searchNear(k.target, k.region, k.offsets, nearMap, m, v);
        double worst = 0.0;
        for (int x = 0; x < k.offsets; ++x)
            for (int y = 0; y < k.offsets; ++y)
                worst = std::max(worst, std::abs(refMap[x][y] - nearMap[x][y]));
        EXPECT_LE(worst, 1e-9) << c.what;
        EXPECT_NEAR(near.best, ref.best, 1e-9) << c.what;
        EXPECT_EQ(near.bx, ref.bx) << c.what;
        EXPECT_EQ(near.by, ref.by) << c.what;
    }
}

TEST(Matcher, FastSearchAgreesOnRealFrames)
{
    struct Case {
        const char* clip;
        int frame, left, top, w, h, s;
    };
    const std::vector<Case> cases = {
        {"deeplabcut_vid1_camera-2_mjpeg832x747.avi", 3, 300, 260, 64, 64, 12},
        {"fate_msvideo1_skating.avi", 5, 60, 40, 40, 30, 15},
        {"fluentffmpeg_testvideo-43.avi", 5, 500, 300, 50, 70, 20},
    };
    for (const Case& c : cases) {
        const QImage from = corpusFrame(c.clip, c.frame);
        const QImage in = corpusFrame(c.clip, c.frame + 1);
        ASSERT_FALSE(from.isNull() || in.isNull()) << c.clip;
        // Both thread settings must give the same result. The setting outlasts the loop, so 0 is
        // what later tests run with.
        for (const int threads : {1, 0}) {
            setSearchThreads(threads);
            expectSameSearch(prepare(from, in, c.left, c.top, c.w, c.h, c.s), c.clip);
        }
    }
}

TEST(Matcher, NoOffsetsOrNoPixelsSearchNothing)
{
    Search k = prepare(noise(30, 30, 9), noise(30, 30, 9), 5, 5, 4, 4, 2);
    PixelArray map;
    locationarray m, v;
    // Both searches share a signature, so one loop serves them. With nothing to compare, best
    // keeps -999, which no correlation can reach.
    for (auto* run : {&search, &searchReference}) {
        const SearchResult none = run(k.target, k.region, 0, map, m, v);
        EXPECT_EQ(none.best, -999.0);
        MyTargetImage empty;
        EXPECT_EQ(run(empty, k.region, 4, map, m, v).best, -999.0);
    }
}
