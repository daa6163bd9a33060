#include "fakedialogs.h"
#include "readback.h"
#include "writequestions.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

MyTargetImage trackMasked(int frames, std::initializer_list<int> masked)
{
    MyTargetImage t;
    resetTrack(t, frames);
    for (int f : masked) {
        t.FrameX[size_t(f)] = 2;
        t.FrameY[size_t(f)] = 2;
        t.FrameW[size_t(f)] = 8;
        t.FrameH[size_t(f)] = 8;
    }
    return t;
}

WeakDisguise weakOne(int object)
{
    WeakDisguise w;
    w.object = object;
    w.name = QStringLiteral("Face %1").arg(object + 1);
    w.effect = 1;
    w.given = 3;
    w.safe = 12;
    w.side = 96;
    return w;
}

} // namespace

// The questions before writing, answer by answer: what is asked, and what the user decided.
TEST(WriteQuestions, EachAnswerDecides)
{
    const MyTargetImage gap = trackMasked(6, {0, 1, 3, 4, 5}); // frame 2 inside the track unmasked
    const MyTargetImage whole = trackMasked(6, {0, 1, 2, 3, 4, 5});
    const MyTargetImage none = trackMasked(6, {});
    struct Row {
        const char* name;
        const MyTargetImage* track;
        std::vector<WeakDisguise> weak;
        std::deque<int> choices;
        bool confirm;
        WriteDecision::Then then;
        int questions;
        size_t madeSafe;
        bool answered; // the report is told the user wrote frames undisguised
    };
    const Row rows[] = {
        {"nothing to ask", &whole, {}, {}, true, WriteDecision::Then::Write, 0, 0, false},
        {"a gap, written anyway", &gap, {}, {1}, true, WriteDecision::Then::Write, 1, 0, true},
        {"a gap, go to it", &gap, {}, {0}, true, WriteDecision::Then::GoTo, 1, 0, false},
        {"a gap, cancelled", &gap, {}, {2}, true, WriteDecision::Then::Cancel, 1, 0, false},
        {"a gap, the box closed", &gap, {}, {-1}, true, WriteDecision::Then::Cancel, 1, 0, false},
        {"nothing masked, refused", &none, {}, {}, false, WriteDecision::Then::Cancel, 1, 0, false},
        {"nothing masked, written", &none, {}, {}, true, WriteDecision::Then::Write, 1, 0, false},
        {"weak, made safe", &whole, {weakOne(0), weakOne(1)}, {0, 1}, true, WriteDecision::Then::Write, 2, 1, false},
        {"weak, kept", &whole, {weakOne(0)}, {1}, true, WriteDecision::Then::Write, 1, 0, false},
        {"weak, cancelled", &whole, {weakOne(0)}, {2}, true, WriteDecision::Then::Cancel, 1, 0, false},
        {"a gap written, then weak made safe", &gap, {weakOne(0)}, {1, 0}, true, WriteDecision::Then::Write, 2, 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeDialogs dialogs;
        dialogs.choices = r.choices;
        dialogs.confirmAnswers = {r.confirm};
        const ExportCheck check({{QStringLiteral("Face 1"), r.track, true}}, 70, 6, false);
        const WriteDecision d = askBeforeWriting(dialogs, nullptr, check, r.weak);
        EXPECT_EQ(d.then, r.then);
        EXPECT_EQ(dialogs.questions.size(), r.questions);
        EXPECT_EQ(d.madeSafe.size(), r.madeSafe);
        EXPECT_EQ(!d.undisguisedAnswer.isEmpty(), r.answered);
        if (r.then == WriteDecision::Then::GoTo) {
            EXPECT_EQ(d.object, 0);
            EXPECT_EQ(d.frame, 2);
        }
    }
}

// A pixellation in cells of 1 pixel or a blur of 0 would write the object as it is: the question
// offers the safe value or Cancel, never to keep it.
TEST(WriteQuestions, ADisguiseThatChangesNothingCannotBeKept)
{
    const MyTargetImage whole = trackMasked(6, {0, 1, 2, 3, 4, 5});
    const ExportCheck check({{QStringLiteral("Face 1"), &whole, true}}, 70, 6, false);
    WeakDisguise cells = weakOne(0);
    cells.given = 1;
    WeakDisguise blur = weakOne(0);
    blur.effect = 2;
    blur.given = 0;
    for (const WeakDisguise& w : {cells, blur}) {
        for (int answer : {0, 1, -1}) {
            FakeDialogs dialogs;
            dialogs.choices = {answer};
            const WriteDecision d = askBeforeWriting(dialogs, nullptr, check, {w});
            ASSERT_EQ(dialogs.buttons.size(), 1);
            EXPECT_EQ(dialogs.buttons[0], (QStringList{QStringLiteral("Use 12"), QStringLiteral("Cancel")}));
            EXPECT_EQ(d.then, answer == 0 ? WriteDecision::Then::Write : WriteDecision::Then::Cancel) << answer;
            EXPECT_EQ(d.madeSafe.size(), answer == 0 ? 1u : 0u);
        }
    }
}

// After the read-back: every failure said (the first dozen, then how many more), and the first
// failing frame offered.
TEST(WriteQuestions, TheReadBackFailuresAreSaidWithGoToFrame)
{
    ReadBackResult checked;
    for (int f = 0; f < 15; ++f)
        checked.failures.push_back({ReadBackFailure::Kind::Undisguised, 20 + f, 0,
                                    QStringLiteral("Frame %1: Face 1 is not disguised in the written file").arg(20 + f)});
    FakeDialogs dialogs;
    dialogs.choices = {0};
    EXPECT_EQ(askAfterReadBack(dialogs, nullptr, checked, {QStringLiteral("a note")}), 20);
    ASSERT_EQ(dialogs.questions.size(), 1);
    EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("Frame 31: Face 1 is not disguised")));
    EXPECT_FALSE(dialogs.questions[0].contains(QStringLiteral("Frame 32:")));
    EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("... and 3 more.")));
    EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("a note")));
    dialogs.choices = {1};
    EXPECT_EQ(askAfterReadBack(dialogs, nullptr, checked, {}), std::nullopt);

    // A file that cannot be read back is said, with nothing to go to.
    ReadBackResult unread;
    unread.end = ReadBackResult::End::NotRead;
    unread.error = QStringLiteral("it holds no pictures");
    EXPECT_EQ(askAfterReadBack(dialogs, nullptr, unread, {}), std::nullopt);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("could not be read back: it holds no pictures")));
}

// After the read-back, the face check's runs: alone they are asked about with Go to frame and
// Keep; under a failed read-back they are listed with its
// faults; a file that could not be searched is said, with nothing to go to.
TEST(WriteQuestions, TheFacesLeftBareAreSaidAfterTheReadBack)
{
    FaceCheckResult bare;
    bare.runs = {{4, 9, {}}, {20, 20, {}}};
    WrittenChecks faces{ReadBackResult{}, bare};
    const QString said = QStringLiteral("The file was written. Look at these frames before you publish it:\n"
                                        "Frames 4 to 9 may still show a face.\nFrame 20 may still show a face.\na note");
    ReadBackResult failed;
    failed.failures.push_back({ReadBackFailure::Kind::Undisguised, 7, 1, QStringLiteral("Frame 7: Face 2 is not disguised in the written file")});
    FaceCheckResult unsearched;
    unsearched.end = FaceCheckResult::End::NotRead;
    unsearched.error = QStringLiteral("no detector");
    const struct {
        const char* name;
        WrittenChecks checked;
        int answer;
        std::optional<int> frame, object;
        const char* asked;   // contained in the question, "" when a message is said instead
        const char* message; // contained in the message, "" when none
    } cases[] = {
        {"faces, Go to frame", faces, 0, 4, -1, "Frames 4 to 9 may still show a face.", ""},
        {"faces, Keep", faces, 1, std::nullopt, std::nullopt, "Frame 20 may still show a face.", ""},
        {"read-back failed, faces too", {failed, bare}, 0, 7, 1, "Frame 7: Face 2 is not disguised", ""},
        {"not searched", {ReadBackResult{}, unsearched}, 0, std::nullopt, std::nullopt, "",
         "could not be searched for faces: no detector"},
    };
    for (const auto& c : cases) {
        FakeDialogs dialogs;
        dialogs.choices = {c.answer};
        const std::optional<WrittenChecks::Place> place = askAfterChecks(dialogs, nullptr, c.checked, {QStringLiteral("a note")});
        EXPECT_EQ(place ? std::optional<int>(place->frame) : std::nullopt, c.frame) << c.name;
        EXPECT_EQ(place ? std::optional<int>(place->object) : std::nullopt, c.object) << c.name;
        if (*c.asked) {
            ASSERT_EQ(dialogs.questions.size(), 1) << c.name;
            EXPECT_TRUE(dialogs.questions[0].contains(QString::fromLatin1(c.asked))) << c.name;
            EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("a note"))) << c.name;
        } else {
            EXPECT_TRUE(dialogs.questions.isEmpty()) << c.name;
            ASSERT_EQ(dialogs.messages.size(), 1) << c.name;
            EXPECT_TRUE(dialogs.messages[0].contains(QString::fromLatin1(c.message))) << c.name;
        }
    }
    EXPECT_EQ(faces.lines(), QStringList({QStringLiteral("Frames 4 to 9 may still show a face."),
                                          QStringLiteral("Frame 20 may still show a face.")}));
    EXPECT_EQ(WrittenChecks({failed, bare}).lines(2).last(), QStringLiteral("... and 1 more."));
    // Only the faces case says the whole text as it stands.
    FakeDialogs dialogs;
    dialogs.choices = {1};
    askAfterChecks(dialogs, nullptr, faces, {QStringLiteral("a note")});
    EXPECT_EQ(dialogs.questions.value(0), said);
}
