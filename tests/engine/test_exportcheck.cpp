/*
 * Checks what an export says about frames it would write without a disguise. Small tracks are
 * built by hand, with masks and lost frames at chosen places, and handed to ExportCheck together
 * with the number of frames to be written. The first test goes through a table of tracks and
 * compares the findings and the full report text; the second takes one finding and compares its
 * wording in the question, the strict report and the refusals. The texts are compared word for
 * word, so a change of wording has to be made here too.
 */
#include "exportcheck.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// A track of `n` frames with a 10 x 10 mask on each frame of `masked`, and frames searched without
// finding the object (a lost run) on each of `lost`.
MyTargetImage trackWith(int n, std::initializer_list<int> masked, std::initializer_list<int> lost = {})
{
    MyTargetImage t;
    resetTrack(t, n);
    for (int f : masked) {
        t.FrameX[size_t(f)] = 5;
        t.FrameY[size_t(f)] = 5;
        t.FrameW[size_t(f)] = 10;
        t.FrameH[size_t(f)] = 10;
        setFrameOrigin(t, f, MaskSource::Tracked, 0.95);
    }
    // A lost frame gets an origin and a low score but no rectangle. That is what turns the words
    // for the frames after the last mask from "from frame 3 on" into "the object was lost from
    // frame 3".
    for (int f : lost)
        setFrameOrigin(t, f, MaskSource::None, 0.30);
    return t;
}

// One row of the table: the first four fields after the label go into the check, the rest is what
// must come out. tracks and shown run in parallel, so they need the same length.
struct Case {
    const char* what;
    std::vector<MyTargetImage> tracks;
    std::vector<bool> shown;
    // A count, not an index: with 5, frames 0 to 4 are written.
    int32_t written;
    bool named;
    bool nothingMasked;
    // Counted from 0, while the names count from 1: index 1 is "Object 2" in the words.
    std::vector<int> objects; // the objects said, in order
    // One entry for each object said, even if it has two stretches without a mask: masks on 0 and
    // 2 of 5 frames leave out 1, 3 and 4, and the entry is 1.
    std::vector<int32_t> firstFrames;
    QString report;           // what the batch tool says without --strict
};

} // namespace

// Object tracks x the frames an export writes -> what it would leave undisguised, in the words the
// window asks with and the batch tool says.
TEST(ExportCheck, TracksAndClipLengthGiveTheWords)
{
    // Ends a report once, however many objects it speaks of.
    const QString written = QStringLiteral(" They are written undisguised.");
    // The number written decides what counts. With masks on 0 to 2 of 6 frames, writing 6 leaves
    // frames 3, 4 and 5 bare, writing 5 only 3 and 4. With masks on 0 to 3 and 5, writing 5 leaves
    // frame 4 bare, and it is still a gap, because the mask on frame 5 comes after it though it is
    // not written.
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
        // The check is given pointers into the row's own tracks; the row is held by reference, so
        // they stay good for the whole turn of the loop.
        for (size_t k = 0; k < c.tracks.size(); ++k)
            objects.push_back({QStringLiteral("Object %1").arg(k + 1), &c.tracks[k], c.shown[k]});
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
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(check.report(false).toStdString(), c.report.toStdString()) << c.what;
    }
}

// The same finding in the window's question, the batch tool's refusal under --strict, and the
// refusals of an export that would disguise nothing.
TEST(ExportCheck, TheWordsOfEachPlace)
{
    const MyTargetImage t = trackWith(3, {0, 2});
    const ExportCheck check({{QStringLiteral("Plate"), &t, true}}, 70, 3, false);
    // An assertion that ends the test, because the lines below index the first finding.
    ASSERT_EQ(check.undisguised().size(), 1u);
    const QString gap = QStringLiteral("1 frame between the first and the last masked frame has no mask: frame 1.");
    // The question and the strict report share the sentence about the gap and differ only in how
    // they end.
    EXPECT_EQ(ExportCheck::question(check.undisguised()[0]).toStdString(),
              (gap + QStringLiteral(" They would be written undisguised.")).toStdString());
    EXPECT_EQ(check.report(true).toStdString(), (gap + QStringLiteral(" Nothing was written (--strict).")).toStdString());
    EXPECT_EQ(ExportCheck::nothingMaskedQuestion(),
              QStringLiteral("No shown object has a mask: the clip would be written unchanged. Write it anyway?"));
    EXPECT_EQ(ExportCheck::nothingMaskedReport(false),
              QStringLiteral("nothing would be disguised: no shown object has a mask (a hidden object is rendered when "
                             "named with --object); nothing was written"));
    // Only the opening is compared here: with true, the refusal speaks of the objects named
    // instead of those shown.
    EXPECT_TRUE(ExportCheck::nothingMaskedReport(true).startsWith(QStringLiteral("nothing would be disguised: no object named has")));
}
