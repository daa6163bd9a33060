/*
 * Checks what ExportCheck says about the frames an export would write without a mask. Small
 * synthetic tracks are built by trackWith, courseOf and lostOn, wrapped as ExportedObject entries
 * that point at them, and handed over with the count of frames to write and, in the later tests,
 * the shot changes and the picture's size. The results are then read in two forms: the structured
 * stretches and the sentences of the report and notes. Table-driven tests compare both, so a
 * change in counting and a change in wording each show up under the name of the case that broke.
 */
#include "exportcheck.h"
#include "trackreview.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// A track of `n` frames with a 10 x 10 mask on each frame of `masked`, and frames searched without
// finding the object (a lost run) on each of `lost`.
MyTargetImage trackWith(int n, std::initializer_list<int> masked, std::initializer_list<int> lost = {})
{
    // The box is the same on each masked frame, so these tracks stand still; tests that need
    // movement use courseOf instead.
    MyTargetImage t;
    // This has to come first, since the loops below write to the per-frame arrays by index. Each
    // frame listed must lie in 0 to n - 1.
    resetTrack(t, n);
    for (int f : masked) {
        t.FrameX[size_t(f)] = 5;
        t.FrameY[size_t(f)] = 5;
        t.FrameW[size_t(f)] = 10;
        t.FrameH[size_t(f)] = 10;
        setFrameOrigin(t, f, MaskSource::Tracked, 0.95);
    }
    // The two lists must not share a frame: this loop runs last and would put the origin None on a
    // frame that was also given a box.
    for (int f : lost)
        setFrameOrigin(t, f, MaskSource::None, 0.30);
    return t;
}

// One row of the table. `tracks` and `shown` run in parallel, one flag for each track, and so do
// `objects` and `firstFrames`, one entry for each object reported.
struct Case {
    const char* what;
    std::vector<MyTargetImage> tracks;
    std::vector<bool> shown;
    // Frames 0 to written - 1 go into the clip. It may be smaller than the track: with 3, a mask
    // on frame 3 does not count as a mask at all.
    int32_t written;
    // Whether the report puts the object's name before its findings: "Object 2: 1 frame
    // between..." when true, just "1 frame between..." when false.
    bool named;
    // True when no shown object has a mask on a frame that is written. `objects` and the report
    // are then empty, although every frame is bare, because that finding has its own words.
    bool nothingMasked;
    // Indexes into `tracks`, counted from 0, while the names count from 1: index 1 is "Object 2".
    std::vector<int> objects; // the objects said, in order
    std::vector<int32_t> firstFrames;
    QString report;           // what the batch tool says without --strict
};

} // namespace

// Object tracks x the frames an export writes -> what it would leave undisguised, in the words the
// window asks with and the batch tool says.
TEST(ExportCheck, TracksAndClipLengthGiveTheWords)
{
    // Closes the report once, after the last object's findings, however many objects and frames
    // were named.
    const QString written = QStringLiteral(" They are written undisguised.");
    // Two cases turn on the count of frames written. With masks on 0 to 2 of six frames and 5
    // written, only frames 3 and 4 are bare, so the report says 2 and not 3. With masks on 0 to 3
    // and 5 and 5 written, frame 4 still counts as lying between masks, though the mask on frame 5
    // that closes the gap is not written.
    const std::vector<Case> cases = {
        {"a whole track", {trackWith(4, {0, 1, 2, 3})}, {true}, 4, false, false, {}, {}, {}},
        {"a gap inside the track", {trackWith(6, {0, 1, 4, 5})}, {true}, 6, false, false, {0}, {2},
         QStringLiteral("2 frames between the first and the last masked frame have no mask; the first is frame 2.")
             + written},
        {"frames after the last mask, from where it was lost", {trackWith(6, {0, 1, 2}, {3})}, {true}, 6, false, false,
         {0}, {3},
         QStringLiteral("3 frames after the last masked frame have no mask: the object was lost from frame 3.") + written},
        {"the AVI export leaves the last frame out", {trackWith(6, {0, 1, 2}, {3})}, {true}, 5, false, false, {0}, {3},
         QStringLiteral("2 frames after the last masked frame have no mask: the object was lost from frame 3.") + written},
        {"a gap before a mask past the frames written is still written", {trackWith(6, {0, 1, 2, 3, 5})}, {true}, 5,
         false, false, {0}, {4},
         QStringLiteral("1 frame between the first and the last masked frame has no mask: frame 4.") + written},
        {"no mask at all", {trackWith(4, {})}, {true}, 4, false, true, {}, {}, {}},
        {"masks only past the frames written", {trackWith(4, {3})}, {true}, 3, false, true, {}, {}, {}},
        {"a hidden object is neither masked nor said", {trackWith(4, {0, 2}), trackWith(4, {})}, {false, true}, 4, true,
         true, {}, {}, {}},
        {"several objects are named, in order",
         {trackWith(5, {0, 1, 2, 3, 4}), trackWith(5, {0, 2}), trackWith(5, {1, 3})}, {true, true, true}, 5, true, false,
         {1, 2}, {1, 2},
         QStringLiteral("Object 2: 1 frame between the first and the last masked frame has no mask: frame 1. 2 frames "
                        "after the last masked frame have no mask, from frame 3 on. Object 3: 1 frame between the first "
                        "and the last masked frame has no mask: frame 2. 1 frame after the last masked frame has no "
                        "mask, from frame 4 on.")
             + written},
    };
    for (const Case& c : cases) {
        std::vector<ExportedObject> objects;
        // Each entry points at a track held in the table, which outlives the check built from it.
        for (size_t k = 0; k < c.tracks.size(); ++k)
            objects.push_back({QStringLiteral("Object %1").arg(k + 1), &c.tracks[k], c.shown[k]});
        // No cuts and no picture size are given, so the frames after a last mask count up to the
        // end of the clip.
        const ExportCheck check(objects, 70, c.written, c.named);
        EXPECT_EQ(check.nothingMasked(), c.nothingMasked) << c.what;
        std::vector<int> said;
        std::vector<int32_t> first;
        for (const UndisguisedObject& u : check.undisguised()) {
            said.push_back(u.object);
            first.push_back(u.firstFrame);
        }
        EXPECT_EQ(said, c.objects) << c.what;
        EXPECT_EQ(first, c.firstFrames) << c.what;
        // Compared as std::string so that a mismatch prints as readable text.
        EXPECT_EQ(check.report(false).toStdString(), c.report.toStdString()) << c.what;
    }
}

// The same finding in the batch tool's refusal under --strict, and the refusals of an export
// that would disguise nothing.
TEST(ExportCheck, TheWordsOfEachPlace)
{
    const MyTargetImage t = trackWith(3, {0, 2});
    // The object is not to be named, so "Plate" must not appear in the words expected below.
    const ExportCheck check({{QStringLiteral("Plate"), &t, true}}, 70, 3, false);
    ASSERT_EQ(check.undisguised().size(), 1u);
    const QString gap = QStringLiteral("1 frame between the first and the last masked frame has no mask: frame 1.");
    // The strict form keeps the finding word for word and changes only the closing sentence, since
    // here the export does not go on.
    EXPECT_EQ(check.report(true).toStdString(), (gap + QStringLiteral(" Nothing was written (--strict).")).toStdString());
    EXPECT_EQ(ExportCheck::nothingMaskedQuestion(),
              QStringLiteral("No shown object has a mask: the clip would be written unchanged. Write it anyway?"));
    EXPECT_EQ(ExportCheck::nothingMaskedReport(false),
              QStringLiteral("nothing would be disguised: no shown object has a mask (a hidden object is rendered when "
                             "named with --object); nothing was written"));
    // With true, the sentence speaks of the objects named rather than the shown ones. Only its
    // opening is compared.
    EXPECT_TRUE(ExportCheck::nothingMaskedReport(true).startsWith(QStringLiteral("nothing would be disguised: no object named has")));
}

namespace {

// A track of `n` frames with a 10 x 10 mask on frames `from` to `to`, at x = x0 + dx * f and
// y = 15, the first set by hand or found (`origin`), the rest tracked.
MyTargetImage courseOf(int n, int from, int to, double x0, double dx, MaskSource origin = MaskSource::Found)
{
    MyTargetImage t;
    resetTrack(t, n);
    // `to` is included, unlike the usual end of a range: 0 to 9 gives ten masks.
    for (int f = from; f <= to; ++f) {
        // x0 is where the course would stand on frame 0, not on `from`. With x0 = -50 and dx = 5,
        // a course from frame 10 starts at x = 0, touching the left edge, and moves in.
        t.FrameX[size_t(f)] = x0 + dx * f;
        t.FrameY[size_t(f)] = 15;
        t.FrameW[size_t(f)] = 10;
        t.FrameH[size_t(f)] = 10;
        // Only the first mask carries `origin`. The tables below rely on it: a Found object may
        // enter or leave at an edge, while one marked by Hand with the same course gets a row for
        // its bare frames.
        setFrameOrigin(t, f, f == from ? origin : MaskSource::Tracked, 0.95);
    }
    return t;
}

// The track with frame `f` searched without finding the object.
MyTargetImage lostOn(MyTargetImage t, int f)
{
    // The track came in by value, so the caller's own is untouched. The box is left as it is, so
    // `f` should be a frame outside the course.
    setFrameOrigin(t, f, MaskSource::None, 0.30);
    return t;
}

} // namespace

// Object tracks x the clip's cuts -> the list asked before writing: a row for each stretch of
// frames written without a mask (object, frames, why), in the list's order, and the objects that
// come in after frame 0, whose frames before are no stretch. Frames a run back searched and lost
// make a stretch, from the start of the first mask's shot; frames never searched, lost only on the
// shot before the first mask, or before Find Faces followed an object into the picture, do not.
TEST(ExportCheck, TheListOfStretchesAndWhoAppearsLater)
{
    // The number is the frame the search lost the object on, not the start of the stretch: a
    // stretch of 15 to 19 can say "lost from frame 19".
    const QString lost = QStringLiteral("the object was lost from frame %1");
    const QString between = QStringLiteral("no mask between its first and last masked frames");
    const QString after = QStringLiteral("no mask after its last masked frame");
    struct Row {
        const char* what;
        std::vector<MyTargetImage> tracks;
        // A hard cut has the same frame twice, the first of the new shot, as {4, 4}. A gradual
        // change gives its first and last frames, as {12, 14}.
        std::vector<ShotChange> cuts;
        int32_t written;
        QStringList rows;              // "Object | frames | why"
        std::vector<int32_t> appears;  // each appearing object's first frame, in order
        // Left empty, the size counts as unknown. No edge can then be judged, and an object moving
        // in keeps its row of bare frames.
        QSize picture = {};
        QString note = {};             // under the list, when said
    };
    // Boxes are 10 wide, so one touches the right edge at x = 90. The course 150 - 6 * f is there
    // on frame 10 and moves in, while -30 + 5 * f is at 20 by then, short of the left edge.
    const QSize picture(100, 40);
    const QString enters = QStringLiteral("Object 1 enters the picture at frame %1: its frames before are not counted.");
    // A gradual change works two ways. Lost on frame 19 after the change {12, 14}, the object has
    // a stretch from 12, as the change's own frames belong to its shot: 12 to 19, 8 frames. Lost
    // on frame 4, inside the change {3, 5}, it has no stretch and simply appears at 6. In the case
    // with holes, masks on 0, 2, 3, 4, 6 and 8 leave 1, 5 and 7 bare: one row from 1 to 7 that
    // counts 3 frames.
    const std::vector<Row> rows = {
        {"never searched before its first mask: it appears there", {trackWith(10, {4, 5, 6, 7, 8, 9})}, {}, 10, {}, {4}},
        {"searched back and lost: the frames before are bare", {trackWith(10, {4, 5, 6, 7, 8, 9}, {3})}, {}, 10,
         {QStringLiteral("Object 1 | 0 to 3 (4 frames) | ") + lost.arg(3)}, {}},
        {"lost just before a cut at its first mask: it appears after the cut",
         {trackWith(10, {4, 5, 6, 7, 8, 9}, {3})}, {{4, 4}}, 10, {}, {4}},
        {"a cut before the lost frame: lost on its own shot, from where it begins",
         {trackWith(10, {4, 5, 6, 7, 8, 9}, {3})}, {{2, 2}}, 10,
         {QStringLiteral("Object 1 | 2 to 3 (2 frames) | ") + lost.arg(3)}, {}},
        {"lost in its own shot after several cuts: the shots before are not its frames",
         {trackWith(30, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, {19})}, {{5, 5}, {10, 10}, {15, 15}}, 30,
         {QStringLiteral("Object 1 | 15 to 19 (5 frames) | ") + lost.arg(19)}, {}},
        {"lost in its own shot after a fade: the fade's frames count",
         {trackWith(30, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, {19})}, {{12, 14}}, 30,
         {QStringLiteral("Object 1 | 12 to 19 (8 frames) | ") + lost.arg(19)}, {}},
        {"found, moving in at the left edge, lost on the frame before: it enters there",
         {lostOn(courseOf(20, 10, 19, -50, 5), 9)}, {}, 20, {}, {10}, picture, enters.arg(10)},
        {"found, moving in from the right edge in a later shot",
         {lostOn(courseOf(20, 10, 19, 150, -6), 9)}, {{5, 5}}, 20, {}, {10}, picture, enters.arg(10)},
        {"found, at the edge but standing still", {lostOn(courseOf(20, 10, 19, 0, 0), 9)}, {}, 20,
         {QStringLiteral("Object 1 | 0 to 9 (10 frames) | ") + lost.arg(9)}, {}, picture, {}},
        {"found, moving in but short of the edge", {lostOn(courseOf(20, 10, 19, -30, 5), 9)}, {}, 20,
         {QStringLiteral("Object 1 | 0 to 9 (10 frames) | ") + lost.arg(9)}, {}, picture, {}},
        {"marked by hand at the edge, moving in", {lostOn(courseOf(20, 10, 19, -50, 5, MaskSource::Hand), 9)}, {}, 20,
         {QStringLiteral("Object 1 | 0 to 9 (10 frames) | ") + lost.arg(9)}, {}, picture, {}},
        {"moving in, the picture's size not known", {lostOn(courseOf(20, 10, 19, -50, 5), 9)}, {}, 20,
         {QStringLiteral("Object 1 | 0 to 9 (10 frames) | ") + lost.arg(9)}, {}, {}, {}},
        {"a cut after the first mask does not excuse the frames before",
         {trackWith(10, {4, 5, 6, 7, 8, 9}, {3})}, {{6, 6}}, 10,
         {QStringLiteral("Object 1 | 0 to 3 (4 frames) | ") + lost.arg(3)}, {}},
        {"lost inside a fade into its shot", {trackWith(12, {6, 7, 8, 9, 10, 11}, {4})}, {{3, 5}}, 12, {}, {6}},
        {"masked from frame 0: nothing appears", {trackWith(4, {0, 1, 2, 3})}, {{2, 2}}, 4, {}, {}},
        {"several objects: every stretch a row, in order, each name said",
         {trackWith(8, {0, 1, 2, 5, 6}), trackWith(8, {3, 4, 5}, {2, 6}), trackWith(8, {})},
         {{3, 3}},
         8,
         {QStringLiteral("Object 1 | 3 to 4 (2 frames) | ") + between, QStringLiteral("Object 1 | frame 7 | ") + after,
          QStringLiteral("Object 2 | 6 to 7 (2 frames) | ") + lost.arg(6)},
         {3}},
        {"holes between masks: the stretch spans them, the count is the holes",
         {trackWith(9, {0, 2, 3, 4, 6, 8})}, {}, 9, {QStringLiteral("Object 1 | 1 to 7 (3 frames) | ") + between}, {}},
        {"a mask past the frames written appears nowhere", {trackWith(6, {5})}, {}, 5, {}, {}},
    };
    for (const Row& r : rows) {
        std::vector<ExportedObject> objects;
        for (size_t k = 0; k < r.tracks.size(); ++k)
            objects.push_back({QStringLiteral("Object %1").arg(k + 1), &r.tracks[k], true});
        const ExportCheck check(objects, 70, r.written, true, r.cuts, r.picture);
        QStringList said;
        // Flattened to one line per stretch, so an object with two stretches gives two lines and
        // the order of both objects and stretches is compared.
        for (const UndisguisedObject& u : check.undisguised())
            for (const UndisguisedFrames& f : u.stretches)
                said << u.name + QStringLiteral(" | ") + f.frames() + QStringLiteral(" | ") + f.why;
        EXPECT_EQ(said.join(u'\n').toStdString(), r.rows.join(u'\n').toStdString()) << r.what;
        std::vector<int32_t> appears;
        for (const AppearingObject& a : check.appearing())
            appears.push_back(a.from);
        EXPECT_EQ(appears, r.appears) << r.what;
        // Rows that leave the note empty do not have its wording compared; `appears` still covers
        // who comes in.
        if (!r.note.isEmpty()) {
            EXPECT_EQ(check.appearingNote().toStdString(), r.note.toStdString()) << r.what;
        }
        // The batch tool's words count the same frames before the first mask, and say none where
        // no stretch ends there.
        int32_t before = 0;
        // A stretch lies before the first mask when the frame after its end is that mask: 0 to 3
        // with the first mask on 4. TrackReview finds the first mask from the track itself, with
        // the same 70 as the check. Only one count is kept, so a row of the table may have at most
        // one such stretch.
        for (const UndisguisedObject& u : check.undisguised())
            for (const UndisguisedFrames& f : u.stretches)
                if (f.last + 1 == TrackReview(r.tracks[size_t(u.object)], 70).firstMasked())
                    before = f.count;
        const QString words = check.report(false);
        if (before == 0) {
            EXPECT_FALSE(words.contains(QStringLiteral("before the first masked frame"))) << r.what;
        } else {
            EXPECT_TRUE(words.contains((before == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(before))
                                       + QStringLiteral(" before the first masked frame")))
                << r.what << ": " << words.toStdString();
        }
    }
}

// Under the list: who comes in later, the first three by name.
TEST(ExportCheck, TheNoteOfObjectsThatAppearLater)
{
    std::vector<MyTargetImage> tracks;
    // The starts are out of order on purpose of the test: the note must follow the order of the
    // list, not that of the frames.
    for (int from : {211, 40, 90, 100, 120})
        tracks.push_back(trackWith(300, {from, from + 1}));
    // Builds the note for the first n tracks, so each call below adds objects to the same list.
    const auto noteOf = [&](size_t n) {
        std::vector<ExportedObject> objects;
        for (size_t k = 0; k < n; ++k)
            objects.push_back({QStringLiteral("Face %1").arg(k + 1), &tracks[k], true});
        return ExportCheck(objects, 70, 300, true).appearingNote().toStdString();
    };
    EXPECT_EQ(noteOf(0), "");
    EXPECT_EQ(noteOf(1), "Face 1 appears from frame 211: its frames before are not counted.");
    // From two objects on, the ending turns from "its frames" to "their frames", and the verb is
    // said only for the first.
    EXPECT_EQ(noteOf(3), "Face 1 appears from frame 211, Face 2 from frame 40 and Face 3 from frame 90: their frames "
                         "before are not counted.");
    // Past three names the rest are only counted, with "object" for one and "objects" for two.
    EXPECT_EQ(noteOf(4), "Face 1 appears from frame 211, Face 2 from frame 40, Face 3 from frame 90 and 1 more object "
                         "later: their frames before are not counted.");
    EXPECT_EQ(noteOf(5), "Face 1 appears from frame 211, Face 2 from frame 40, Face 3 from frame 90 and 2 more objects "
                         "later: their frames before are not counted.");
    // One that enters the picture among them: each said as it comes in.
    const MyTargetImage entering = lostOn(courseOf(300, 10, 30, -50, 5), 9);
    // Face 2 is at x = -50 + 5 * 10 = 0 on frame 10 and was lost on frame 9, so it enters. Its
    // different verb stands between the other two, so "appears" has to be said again for Face 3.
    const ExportCheck mixed({{QStringLiteral("Face 1"), &tracks[0], true}, {QStringLiteral("Face 2"), &entering, true},
                             {QStringLiteral("Face 3"), &tracks[2], true}},
                            70, 300, true, {}, QSize(100, 40));
    EXPECT_EQ(mixed.appearingNote().toStdString(), "Face 1 appears from frame 211, Face 2 enters the picture at frame 10 "
                                                   "and Face 3 appears from frame 90: their frames before are not "
                                                   "counted.");
}


// An object's track x the clip's cuts and picture -> the rows asked about the frames after its
// last mask, and whether its end is said under the list. Frames of another shot are no gap, nor
// those after an object found leaves the picture; frames a run lost it on in its own shot, or
// that it was never searched on after a run stopped, are.
TEST(ExportCheck, WhereAnObjectEnds)
{
    const QString lost = QStringLiteral("the object was lost from frame %1");
    const QString after = QStringLiteral("no mask after its last masked frame");
    const QSize picture(100, 40);
    struct Row {
        const char* what;
        MyTargetImage track;
        std::vector<ShotChange> cuts;
        QSize picture;
        int32_t written;
        QStringList rows;  // "frames | why"
        // Compared for each row, so an empty note here means that nothing may be said about the
        // object's end.
        QString note;      // under the list
    };
    const QString ends = QStringLiteral("Object 1 ends at the change of shot at frame %1: its frames after are not counted.");
    const QString leaves = QStringLiteral("Object 1 leaves the picture after frame %1: its frames after are not counted.");
    // On frame 9 the course 45 - 5 * f is at 0 and touches the left edge; 45 + 6 * f is at 99 and
    // its box reaches 109, across the right edge of 100; 60 - 5 * f is at 15, short of the edge.
    // With a gradual change {11, 13} after the last mask, the object's shot ends at 11. When the
    // last mask is on 11, inside the change {10, 13}, the end moves to 13 and frame 12 stays a
    // row.
    const std::vector<Row> rows = {
        {"its shot ends after its last mask", courseOf(20, 0, 9, 40, 0), {{10, 10}}, picture, 20, {}, ends.arg(10)},
        {"frames of its own shot before the cut stay a row", courseOf(20, 0, 9, 40, 0), {{15, 15}}, picture, 20,
         {QStringLiteral("10 to 14 (5 frames) | ") + after}, ends.arg(15)},
        {"lost in its own shot, then a cut", lostOn(courseOf(20, 0, 9, 40, 0), 10), {{15, 15}}, picture, 20,
         {QStringLiteral("10 to 14 (5 frames) | ") + lost.arg(10)}, ends.arg(15)},
        {"lost in its own shot, then several cuts: the later shots are not its frames",
         lostOn(courseOf(40, 0, 9, 40, 0), 10), {{15, 15}, {20, 20}, {30, 30}}, picture, 40,
         {QStringLiteral("10 to 14 (5 frames) | ") + lost.arg(10)}, ends.arg(15)},
        {"lost only in the next shot", lostOn(courseOf(20, 0, 9, 40, 0), 12), {{10, 10}}, picture, 20, {}, ends.arg(10)},
        {"a cut before the last mask excuses nothing", courseOf(20, 0, 9, 40, 0), {{5, 5}}, picture, 20,
         {QStringLiteral("10 to 19 (10 frames) | ") + after}, {}},
        {"a fade after the last mask", courseOf(20, 0, 9, 40, 0), {{11, 13}}, picture, 20,
         {QStringLiteral("frame 10 | ") + after}, ends.arg(11)},
        {"the last mask inside a fade: the new shot counts from where it is whole", courseOf(20, 0, 11, 40, 0),
         {{10, 13}}, picture, 20, {QStringLiteral("frame 12 | ") + after}, ends.arg(13)},
        {"the cut past the frames written", courseOf(20, 0, 9, 40, 0), {{15, 15}}, picture, 12,
         {QStringLiteral("10 to 11 (2 frames) | ") + after}, {}},
        {"found, moving out at the left edge", courseOf(20, 0, 9, 45, -5), {}, picture, 20, {}, leaves.arg(9)},
        {"found, moving out across the right edge", courseOf(20, 0, 9, 45, 6), {}, picture, 20, {}, leaves.arg(9)},
        {"found, at the edge but standing still", courseOf(20, 0, 9, 0, 0), {}, picture, 20,
         {QStringLiteral("10 to 19 (10 frames) | ") + after}, {}},
        {"found, moving out but short of the edge", courseOf(20, 0, 9, 60, -5), {}, picture, 20,
         {QStringLiteral("10 to 19 (10 frames) | ") + after}, {}},
        {"found, lost at the edge in its own shot", lostOn(courseOf(20, 0, 9, 45, -5), 10), {}, picture, 20,
         {QStringLiteral("10 to 19 (10 frames) | ") + lost.arg(10)}, {}},
        {"marked by hand, its run stopped at the edge", courseOf(20, 0, 9, 45, -5, MaskSource::Hand), {}, picture, 20,
         {QStringLiteral("10 to 19 (10 frames) | ") + after}, {}},
        {"the picture's size not known", courseOf(20, 0, 9, 45, -5), {}, QSize(), 20,
         {QStringLiteral("10 to 19 (10 frames) | ") + after}, {}},
        {"leaving on the last frame written: nothing to leave out", courseOf(20, 0, 18, 180, -10), {}, picture, 19, {},
         {}},
        {"leaving before its shot ends: said as leaving", courseOf(20, 0, 9, 45, -5), {{15, 15}}, picture, 20, {},
         leaves.arg(9)},
    };
    for (const Row& r : rows) {
        const ExportCheck check({{QStringLiteral("Object 1"), &r.track, true}}, 70, r.written, true, r.cuts, r.picture);
        QStringList said;
        for (const UndisguisedObject& u : check.undisguised())
            for (const UndisguisedFrames& f : u.stretches)
                said << f.frames() + QStringLiteral(" | ") + f.why;
        EXPECT_EQ(said.join(u'\n').toStdString(), r.rows.join(u'\n').toStdString()) << r.what;
        EXPECT_EQ(check.endingNote().toStdString(), r.note.toStdString()) << r.what;
        // The batch tool's words count the same frames.
        const QString words = check.report(false);
        // The report is empty exactly when no row is expected: an end that is said only under the
        // list adds nothing to the batch tool's words.
        EXPECT_EQ(words.isEmpty(), r.rows.isEmpty()) << r.what;
        if (!check.undisguised().empty()) {
            // These courses are masked without a hole from frame 0, so the last stretch is the one
            // after the last mask. The check above for an empty list has to come before this
            // indexing.
            const int32_t n = check.undisguised()[0].stretches.back().count;
            EXPECT_TRUE(words.contains((n == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(n))
                                       + QStringLiteral(" after the last masked frame")))
                << r.what << ": " << words.toStdString();
        }
    }
}

// Under the list: who ends before the clip does, the first three by name, after who comes in later.
TEST(ExportCheck, TheNoteOfObjectsThatEndSooner)
{
    const std::vector<ShotChange> cuts{{100, 100}};
    // Faces 1, 4 and 5 stop well before the cut at 100, Face 3 on the frame just before it, and
    // all four are said to end at the cut. Face 2 reaches x = 45 - 5 * 9 = 0 on frame 9 and leaves
    // there. Face 3 also starts late, on frame 50, so it is named in both sentences.
    std::vector<MyTargetImage> tracks{courseOf(300, 0, 60, 40, 0), courseOf(300, 0, 9, 45, -5),
                                      courseOf(300, 50, 99, 40, 0), courseOf(300, 0, 40, 40, 0),
                                      courseOf(300, 0, 30, 40, 0)};
    const auto noteOf = [&](size_t n) {
        std::vector<ExportedObject> objects;
        for (size_t k = 0; k < n; ++k)
            objects.push_back({QStringLiteral("Face %1").arg(k + 1), &tracks[k], true});
        // note() joins the two sentences, those who come in later before those who end sooner;
        // either may be missing.
        return ExportCheck(objects, 70, 300, true, cuts, QSize(100, 40)).note().toStdString();
    };
    EXPECT_EQ(noteOf(0), "");
    EXPECT_EQ(noteOf(2), "Face 1 ends at the change of shot at frame 100 and Face 2 leaves the picture after frame 9: "
                         "their frames after are not counted.");
    EXPECT_EQ(noteOf(3), "Face 3 appears from frame 50: its frames before are not counted. Face 1 ends at the change "
                         "of shot at frame 100, Face 2 leaves the picture after frame 9 and Face 3 ends at the change of "
                         "shot at frame 100: their frames after are not counted.");
    // Only the tail is looked for, as the names before it are covered above. One object "ends",
    // two "end".
    EXPECT_NE(noteOf(4).find("and 1 more object ends before the clip does: their frames after are not counted."),
              std::string::npos)
        << noteOf(4);
    // Skips the sentence about Face 3 coming in. If "Face 1 ends" were not in the note, substr
    // would throw std::out_of_range and the test would fail there.
    EXPECT_EQ(noteOf(5).substr(noteOf(5).find("Face 1 ends")),
              "Face 1 ends at the change of shot at frame 100, Face 2 leaves the picture after frame 9, Face 3 ends at "
              "the change of shot at frame 100 and 2 more objects end before the clip does: their frames after are "
              "not counted.");
}
