/*
 * Drives a MaskSelection with scripted gestures and checks what each one yields: the bands to draw
 * or remove, the thing chosen, and the mode left at the end. A row of kCases holds input and
 * expectation pairs, feed turns an input into one call, and the table test compares the returned
 * Step with the expectation. The steps of a row share one MaskSelection, so their order matters: a
 * release means something only after the arming and the press before it. A separate test covers a
 * picture replaced in the middle of a drag.
 */
#include "maskselection.h"

#include <gtest/gtest.h>

// The table below leaves out what a row does not expect.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

using namespace nimbrel;
using Chosen = MaskSelection::Step::Chosen;

namespace {

const QSize kClone(10, 6);
const QSize kFrame(160, 120);
// Covers columns 40 to 59 and rows 30 to 49, so a press at x = 59 is on its last column.
const QRect kMask(40, 30, 20, 20);

// One gesture input: arm the mask ("mask+", "mask-"), arm the clone ("clone"), press, move or
// release at (x, y) with `grip` under the pointer, or cancel.
struct Input {
    std::string what;
    int x = 0, y = 0;
    // Read for a press alone. It is not worked out from the point, so a row that presses on the
    // mask must name the grip itself.
    RectGrip grip = RectGrip::None;
};

struct Expect {
    // Compared in order, the band to remove before the one to draw. A drag from (10, 12) that goes
    // from (30, 40) to (35, 44) lists {10, 12, 30, 40}, then {10, 12, 35, 44}.
    std::vector<Band> bands;
    Chosen chosen = Chosen::Nothing;
    QPoint from, to;
    // Compared for EditMoved, and for EditEnded when `changed` is set; elsewhere a value here has
    // no effect.
    QRect rect;
    bool changed = false;
};

struct Case {
    const char* name;
    std::vector<std::pair<Input, Expect>> steps;
    MaskSelection::Mode end;
};

// The strings in `what` must match the table's spelling exactly.
MaskSelection::Step feed(MaskSelection& s, const Input& in)
{
    const QPoint p(in.x, in.y);
    if (in.what == "mask+")
        return s.armMask(true, kClone);
    if (in.what == "mask-")
        return s.armMask(false, kClone);
    // Takes no point, so no band is expected until the first move. With kClone, a move to (50, 40)
    // then gives left 50 - 10 = 40 and top 40 - 6 = 34.
    if (in.what == "clone")
        return s.armClone();
    if (in.what == "press")
        return s.press(p, in.grip, kMask, kFrame);
    if (in.what == "move")
        return s.move(p, kClone);
    if (in.what == "release")
        return s.release(p, kClone);
    if (in.what == "cancel")
        return s.cancel(kClone);
    // FAIL() would not compile here, as it returns without a value. This marks the test failed and
    // lets it run on with an empty Step.
    ADD_FAILURE() << "no input " << in.what;
    return {};
}

// An empty {} expects no bands and Chosen::Nothing, and both are checked. Edits are reckoned from
// the press: 45 to 400 moves the mask's left edge from 40 to 395, which is held at 159, the last
// column of kFrame.
const Case kCases[] = {
    {"a mask dragged out is chosen by its corners, its band drawn, moved and removed",
     {{{"mask+"}, {}},
      {{"press", 10, 12}, {}},
      {{"move", 30, 40}, {{{10, 12, 30, 40}}}},
      {{"move", 35, 44}, {{{10, 12, 30, 40}, {10, 12, 35, 44}}}},
      {{"release", 36, 45}, {{{10, 12, 35, 44}}, Chosen::Mask, {10, 12}, {36, 45}}}},
     MaskSelection::Mode::Idle},
    {"a mask dragged up and left keeps its corners as pressed and released",
     {{{"mask+"}, {}}, {{"press", 50, 50}, {}}, {{"release", 20, 25}, {{}, Chosen::Mask, {50, 50}, {20, 25}}}},
     MaskSelection::Mode::Idle},
    {"without Set Mask Area a press off the mask does nothing",
     {{{"press", 5, 5}, {}}, {{"move", 9, 9}, {}}, {{"release", 9, 9}, {}}},
     MaskSelection::Mode::Idle},
    {"Set Mask Area pressed out before a press leaves nothing armed",
     {{{"mask+"}, {}}, {{"mask-"}, {}}, {{"press", 5, 5}, {}}, {{"release", 9, 9}, {}}},
     MaskSelection::Mode::Idle},
    {"the clone area follows the pointer by its bottom-right corner and is chosen where released",
     {{{"clone"}, {}},
      {{"move", 50, 40}, {{{40, 34, 50, 40}}}},
      {{"move", 60, 45}, {{{40, 34, 50, 40}, {50, 39, 60, 45}}}},
      {{"press", 60, 45}, {}},
      {{"release", 61, 46}, {{{50, 39, 60, 45}}, Chosen::CloneArea, {}, {61, 46}}}},
     MaskSelection::Mode::Idle},
    {"arming the mask ends a clone placement and removes its band",
     {{{"clone"}, {}}, {{"move", 50, 40}, {{{40, 34, 50, 40}}}}, {{"mask+"}, {{{40, 34, 50, 40}}}}},
     MaskSelection::Mode::MaskArmed},
    {"arming the clone ends a mask drag and removes its band",
     {{{"mask+"}, {}}, {{"press", 10, 10}, {}}, {{"move", 20, 20}, {{{10, 10, 20, 20}}}}, {{"clone"}, {{{10, 10, 20, 20}}}},
      {{"release", 20, 20}, {{}, Chosen::CloneArea, {}, {20, 20}}}},
     MaskSelection::Mode::Idle},
    {"a press during a drag starts it again from there, the old band removed",
     {{{"mask+"}, {}}, {{"press", 10, 10}, {}}, {{"move", 20, 20}, {{{10, 10, 20, 20}}}}, {{"press", 30, 30}, {{{10, 10, 20, 20}}}},
      {{"move", 40, 40}, {{{30, 30, 40, 40}}}}},
     MaskSelection::Mode::MaskDrag},
    {"a mask moved by its inside follows the pointer and keeps its size",
     {{{"press", 45, 35, RectGrip::Move}, {{}, Chosen::EditStarted}},
      {{"move", 50, 37}, {{}, Chosen::EditMoved, {}, {}, QRect(45, 32, 20, 20)}},
      {{"release", 55, 40}, {{}, Chosen::EditEnded, {}, {}, QRect(50, 35, 20, 20), true}}},
     MaskSelection::Mode::Idle},
    {"a mask's right edge dragged widens it",
     {{{"press", 59, 40, RectGrip::Right}, {{}, Chosen::EditStarted}},
      {{"release", 69, 44}, {{}, Chosen::EditEnded, {}, {}, QRect(40, 30, 30, 20), true}}},
     MaskSelection::Mode::Idle},
    {"a click on the mask without a move changes nothing",
     {{{"press", 45, 35, RectGrip::Move}, {{}, Chosen::EditStarted}}, {{"move", 45, 35}, {}},
      {{"release", 45, 35}, {{}, Chosen::EditEnded}}},
     MaskSelection::Mode::Idle},
    {"a move back to where the edit began still counts as moved",
     {{{"press", 45, 35, RectGrip::Move}, {{}, Chosen::EditStarted}},
      {{"move", 46, 35}, {{}, Chosen::EditMoved, {}, {}, QRect(41, 30, 20, 20)}},
      {{"release", 45, 35}, {{}, Chosen::EditEnded, {}, {}, kMask, true}}},
     MaskSelection::Mode::Idle},
    {"a mask dragged off the frame keeps a pixel inside it",
     {{{"press", 45, 35, RectGrip::Move}, {{}, Chosen::EditStarted}},
      {{"release", 400, 35}, {{}, Chosen::EditEnded, {}, {}, QRect(159, 30, 20, 20), true}}},
     MaskSelection::Mode::Idle},
    {"cancel removes a clone band and leaves nothing armed",
     {{{"clone"}, {}}, {{"move", 50, 40}, {{{40, 34, 50, 40}}}}, {{"cancel"}, {{{40, 34, 50, 40}}}}, {{"release", 5, 5}, {}}},
     MaskSelection::Mode::Idle},
    {"cancel during a correction leaves it to its release",
     {{{"press", 45, 35, RectGrip::Move}, {{}, Chosen::EditStarted}}, {{"cancel"}, {}},
      {{"release", 47, 35}, {{}, Chosen::EditEnded, {}, {}, QRect(42, 30, 20, 20), true}}},
     MaskSelection::Mode::Idle},
};

TEST(MaskSelection, GesturesAndWhatTheyChoose)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so nothing armed or drawn in one row reaches the next.
        MaskSelection s;
        int n = 0;
        for (const auto& [in, want] : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++) + " " + in.what);
            const MaskSelection::Step got = feed(s, in);
            // Must stop the test on a mismatch, since the loop below indexes got.bands by the
            // expected count. The rows after it are then not run.
            ASSERT_EQ(got.bands.size(), want.bands.size());
            for (size_t k = 0; k < want.bands.size(); ++k)
                EXPECT_TRUE(got.bands[k] == want.bands[k])
                    << "band " << k << " " << got.bands[k].left << "," << got.bands[k].top << "," << got.bands[k].right
                    << "," << got.bands[k].bottom;
            EXPECT_EQ(int(got.chosen), int(want.chosen));
            // A clone area is placed by its release point alone, so `from` is compared for a mask
            // only.
            if (want.chosen == Chosen::Mask || want.chosen == Chosen::CloneArea) {
                EXPECT_EQ(got.to, want.to);
                if (want.chosen == Chosen::Mask) {
                    EXPECT_EQ(got.from, want.from);
                }
            }
            // A click without a move ends the edit with `changed` false, and its rectangle is left
            // unchecked.
            if (want.chosen == Chosen::EditMoved || (want.chosen == Chosen::EditEnded && want.changed)) {
                EXPECT_EQ(got.rect, want.rect);
            }
            if (want.chosen == Chosen::EditEnded) {
                EXPECT_EQ(got.changed, want.changed);
            }
        }
        EXPECT_EQ(int(s.mode()), int(c.end));
    }
}

// A band drawn on a picture that was then replaced is not removed from the new one.
TEST(MaskSelection, ReplacedPictureForgetsTheBand)
{
    MaskSelection s;
    s.armMask(true, kClone);
    s.press({10, 10}, RectGrip::None, {}, kFrame);
    s.move({20, 20}, kClone);
    // Drops the record of the drawn band but not the drag: the next move still starts from (10,
    // 10), yet lists one band instead of two.
    s.forgetBands();
    const MaskSelection::Step step = s.move({25, 25}, kClone);
    ASSERT_EQ(step.bands.size(), 1u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((step.bands[0] == Band{10, 10, 25, 25}));
    // The band drawn after the forgetting is on the new picture, so the release must still list it
    // for removal.
    EXPECT_TRUE(s.release({25, 25}, kClone).bands.size() == 1);
}

} // namespace
