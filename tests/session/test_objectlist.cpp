#include "objectlist.h"
#include "projectfile.h"
#include "trackreview.h"
#include "tracktext.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

TrackObject objectWith(const QString& name, int frames, std::initializer_list<int> masked, double width = 10)
{
    TrackObject o;
    o.name = name;
    resetTrack(o.track, frames);
    for (int f : masked) {
        o.track.FrameX[size_t(f)] = 4;
        o.track.FrameY[size_t(f)] = 4;
        o.track.FrameW[size_t(f)] = width;
        o.track.FrameH[size_t(f)] = 10;
        setFrameOrigin(o.track, f, MaskSource::Hand);
    }
    return o;
}

} // namespace

// A project's objects as the window and the batch tool both read them: what was read, and the
// words the window says for what cannot be painted as asked.
TEST(ProjectObjects, ReadWithWhatCannotBePaintedSaid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int32_t lastframe = 9; // a clip of 10 frames
    struct Case {
        const char* what;
        std::vector<TrackObject> objects;
        size_t read;
        QString said;
    };
    const std::vector<Case> cases = {
        {"one object", {objectWith(QStringLiteral("Object 1"), 10, {1, 2})}, 1, {}},
        {"two, in order", {objectWith(QStringLiteral("Car"), 10, {1}), objectWith(QStringLiteral("Plate"), 10, {3})}, 2, {}},
        {"a mask of negative width",
         {objectWith(QStringLiteral("Car"), 10, {1}), objectWith(QStringLiteral("Plate"), 10, {3, 4}, -5)}, 2,
         QStringLiteral("2 masks have a negative width or height; the first is frame 3 of Plate. Such a mask disguises "
                        "nothing.")},
    };
    // A project of more objects than are kept: the first 1000 are read, and that is said.
    std::vector<TrackObject> many;
    for (int k = 0; k < 1001; ++k)
        many.push_back(objectWith(QStringLiteral("o%1").arg(k), 10, {k % 9}));
    std::vector<Case> all = cases;
    all.push_back({"more than are kept", many, 1000,
                   QStringLiteral("The project holds 1001 objects; only the first 1000 were loaded.")});
    for (const Case& c : all) {
        const QString file = dir.filePath(QStringLiteral("p.nmd"));
        ASSERT_TRUE(writeProject(file, dir.filePath(QStringLiteral("clip.avi")), lastframe, c.objects).isEmpty()) << c.what;
        ProjectReader reader;
        ASSERT_TRUE(reader.open(file).isEmpty()) << c.what;
        const ProjectObjects read = readProjectObjects(reader, lastframe, QSize(64, 48));
        ASSERT_EQ(read.objects.size(), c.read) << c.what;
        EXPECT_EQ(read.tooMany(), c.objects.size() > c.read) << c.what;
        EXPECT_EQ(read.said().toStdString(), c.said.toStdString()) << c.what;
        for (size_t k = 0; k < c.read; ++k) {
            EXPECT_EQ(read.objects[k].id, int(k)) << c.what;
            EXPECT_EQ(read.objects[k].name, c.objects[k].name) << c.what;
            EXPECT_EQ(read.objects[k].track.FrameX.size(), size_t(lastframe + 1)) << c.what;
            for (int32_t f = 0; f < lastframe; ++f)
                EXPECT_EQ(hasMask(read.objects[k].track, f), hasMask(c.objects[k].track, f)) << c.what << " frame " << f;
        }
    }
}

// Adding a named object, importing masks into the list, and choosing one: the chosen object's
// track lives in `target`, its place in the list empty, and goes back when another is chosen.
TEST(ObjectList, AddImportAndChoose)
{
    std::vector<TrackObject> objects{objectWith(QStringLiteral("Object 1"), 6, {0})};
    Disguise pixellated;
    pixellated.effect = 1;
    pixellated.clone = QImage(4, 4, QImage::Format_RGB32);
    const int plate = addNamedObject(objects, QStringLiteral("  my \t plate "), 6, pixellated);
    ASSERT_EQ(plate, 1);
    EXPECT_EQ(objects[1].name, QStringLiteral("my plate"));
    EXPECT_NE(objects[1].id, objects[0].id);
    EXPECT_EQ(objects[1].track.FrameX.size(), 6u);
    EXPECT_FALSE(anyMask(objects[1].track));
    ASSERT_TRUE(objects[1].disguise);
    EXPECT_EQ(objects[1].disguise->effect, 1);
    EXPECT_TRUE(objects[1].disguise->clone.isNull()); // each object has a clone area of its own
    EXPECT_EQ(objectName(QString(150, u'x')).size(), 100);

    // Masks naming an object go to it (made when there is none); unnamed ones to the fallback.
    const QByteArray csv = "frame,x,y,w,h,object\n2,1,1,5,5,my plate\n3,1,1,5,5,Sign\n4,1,1,5,5,\n";
    QStringList touched;
    ASSERT_TRUE(readObjectsCsv(csv, 6, objects, 0, nullptr, &touched).isEmpty());
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[2].name, QStringLiteral("Sign"));
    EXPECT_TRUE(hasMask(objects[1].track, 2));
    EXPECT_TRUE(hasMask(objects[0].track, 4));

    MyTargetImage target;
    takeOutChosen(objects, 1, target);
    EXPECT_TRUE(hasMask(target, 2));
    EXPECT_TRUE(objects[1].track.FrameX.empty());
    putBackChosen(objects, 1, target);
    takeOutChosen(objects, 2, target);
    EXPECT_TRUE(hasMask(objects[1].track, 2));
    EXPECT_TRUE(hasMask(target, 3));
}

// The chosen object's track lives in the caller's target while it is chosen: every command on
// the list keeps each object's track and disguise with its own object.
TEST(ObjectList, TheChosenTrackLivesInTargetThroughEveryCommand)
{
    ObjectList list;
    MyTargetImage target = objectWith(QStringLiteral("x"), 6, {0, 1}).track;
    Disguise colour, blurred, clone;
    blurred.effect = 2;
    clone.effect = 3;
    EXPECT_EQ(list.names(), QStringList{QStringLiteral("Object 1")});

    const int second = list.add(6, blurred);
    EXPECT_EQ(list.names(), (QStringList{QStringLiteral("Object 1"), QStringLiteral("Object 2")}));
    EXPECT_EQ(list.chosen(), 0); // added, not chosen
    list.choose(second, target, colour);
    EXPECT_FALSE(anyMask(target)); // the new object's empty track
    EXPECT_TRUE(hasMask(list.at(0).track, 1));
    ASSERT_TRUE(list.at(0).disguise);
    EXPECT_EQ(list.at(0).disguise->effect, 0);
    target.FrameX[3] = 2, target.FrameY[3] = 2, target.FrameW[3] = 8, target.FrameH[3] = 8;

    // Painted on frame 1: the first object only, as it was; on frame 3 the chosen one, with the
    // disguise the controls show, not the one it was added with.
    const auto on1 = list.shownOn(1, target, clone);
    ASSERT_EQ(on1.size(), 1u);
    EXPECT_EQ(on1[0].index, 0);
    const auto on3 = list.shownOn(3, target, clone);
    ASSERT_EQ(on3.size(), 1u);
    EXPECT_EQ(on3[0].track, &target);
    EXPECT_EQ(on3[0].disguise.effect, 3);
    list.setShown(false);
    EXPECT_TRUE(list.shownOn(3, target, clone).empty());
    list.setShown(true);

    // Renaming: taken and empty names are refused.
    EXPECT_EQ(list.rename(1, QStringLiteral(" Object  1 ")), ObjectList::Renamed::Taken);
    EXPECT_EQ(list.rename(1, QStringLiteral("  ")), ObjectList::Renamed::Empty);
    EXPECT_EQ(list.rename(1, QStringLiteral(" Plate ")), ObjectList::Renamed::Done);
    EXPECT_EQ(list.at(1).name, QStringLiteral("Plate"));

    // The synced list and its digest hold the chosen track; a change of it changes the digest.
    const QByteArray before = list.digest(target, clone);
    EXPECT_TRUE(hasMask(list.synced(target, clone)[1].track, 3));
    target.FrameW[3] = 9;
    EXPECT_NE(list.digest(target, clone), before);

    // Import: each object it changes is one step of the history; a new object takes the
    // disguise in hand without its clone patch; the chosen one's masks land in target.
    TrackHistory history;
    clone.clone = QImage(2, 2, QImage::Format_RGB32);
    ASSERT_TRUE(list.import("frame,x,y,w,h,object\n4,1,1,3,3,Plate\n5,1,1,3,3,Object 1\n2,1,1,3,3,Sign\n", 6, target,
                            clone, history)
                    .isEmpty());
    EXPECT_EQ(list.size(), 3);
    EXPECT_TRUE(hasMask(target, 4));
    EXPECT_TRUE(hasMask(list.at(0).track, 5));
    EXPECT_TRUE(list.at(1).track.FrameX.empty()); // the chosen one's place stays empty
    ASSERT_TRUE(list.at(2).disguise);
    EXPECT_TRUE(list.at(2).disguise->clone.isNull());
    EXPECT_EQ(list.cloneWithoutArea(3), 2); // Sign is cloned over, with no area of its own yet
    EXPECT_EQ(history.undoObject(), list.at(1).id);
    EXPECT_FALSE(list.import("frame,x\nbad", 6, target, clone, history).isEmpty());
    EXPECT_EQ(list.size(), 3);

    // Removing the chosen one chooses the next, its track taken into target.
    const int removed = list.removeChosen(target);
    EXPECT_EQ(list.indexOfId(removed), -1);
    EXPECT_EQ(list.chosen(), 1);
    EXPECT_EQ(list.chosenObject().name, QStringLiteral("Sign"));
    EXPECT_TRUE(hasMask(target, 2));
    list.reset();
    EXPECT_EQ(list.size(), 1);
}

namespace {

// One frame of a track as a test sets it: no mask unless `has`, and how it came to be.
struct FrameMask {
    bool has = false;
    QRectF r;
    MaskSource source = MaskSource::None;
    double score = kNoScore;
};

const FrameMask kNone{};

FrameMask masked(QRectF r, MaskSource source, double score = kNoScore)
{
    return {true, r, source, score};
}

// No mask, where a search ran and scored `score`.
FrameMask lost(double score)
{
    return {false, {}, MaskSource::Tracked, score};
}

void setFrame(MyTargetImage& t, int f, const FrameMask& m)
{
    const size_t k = size_t(f);
    t.FrameX[k] = m.has ? m.r.x() : kNoMask;
    t.FrameY[k] = m.r.y();
    t.FrameW[k] = m.r.width();
    t.FrameH[k] = m.r.height();
    setFrameOrigin(t, f, m.source, m.score);
}

// Three objects of a clip of kFrames frames, one chosen with its track in `target`.
constexpr int kFrames = 12;

struct MergeFixture {
    ObjectList list;
    MyTargetImage target;
    TrackHistory history;

    explicit MergeFixture(int chosen)
    {
        resetTrack(target, kFrames); // Object 1's, chosen as the clip opens
        list.add(kFrames, Disguise{});
        list.add(kFrames, Disguise{});
        for (int k = 0; k < 3; ++k)
            list.rename(k, QStringLiteral("Face %1").arg(k + 1));
        list.choose(chosen, target, Disguise{});
    }
    // Object k's track, the chosen one's in target.
    MyTargetImage& track(int k)
    {
        return k == list.chosen() ? target : const_cast<MyTargetImage&>(list.at(k).track);
    }
};

} // namespace

// Merging another object into the chosen one, frame by frame: what either masked stays masked,
// where both did by a mask over both, and a lost frame stays lost only where neither has a mask.
// What the window asks of the list without a disguise in hand: whether any object is marked, and
// whether the chosen one is as it was made (no mask, the name it was given).
TEST(ObjectList, MarkedAndUntouched)
{
    ObjectList list;
    MyTargetImage target;
    resetTrack(target, 6);
    EXPECT_FALSE(list.anyMasked(target));
    EXPECT_TRUE(list.chosenUntouched(target));
    const int second = list.add(6, Disguise{});
    ASSERT_EQ(list.tracks(target).size(), 2u);
    EXPECT_EQ(list.tracks(target)[0], &target); // the chosen one's track is the caller's
    list.choose(second, target, Disguise{});
    TrackHistory history;
    EXPECT_EQ(history.undoText(), QStringLiteral("&Undo"));
    history.begin(target, list.chosenObject().id, QStringLiteral("Set Mask"));
    target.FrameX[3] = 1;
    target.FrameY[3] = 1;
    target.FrameW[3] = 4;
    target.FrameH[3] = 4;
    history.commit(target);
    EXPECT_EQ(history.undoText(), QStringLiteral("&Undo Set Mask"));
    EXPECT_EQ(history.redoText(), QStringLiteral("&Redo"));
    list.choose(0, target, Disguise{});
    EXPECT_TRUE(list.anyMasked(target)); // the other one's mask counts
    EXPECT_TRUE(list.chosenUntouched(target));
    EXPECT_TRUE(isMadeName(QStringLiteral("Object 12")));
    for (const char* name : {"Plate", "Object", "Object 1a", "my Object 1"})
        EXPECT_FALSE(isMadeName(QString::fromLatin1(name))) << name;
}

TEST(ObjectMerge, EachFrameKeepsWhatEitherMasked)
{
    struct Row {
        const char* what;
        FrameMask chosen, other, want;
        FrameState state; // as the review reads the merged frame at 70% accuracy
    };
    const QRectF a(10, 10, 20, 20);
    const Row rows[] = {
        {"only the other: its mask and its source", kNone, masked(a, MaskSource::Found), masked(a, MaskSource::Found),
         FrameState::Found},
        {"only the chosen", masked(a, MaskSource::Hand), kNone, masked(a, MaskSource::Hand), FrameState::Hand},
        {"overlapping, alike: the union, the worse score", masked(a, MaskSource::Tracked, 0.9),
         masked({20, 5, 20, 20}, MaskSource::Tracked, 0.75), masked({10, 5, 30, 25}, MaskSource::Tracked, 0.75),
         FrameState::Weak},
        {"apart, of different sources: the union, as set by hand", masked(a, MaskSource::Found),
         masked({50, 40, 6, 4}, MaskSource::Tracked, 0.95), masked({10, 10, 46, 34}, MaskSource::Hand),
         FrameState::Hand},
        {"the other inside the chosen: the chosen's as it was", masked(a, MaskSource::Tracked, 0.9),
         masked({12, 12, 4, 4}, MaskSource::Hand), masked(a, MaskSource::Tracked, 0.9), FrameState::Good},
        {"the chosen inside the other: the other's", masked({12, 12, 4, 4}, MaskSource::Hand),
         masked(a, MaskSource::Found), masked(a, MaskSource::Found), FrameState::Found},
        {"the chosen's mask covers nothing: the other's", masked({10, 10, -5, 8}, MaskSource::Hand),
         masked(a, MaskSource::Found), masked(a, MaskSource::Found), FrameState::Found},
        {"the other's covers nothing: the chosen's", masked(a, MaskSource::Hand),
         masked({0, 0, 30, -2}, MaskSource::Hand), masked(a, MaskSource::Hand), FrameState::Hand},
        {"lost by the chosen, masked by the other", lost(0.2), masked(a, MaskSource::Tracked, 0.85),
         masked(a, MaskSource::Tracked, 0.85), FrameState::Good},
        {"lost by the chosen, not by the other", lost(0.2), kNone, lost(0.2), FrameState::Lost},
        {"lost by the other, not by the chosen", kNone, lost(0.3), {false, {}, MaskSource::None, 0.3},
         FrameState::Lost},
        {"neither", kNone, kNone, kNone, FrameState::Unmasked},
    };
    static_assert(std::size(rows) <= size_t(kFrames), "a frame of the clip for each row");

    MergeFixture fx(0);
    for (size_t f = 0; f < std::size(rows); ++f) {
        setFrame(fx.track(0), int(f), rows[f].chosen);
        setFrame(fx.track(1), int(f), rows[f].other);
    }
    ASSERT_TRUE(fx.list.merge(1, fx.target, Disguise{}, fx.history));
    const TrackReview review(fx.target, 70);
    for (size_t f = 0; f < std::size(rows); ++f) {
        const Row& row = rows[f];
        const int32_t frame = int32_t(f);
        ASSERT_EQ(hasMask(fx.target, frame), row.want.has) << row.what;
        if (row.want.has) {
            EXPECT_EQ(QRectF(fx.target.FrameX[f], fx.target.FrameY[f], fx.target.FrameW[f], fx.target.FrameH[f]),
                      row.want.r)
                << row.what;
            EXPECT_EQ(frameSource(fx.target, frame), row.want.source) << row.what;
        }
        EXPECT_EQ(frameScore(fx.target, frame).value_or(kNoScore), row.want.score) << row.what;
        EXPECT_EQ(int(review.state(frame)), int(row.state)) << row.what;
    }
}

// The merge on the list: the other object goes whether it stood before or after the chosen one,
// the chosen stays chosen with its track in target, the third object is left as it was, and
// the merge is one step that Undo takes back; the other's own steps go with it.
TEST(ObjectMerge, TheOtherGoesAndUndoRestoresTheChosen)
{
    struct Case {
        int chosen, other;
    };
    for (const Case c : {Case{0, 1}, Case{1, 0}, Case{2, 0}, Case{0, 2}}) {
        const std::string what = "Face " + std::to_string(c.other + 1) + " into Face " + std::to_string(c.chosen + 1);
        MergeFixture fx(c.chosen);
        // The chosen masks frames 0 to 3, the other 2 to 7 (a face found twice, lost between).
        for (int f = 0; f <= 3; ++f)
            setFrame(fx.track(c.chosen), f, masked({10, 10, 20, 20}, MaskSource::Tracked, 0.9));
        const int third = 3 - c.chosen - c.other;
        setFrame(fx.track(third), 9, masked({1, 1, 4, 4}, MaskSource::Hand));
        // A step of the other's, which goes with it.
        fx.history.begin(fx.track(c.other), fx.list.at(c.other).id);
        for (int f = 2; f <= 7; ++f)
            setFrame(fx.track(c.other), f, masked({12, 8, 20, 20}, MaskSource::Found));
        fx.history.commit(fx.track(c.other));
        ASSERT_EQ(fx.history.undoObject(), fx.list.at(c.other).id) << what;

        const TrackRecords before = recordsOf(fx.target);
        const int chosenId = fx.list.chosenObject().id;
        const int otherId = fx.list.at(c.other).id;
        const QString thirdName = fx.list.at(third).name;
        Disguise current;
        current.effect = 2; // what the controls show, newer than the list's copy
        ASSERT_TRUE(fx.list.merge(c.other, fx.target, current, fx.history)) << what;

        ASSERT_EQ(fx.list.size(), 2) << what;
        EXPECT_EQ(fx.list.indexOfId(otherId), -1) << what;
        EXPECT_EQ(fx.list.chosenObject().id, chosenId) << what;
        EXPECT_EQ(fx.list.chosen(), c.chosen - (c.other < c.chosen ? 1 : 0)) << what;
        EXPECT_TRUE(fx.list.chosenObject().track.FrameX.empty()) << what; // it lives in target
        ASSERT_TRUE(fx.list.chosenObject().disguise) << what;
        EXPECT_EQ(fx.list.chosenObject().disguise->effect, 2) << what;
        const int thirdAt = 1 - fx.list.chosen();
        EXPECT_EQ(fx.list.at(thirdAt).name, thirdName) << what;
        EXPECT_TRUE(hasMask(fx.list.at(thirdAt).track, 9)) << what;
        EXPECT_FALSE(hasMask(fx.list.at(thirdAt).track, 5)) << what;
        // Both ranges, the overlap under one mask over both.
        for (int f = 0; f <= 7; ++f)
            EXPECT_TRUE(hasMask(fx.target, f)) << what << " frame " << f;
        EXPECT_FALSE(hasMask(fx.target, 8)) << what;
        EXPECT_EQ(QRectF(fx.target.FrameX[3], fx.target.FrameY[3], fx.target.FrameW[3], fx.target.FrameH[3]),
                  QRectF(10, 8, 22, 22))
            << what;
        EXPECT_EQ(frameSource(fx.target, 6), MaskSource::Found) << what;

        ASSERT_EQ(fx.history.undoObject(), chosenId) << what;
        ASSERT_TRUE(fx.history.undo(fx.target)) << what;
        EXPECT_TRUE(recordsOf(fx.target) == before) << what;
        EXPECT_FALSE(fx.history.canUndo()) << what; // the other's step went with it
        ASSERT_TRUE(fx.history.redo(fx.target)) << what;
        EXPECT_TRUE(hasMask(fx.target, 7)) << what;
    }
}

// Nothing to merge: the chosen object itself, or an index outside the list, changes nothing.
TEST(ObjectMerge, OnlyAnotherObjectIsMerged)
{
    MergeFixture fx(1);
    setFrame(fx.target, 4, masked({1, 1, 5, 5}, MaskSource::Hand));
    for (const int other : {1, -1, 3}) {
        EXPECT_FALSE(fx.list.merge(other, fx.target, Disguise{}, fx.history)) << other;
        EXPECT_EQ(fx.list.size(), 3) << other;
        EXPECT_EQ(fx.list.chosen(), 1) << other;
        EXPECT_FALSE(fx.history.canUndo()) << other;
        EXPECT_TRUE(hasMask(fx.target, 4)) << other;
    }
}

// Each object's picture: the region its mask covers on the first frame shown with one, taken
// from the clean frame, kept while the object is, dropped with it and with the list.
TEST(ObjectPictures, APictureOfTheMaskedRegionOfEachObject)
{
    // Left half red, right half blue: a picture shows which half its mask lay on.
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::red);
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            frame.setPixel(x, y, qRgb(0, 0, 255));

    struct Case {
        const char* what;
        QRect area;
        QSize size;
        QRgb colour;
    };
    const Case cases[] = {
        {"a square, made 32 high", {2, 2, 16, 16}, {32, 32}, qRgb(255, 0, 0)},
        {"wide, aspect kept", {34, 4, 20, 10}, {64, 32}, qRgb(0, 0, 255)},
        {"wider than the box: fitted to its width", {0, 0, 60, 4}, {96, 6}, qRgb(255, 0, 0)},
        {"a line, one pixel across", {40, 0, 1, 40}, {1, 32}, qRgb(0, 0, 255)},
        {"partly outside: the part inside", {50, -20, 40, 30}, {45, 32}, qRgb(0, 0, 255)},
    };
    for (const Case& c : cases) {
        ObjectPictures pictures;
        ASSERT_TRUE(pictures.take(7, frame, c.area)) << c.what;
        const QImage p = pictures.of(7);
        EXPECT_EQ(p.size(), c.size) << c.what;
        EXPECT_EQ(p.pixel(p.width() / 2, p.height() / 2), c.colour) << c.what;
        // The first picture stays.
        EXPECT_FALSE(pictures.take(7, frame, {34, 2, 8, 8})) << c.what;
        EXPECT_EQ(pictures.of(7).size(), c.size) << c.what;
    }
    ObjectPictures none;
    EXPECT_FALSE(none.take(1, frame, {70, 10, 8, 8}));
    EXPECT_FALSE(none.take(1, frame, {10, 10, 0, 8}));
    EXPECT_FALSE(none.take(1, QImage(), {10, 10, 8, 8}));
    EXPECT_EQ(none.size(), 0);

    // Through the list: every object masked on the frame shown, the chosen one's in target.
    MergeFixture fx(1);
    setFrame(fx.track(0), 3, masked({34, 4, 10, 10}, MaskSource::Hand));
    setFrame(fx.track(1), 3, masked({4, 4, 10, 10}, MaskSource::Hand));
    setFrame(fx.track(2), 5, masked({4, 4, 10, 10}, MaskSource::Hand));
    EXPECT_FALSE(fx.list.takePictures(2, frame, fx.target));
    ASSERT_TRUE(fx.list.takePictures(3, frame, fx.target));
    EXPECT_FALSE(fx.list.takePictures(3, frame, fx.target)); // nothing new
    QList<QImage> shown = fx.list.pictureList();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].pixel(16, 16), qRgb(0, 0, 255));
    EXPECT_EQ(shown[1].pixel(16, 16), qRgb(255, 0, 0));
    EXPECT_TRUE(shown[2].isNull());

    // Merged away, its picture goes with it; the chosen keeps its own.
    ASSERT_TRUE(fx.list.merge(0, fx.target, Disguise{}, fx.history));
    shown = fx.list.pictureList();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].pixel(16, 16), qRgb(255, 0, 0));
    EXPECT_TRUE(shown[1].isNull());
    EXPECT_EQ(fx.list.pictures().size(), 1);
    fx.list.removeChosen(fx.target);
    EXPECT_EQ(fx.list.pictures().size(), 0);
    ASSERT_TRUE(fx.list.takePictures(5, frame, fx.target));
    fx.list.reset();
    EXPECT_EQ(fx.list.pictures().size(), 0); // a new clip's Object 1 shows nothing of the last

    // Merged into one that has no picture yet, the other's picture stays with the merged object.
    MergeFixture fy(2);
    setFrame(fy.track(0), 3, masked({34, 4, 10, 10}, MaskSource::Hand));
    ASSERT_TRUE(fy.list.takePictures(3, frame, fy.target));
    ASSERT_TRUE(fy.list.merge(0, fy.target, Disguise{}, fy.history));
    EXPECT_EQ(fy.list.pictures().size(), 1);
    EXPECT_EQ(fy.list.pictureList()[fy.list.chosen()].pixel(16, 16), qRgb(0, 0, 255));
}

// The clip's known changes of shot: each once, in order, a fade found with other ends by another
// run kept over the frames both give it; a new clip forgets them.
TEST(ObjectList, KeepsTheClipsShotChangesOnce)
{
    ObjectList list;
    list.noteCuts({{30, 30}, {60, 72}});
    list.noteCuts({{10, 10}, {30, 30}, {58, 70}, {90, 90}});
    EXPECT_EQ(list.cuts(), (std::vector<ShotChange>{{10, 10}, {30, 30}, {58, 72}, {90, 90}}));
    list.noteCuts({{31, 31}}); // the same cut seen a frame apart: one change over both
    EXPECT_EQ(list.cuts(), (std::vector<ShotChange>{{10, 10}, {30, 31}, {58, 72}, {90, 90}}));
    list.reset();
    EXPECT_TRUE(list.cuts().empty());
}
