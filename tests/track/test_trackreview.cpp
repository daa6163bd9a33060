#include "rectgrip.h"
#include "trackobjects.h"
#include "trackreview.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// A track of `n` frames with a mask of 10 x 10 at (x, 0) on the frames given.
MyTargetImage trackWith(int n, std::initializer_list<std::pair<int, double>> masks)
{
    MyTargetImage t;
    resetTrack(t, n);
    for (auto [f, x] : masks) {
        t.FrameX[size_t(f)] = x;
        t.FrameY[size_t(f)] = 0;
        t.FrameW[size_t(f)] = 10;
        t.FrameH[size_t(f)] = 10;
        setFrameOrigin(t, f, MaskSource::Tracked);
    }
    return t;
}

} // namespace

// Each frame's state against an accuracy of 70 %: the margin of 10 points decides weak from
// good, and a frame without a mask is a gap only inside the masked stretch.
TEST(TrackReview, StatesAndWeakFramesAgainstTheAccuracy)
{
    MyTargetImage t = trackWith(10, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 5}, {7, 6}});
    setFrameOrigin(t, 1, MaskSource::Hand);
    setFrameOrigin(t, 2, MaskSource::Tracked, 0.95);
    setFrameOrigin(t, 3, MaskSource::Tracked, 0.75);  // within 10 points of 70
    setFrameOrigin(t, 4, MaskSource::Tracked, 0.80);  // exactly 10 above: good
    setFrameOrigin(t, 6, MaskSource::Filled);
    setFrameOrigin(t, 7, MaskSource::None);           // an older project's mask: tracked, unscored
    setFrameOrigin(t, 8, MaskSource::None, 0.40);     // searched, not found
    const TrackReview r(t, 70);
    const FrameState expected[] = {FrameState::Unmasked, FrameState::Hand, FrameState::Good, FrameState::Weak,
                                   FrameState::Good,     FrameState::Gap,  FrameState::Filled, FrameState::Good,
                                   FrameState::Lost,     FrameState::Unmasked};
    for (int f = 0; f < 10; ++f)
        EXPECT_EQ(r.state(f), expected[f]) << f;
    EXPECT_EQ(r.firstMasked(), 1);
    EXPECT_EQ(r.lastMasked(), 7);
    // The run lost the object on frame 8: it and every frame after it would go out bare.
    EXPECT_EQ(r.gaps(), (std::vector<int32_t>{5, 8, 9}));

    EXPECT_EQ(r.nextWeak(0, 1), 3);
    EXPECT_EQ(r.nextWeak(3, 1), 5);
    EXPECT_EQ(r.nextWeak(5, 1), 8);
    EXPECT_EQ(r.nextWeak(8, 1), std::nullopt);
    EXPECT_EQ(r.nextWeak(9, -1), 8);
    EXPECT_EQ(r.nextWeak(3, -1), std::nullopt);
    // The worst frame of a group speaks for it.
    EXPECT_EQ(r.worst(0, 3), FrameState::Hand);
    EXPECT_EQ(r.worst(4, 8), FrameState::Gap);
    EXPECT_EQ(r.worst(0, 10), FrameState::Lost);
    // A mask scored below the accuracy (a frame tracked before the accuracy was raised) is lost.
    EXPECT_EQ(TrackReview(t, 96).state(2), FrameState::Lost);
}

TEST(TrackReview, FillGapsMovesTheRectangleLinearlyAndOnlyOverShortGaps)
{
    MyTargetImage t = trackWith(12, {{0, 0}, {4, 40}, {11, 110}});
    t.FrameW[4] = 20; // the size moves too
    EXPECT_EQ(fillGaps(t, 3), 3);
    EXPECT_EQ(t.FrameX[1], 10.0);
    EXPECT_EQ(t.FrameX[2], 20.0);
    EXPECT_EQ(t.FrameX[3], 30.0);
    EXPECT_EQ(t.FrameW[1], 12.0); // 12.5 and 17.5, rounded to even
    EXPECT_EQ(t.FrameW[3], 18.0);
    EXPECT_EQ(t.FrameW[2], 15.0);
    EXPECT_EQ(frameSource(t, 2), MaskSource::Filled);
    EXPECT_EQ(frameScore(t, 2), std::nullopt);
    EXPECT_FALSE(hasMask(t, 5)); // a gap of 6 is longer than 3
    EXPECT_EQ(fillGaps(t, 6), 6);
    EXPECT_EQ(t.FrameX[7], 70.0);
    EXPECT_EQ(fillGaps(t, 6), 0);
    // Nothing is filled before the first mask or after the last.
    MyTargetImage edges = trackWith(6, {{2, 20}});
    EXPECT_EQ(fillGaps(edges, 10), 0);
}

// The warning names the one gap itself, or counts several and names the first.
TEST(TrackReview, GapWarningNamesTheFirstGap)
{
    EXPECT_EQ(gapWarning(TrackReview(trackWith(6, {{0, 0}, {1, 1}, {5, 5}}), 70)),
              QStringLiteral("3 frames between the first and the last masked frame have no mask; the first is frame 2."));
    EXPECT_EQ(gapWarning(TrackReview(trackWith(6, {{1, 0}, {2, 1}, {4, 5}}), 70)),
              QStringLiteral("1 frame between the first and the last masked frame has no mask: frame 3. 1 frame after "
                             "the last masked frame has no mask, from frame 5 on."));
    // After a run that stopped, nothing hides the object either; frames before the first mask
    // are not asked about.
    EXPECT_EQ(gapWarning(TrackReview(trackWith(6, {{1, 0}, {2, 1}}), 70)),
              QStringLiteral("3 frames after the last masked frame have no mask, from frame 3 on."));
    EXPECT_EQ(gapWarning(TrackReview(trackWith(6, {{1, 0}, {2, 1}}), 70), 3), QString());
    EXPECT_EQ(gapWarning(TrackReview(trackWith(6, {{4, 0}, {5, 1}}), 70)), QString());
}

// A run that lost the object leaves the rest of the clip bare: counted as gaps and named by the
// frame it was lost on, after the last mask (a run forward) or before the first (backward).
// Frames outside the masks where no run failed are not asked about.
TEST(TrackReview, FramesAfterALostRunAreGaps)
{
    // Forward: tracked to 205 of 280, lost on 206.
    MyTargetImage forward = trackWith(280, {});
    for (int f = 10; f < 206; ++f) {
        forward.FrameX[size_t(f)] = f;
        forward.FrameY[size_t(f)] = forward.FrameW[size_t(f)] = forward.FrameH[size_t(f)] = 10;
        setFrameOrigin(forward, f, MaskSource::Tracked, 0.9);
    }
    setFrameOrigin(forward, 206, MaskSource::None, 0.41);
    const TrackReview r(forward, 70);
    EXPECT_EQ(r.state(206), FrameState::Lost);
    EXPECT_EQ(r.lostAfter(), 206);
    EXPECT_EQ(r.lostBefore(), std::nullopt);
    std::vector<int32_t> bare;
    for (int f = 206; f < 280; ++f)
        bare.push_back(f);
    EXPECT_EQ(r.gaps(), bare); // frames 0 to 9 were never searched
    EXPECT_EQ(gapWarning(r), QStringLiteral("74 frames after the last masked frame have no mask: the object was "
                                            "lost from frame 206."));
    // An export that leaves the last frame out (AVI) writes one of them fewer.
    EXPECT_EQ(gapWarning(r, 279), QStringLiteral("73 frames after the last masked frame have no mask: the object was "
                                                 "lost from frame 206."));
    // At an accuracy the failed search reaches, the frame is not lost, but the frames after the
    // last mask are still bare.
    EXPECT_EQ(gapWarning(TrackReview(forward, 40)),
              QStringLiteral("74 frames after the last masked frame have no mask, from frame 206 on."));

    // Backward from 5, lost on 2, and a gap inside: each said, in the clip's order.
    MyTargetImage both = trackWith(12, {{3, 0}, {4, 1}, {5, 2}, {7, 3}, {10, 4}});
    setFrameOrigin(both, 2, MaskSource::None, 0.2);
    setFrameOrigin(both, 11, MaskSource::None, 0.3);
    const TrackReview b(both, 70);
    EXPECT_EQ(b.gaps(), (std::vector<int32_t>{0, 1, 2, 6, 8, 9, 11}));
    EXPECT_EQ(gapWarning(b), QStringLiteral("3 frames before the first masked frame have no mask: the object was lost "
                                            "from frame 2. 3 frames between the first and the last masked frame have "
                                            "no mask; the first is frame 6. 1 frame after the last masked frame has no "
                                            "mask: the object was lost from frame 11."));
    // No mask at all: nothing is counted as lost from a mask.
    MyTargetImage none = trackWith(4, {});
    setFrameOrigin(none, 1, MaskSource::None, 0.2);
    EXPECT_TRUE(TrackReview(none, 70).gaps().empty());
}

// A mask of negative width or height disguises nothing: counted over every object, the first named.
TEST(TrackReview, NegativeMasksAreNamed)
{
    std::vector<TrackObject> objects(2);
    objects[0].name = QStringLiteral("Object 1");
    objects[0].track = trackWith(6, {{0, 0}, {1, 1}});
    objects[1].name = QStringLiteral("Plate");
    objects[1].track = trackWith(6, {{2, 0}, {4, 1}, {5, 2}});
    EXPECT_EQ(negativeMasks(objects), QString());
    objects[1].track.FrameH[4] = -3;
    EXPECT_EQ(negativeMasks(objects), QStringLiteral("1 mask has a negative width or height: frame 4 of Plate."));
    objects[1].track.FrameW[5] = -1;
    objects[0].track.FrameW[3] = -8; // no mask there: nothing to say
    EXPECT_EQ(negativeMasks(objects), QStringLiteral("2 masks have a negative width or height; the first is frame 4 of Plate."));
    objects[0].track.FrameW[1] = -0.5;
    EXPECT_EQ(negativeMasks(objects), QStringLiteral("3 masks have a negative width or height; the first is frame 1 of Object 1."));
}

// Steps name the object they changed; the objects' tracks are put in hand by the caller, and
// a removed object's steps are forgotten.
TEST(TrackHistory, StepsKeepTheirObject)
{
    MyTargetImage a = trackWith(3, {});
    MyTargetImage b = trackWith(3, {});
    TrackHistory h;
    h.begin(a, 0);
    a.FrameX[0] = 1;
    h.commit(a);
    h.begin(b, 7);
    b.FrameX[1] = 2;
    h.commit(b);
    EXPECT_EQ(h.undoObject(), 7);
    ASSERT_TRUE(h.undo(b));
    EXPECT_EQ(b.FrameX[1], kNoMask);
    EXPECT_EQ(h.undoObject(), 0);
    EXPECT_EQ(h.redoObject(), 7);
    h.forget(7);
    EXPECT_FALSE(h.canRedo());
    EXPECT_EQ(h.undoObject(), 0);
    ASSERT_TRUE(h.undo(a));
    EXPECT_EQ(a.FrameX[0], kNoMask);
    EXPECT_EQ(h.undoObject(), std::nullopt);
}

TEST(TrackHistory, UndoAndRedoWholeStepsAndDropStepsThatChangeNothing)
{
    MyTargetImage t = trackWith(5, {{0, 1}});
    TrackHistory h(2);
    EXPECT_FALSE(h.canUndo());
    h.begin(t);
    h.commit(t); // nothing changed: no step
    EXPECT_FALSE(h.canUndo());

    h.begin(t);
    t.FrameX[1] = 2;
    t.FrameX[2] = 3; // one step, two frames
    setFrameOrigin(t, 2, MaskSource::Tracked, 0.9);
    h.commit(t);
    h.begin(t);
    t.FrameX[0] = kNoMask;
    h.commit(t);
    ASSERT_TRUE(h.undo(t));
    EXPECT_EQ(t.FrameX[0], 1.0);
    ASSERT_TRUE(h.undo(t));
    EXPECT_EQ(t.FrameX[1], kNoMask);
    EXPECT_EQ(t.FrameX[2], kNoMask);
    EXPECT_EQ(frameScore(t, 2), std::nullopt);
    EXPECT_FALSE(h.undo(t));
    ASSERT_TRUE(h.redo(t));
    EXPECT_EQ(t.FrameX[2], 3.0);
    EXPECT_EQ(frameScore(t, 2), 0.9);
    // A new step ends the redo chain; the oldest step goes beyond the limit.
    h.begin(t);
    t.FrameX[3] = 4;
    h.commit(t);
    EXPECT_FALSE(h.canRedo());
    h.begin(t);
    t.FrameX[4] = 5;
    h.commit(t);
    EXPECT_TRUE(h.undo(t));
    EXPECT_TRUE(h.undo(t));
    EXPECT_FALSE(h.undo(t));
    EXPECT_EQ(t.FrameX[3], kNoMask);
    EXPECT_EQ(t.FrameX[2], 3.0);
}

TEST(RectGrip, EdgesCornersInsideAndOutside)
{
    const QRect r(10, 20, 30, 24); // x 10..39, y 20..43
    struct Case {
        QPoint p;
        RectGrip grip;
    };
    const Case cases[] = {
        {{25, 30}, RectGrip::Move},       {{10, 30}, RectGrip::Left},        {{7, 30}, RectGrip::Left},
        {{39, 30}, RectGrip::Right},      {{42, 30}, RectGrip::Right},       {{25, 20}, RectGrip::Top},
        {{25, 43}, RectGrip::Bottom},     {{10, 20}, RectGrip::TopLeft},     {{39, 21}, RectGrip::TopRight},
        {{11, 43}, RectGrip::BottomLeft}, {{41, 45}, RectGrip::BottomRight}, {{6, 30}, RectGrip::None},
        {{25, 47}, RectGrip::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gripAt(r, c.p, 3), c.grip) << c.p.x() << "," << c.p.y();
    // A tiny rectangle keeps its inside for moving.
    EXPECT_EQ(gripAt(QRect(0, 0, 3, 3), QPoint(1, 1), 4), RectGrip::Move);
    EXPECT_EQ(gripAt(QRect(), QPoint(0, 0), 4), RectGrip::None);
}

TEST(RectGrip, DraggingMovesOrResizesWithinLimits)
{
    const QRect r(10, 20, 30, 24);
    const QSize frame(160, 120);
    EXPECT_EQ(draggedRect(r, RectGrip::Move, {5, -3}, frame), QRect(15, 17, 30, 24));
    EXPECT_EQ(draggedRect(r, RectGrip::Right, {6, 9}, frame), QRect(10, 20, 36, 24));
    EXPECT_EQ(draggedRect(r, RectGrip::TopLeft, {-4, 2}, frame), QRect(6, 22, 34, 22));
    EXPECT_EQ(draggedRect(r, RectGrip::BottomRight, {-5, 6}, frame), QRect(10, 20, 25, 30));
    // An edge cannot cross the other: 2 pixels stay.
    EXPECT_EQ(draggedRect(r, RectGrip::Left, {100, 0}, frame), QRect(38, 20, 2, 24));
    EXPECT_EQ(draggedRect(r, RectGrip::Bottom, {0, -100}, frame), QRect(10, 20, 30, 2));
    // Moved off the frame, one pixel column or row stays on it; a rectangle left of the frame
    // (an object leaving it) still resizes.
    EXPECT_EQ(draggedRect(r, RectGrip::Move, {-500, 500}, frame), QRect(-29, 119, 30, 24));
    EXPECT_EQ(draggedRect(QRect(-10, 10, 20, 20), RectGrip::Left, {-5, 0}, frame), QRect(-15, 10, 25, 20));
    EXPECT_EQ(draggedRect(QRect(-10, 10, 20, 20), RectGrip::TopRight, {50, -30}, frame), QRect(-10, -20, 70, 50));
}

// The digest that tells a changed track: equal for equal lists, changed by a rectangle, a name
// or an object more.
TEST(TrackObjects, DigestChangesWithRectanglesNamesAndObjects)
{
    std::vector<TrackObject> objects(1);
    objects[0].name = QStringLiteral("Object 1");
    objects[0].track = trackWith(4, {{1, 5}});
    const QByteArray saved = tracksDigest(objects);
    EXPECT_EQ(tracksDigest(objects), saved);
    objects[0].track.FrameH[1] = 11;
    EXPECT_NE(tracksDigest(objects), saved);
    objects[0].track.FrameH[1] = 10;
    EXPECT_EQ(tracksDigest(objects), saved);
    objects[0].name = QStringLiteral("Face");
    EXPECT_NE(tracksDigest(objects), saved);
    objects[0].name = QStringLiteral("Object 1");
    objects.push_back(objects[0]);
    EXPECT_NE(tracksDigest(objects), saved);
}

// A change made while a long step is open (a mask cleared during a search run) is a step of its
// own: undoing it leaves what the long step did before and after it.
TEST(TrackHistory, AChangeInsideAnOpenStepIsUndoneAlone)
{
    MyTargetImage t = trackWith(6, {});
    TrackHistory h;
    h.begin(t, 0, QStringLiteral("Search Run"));
    t.FrameX[0] = 1;
    t.FrameX[1] = 2;
    h.begin(t, 0, QStringLiteral("Clear Frame Mask")); // on frame 0 meanwhile
    t.FrameX[0] = kNoMask;
    h.commit(t);
    t.FrameX[2] = 3; // the run goes on
    h.commit(t);

    // Each part keeps the name of the command that made it.
    EXPECT_EQ(h.undoName(), QStringLiteral("Search Run"));
    ASSERT_TRUE(h.undo(t)); // the run's frames after the clear
    EXPECT_EQ(t.FrameX[2], kNoMask);
    EXPECT_EQ(t.FrameX[0], kNoMask);
    EXPECT_EQ(t.FrameX[1], 2.0);
    EXPECT_EQ(h.undoName(), QStringLiteral("Clear Frame Mask"));
    EXPECT_EQ(h.redoName(), QStringLiteral("Search Run"));
    ASSERT_TRUE(h.undo(t)); // the clear alone
    EXPECT_EQ(t.FrameX[0], 1.0);
    EXPECT_EQ(t.FrameX[1], 2.0);
    EXPECT_EQ(h.undoName(), QStringLiteral("Search Run"));
    ASSERT_TRUE(h.undo(t)); // the run's frames before it
    EXPECT_EQ(t.FrameX[0], kNoMask);
    EXPECT_EQ(t.FrameX[1], kNoMask);
    EXPECT_FALSE(h.canUndo());
    EXPECT_EQ(h.undoName(), QString());
    EXPECT_EQ(h.redoName(), QStringLiteral("Search Run"));
}

// A frame the detector placed has its own state, not weak, ranked between a tracked frame and
// one set by hand when a strip's pixel holds several frames.
TEST(TrackReview, FoundFramesHaveTheirOwnState)
{
    MyTargetImage t = trackWith(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
    setFrameOrigin(t, 1, MaskSource::Found);
    setFrameOrigin(t, 2, MaskSource::Hand);
    const TrackReview r(t, 70);
    EXPECT_EQ(r.state(1), FrameState::Found);
    EXPECT_FALSE(r.weak(1));
    EXPECT_EQ(r.worst(0, 2), FrameState::Found);
    EXPECT_EQ(r.worst(1, 3), FrameState::Hand);
}

// A mask carried from where it was set across a change of shot is weak, never good, and the
// next weak frame stops on it; a frame whose source is in its own shot is not, nor is one with
// a source on each side when either lies in its shot.
TEST(TrackReview, AMaskCarriedAcrossAShotChangeIsWeak)
{
    // Set by hand on 2, tracked forward to 9 over a cut at 6 and a fade from 11 to 13; set by
    // hand again on 15 and tracked back to 10; filled over 17 to 18 from 16 to 19 (by hand).
    MyTargetImage t = trackWith(22, {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0},
                                     {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}});
    for (int f : {2, 15, 16, 19})
        setFrameOrigin(t, f, MaskSource::Hand);
    for (int f = 3; f < 15; ++f)
        setFrameOrigin(t, f, MaskSource::Tracked, 0.95);
    setFrameOrigin(t, 17, MaskSource::Filled);
    setFrameOrigin(t, 18, MaskSource::Filled);
    const std::vector<ShotChange> cuts{{6, 6}, {11, 13}, {18, 18}};
    const TrackReview r(t, 70, cuts);
    const TrackReview blind(t, 70);
    for (int f = 0; f < 22; ++f) {
        // 6-9: carried over the cut from 2 (while 15 is across the fade); 10: tracked back from
        // 15 over the fade; 11-12: inside the fade, of neither shot; 17: filled from 16, in its
        // shot; 18: filled, but the new shot begins there and its nearer source, 19, is set by hand
        // in it.
        const bool across = (f >= 6 && f <= 12);
        EXPECT_EQ(r.carriedAcrossCut(f), across) << f;
        if (across) {
            EXPECT_EQ(r.state(f), FrameState::Weak) << f;
        }
        EXPECT_FALSE(blind.carriedAcrossCut(f)) << f;
    }
    EXPECT_EQ(r.state(5), FrameState::Good);
    EXPECT_EQ(r.state(17), FrameState::Filled);
    EXPECT_EQ(r.nextWeak(2, 1), std::optional<int32_t>(6));
    EXPECT_EQ(r.nextWeak(15, -1), std::optional<int32_t>(12));
    EXPECT_EQ(blind.nextWeak(2, 1), std::nullopt);
}
