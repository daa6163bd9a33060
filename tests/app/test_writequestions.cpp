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
        std::deque<UserDialogs::ListAnswer> list; // the answer about the gaps
        std::deque<int> choices;
        bool confirm;
        WriteDecision::Then then;
        int questions;
        size_t madeSafe;
        bool answered; // the report is told the user wrote frames undisguised
    };
    const Row rows[] = {
        {"nothing to ask", &whole, {}, {}, {}, true, WriteDecision::Then::Write, 0, 0, false},
        {"a gap, written anyway", &gap, {}, {{0, -1}}, {}, true, WriteDecision::Then::Write, 1, 0, true},
        {"a gap, go to it", &gap, {}, {{1, -1}}, {}, true, WriteDecision::Then::GoTo, 1, 0, false},
        {"a gap, its row chosen, go to it", &gap, {}, {{1, 0}}, {}, true, WriteDecision::Then::GoTo, 1, 0, false},
        {"a gap, cancelled", &gap, {}, {{2, 0}}, {}, true, WriteDecision::Then::Cancel, 1, 0, false},
        {"a gap, the box closed", &gap, {}, {{-1, -1}}, {}, true, WriteDecision::Then::Cancel, 1, 0, false},
        {"nothing masked, refused", &none, {}, {}, {}, false, WriteDecision::Then::Cancel, 1, 0, false},
        {"nothing masked, written", &none, {}, {}, {}, true, WriteDecision::Then::Write, 1, 0, false},
        {"weak, made safe", &whole, {weakOne(0), weakOne(1)}, {}, {0, 1}, true, WriteDecision::Then::Write, 2, 1, false},
        {"weak, kept", &whole, {weakOne(0)}, {}, {1}, true, WriteDecision::Then::Write, 1, 0, false},
        {"weak, cancelled", &whole, {weakOne(0)}, {}, {2}, true, WriteDecision::Then::Cancel, 1, 0, false},
        {"a gap written, then weak made safe", &gap, {weakOne(0)}, {{0, -1}}, {0}, true, WriteDecision::Then::Write, 2,
         1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeDialogs dialogs;
        dialogs.listAnswers = r.list;
        dialogs.choices = r.choices;
        dialogs.confirmAnswers = {r.confirm};
        const ExportCheck check({{QStringLiteral("Face 1"), r.track, true}}, 70, 6, false);
        const WriteDecision d = askBeforeWriting(dialogs, nullptr, check, r.weak);
        EXPECT_EQ(d.then, r.then);
        EXPECT_EQ(dialogs.questions.size(), r.questions);
        EXPECT_EQ(d.madeSafe.size(), r.madeSafe);
        EXPECT_EQ(!d.undisguisedAnswer.isEmpty(), r.answered);
        EXPECT_TRUE(dialogs.listAnswers.empty() && dialogs.choices.empty());
        EXPECT_FALSE(dialogs.messages.join(u' ').contains(QStringLiteral("unexpected")));
        if (r.then == WriteDecision::Then::GoTo) {
            EXPECT_EQ(d.object, 0);
            EXPECT_EQ(d.frame, 2);
        }
    }
}

// Several objects' gaps are one question: a row for each stretch, each object named; Go to frame
// goes to the chosen row's first frame (the first row's when none is chosen).
TEST(WriteQuestions, EveryObjectsGapsAreOneList)
{
    const MyTargetImage first = trackMasked(8, {0, 1, 4, 5, 6, 7});  // frames 2 and 3 bare
    const MyTargetImage second = trackMasked(8, {0, 1, 2, 3, 4, 5}); // 6 and 7 after its last mask
    const MyTargetImage later = trackMasked(8, {3, 4, 5, 6, 7});     // comes in on frame 3
    const ExportCheck check({{QStringLiteral("Face 1"), &first, true},
                             {QStringLiteral("Face 2"), &second, true},
                             {QStringLiteral("Face 3"), &later, true}},
                            70, 8, true);
    struct {
        UserDialogs::ListAnswer answer;
        WriteDecision::Then then;
        int object;
        int32_t frame;
    } const cases[] = {
        {{1, 1}, WriteDecision::Then::GoTo, 1, 6},
        {{1, -1}, WriteDecision::Then::GoTo, 0, 2},
        {{1, 7}, WriteDecision::Then::GoTo, 0, 2}, // a row that is not there: the first
        {{0, 1}, WriteDecision::Then::Write, -1, -1},
        {{2, 1}, WriteDecision::Then::Cancel, 1, 6},
    };
    for (const auto& c : cases) {
        FakeDialogs dialogs;
        dialogs.listAnswers = {c.answer};
        const WriteDecision d = askBeforeWriting(dialogs, nullptr, check, {});
        EXPECT_EQ(d.then, c.then) << c.answer.button << c.answer.row;
        EXPECT_EQ(d.object, c.object) << c.answer.button << c.answer.row;
        EXPECT_EQ(d.frame, c.frame) << c.answer.button << c.answer.row;
        ASSERT_EQ(dialogs.lists.size(), 1);
        EXPECT_TRUE(dialogs.buttons.isEmpty()); // nothing else asked
        const UserDialogs::ListQuestion& q = dialogs.lists[0];
        EXPECT_EQ(q.text, QStringLiteral("These frames have no mask. They would be written undisguised."));
        EXPECT_EQ(q.columns, (QStringList{QStringLiteral("Object"), QStringLiteral("Frames"), QStringLiteral("Why")}));
        EXPECT_EQ(q.rows, (QList<QStringList>{
                              {QStringLiteral("Face 1"), QStringLiteral("2 to 3 (2 frames)"),
                               QStringLiteral("no mask between its first and last masked frames")},
                              {QStringLiteral("Face 2"), QStringLiteral("6 to 7 (2 frames)"),
                               QStringLiteral("no mask after its last masked frame")}}));
        EXPECT_EQ(q.note, QStringLiteral("Face 3 appears from frame 3: its frames before are not counted."));
        EXPECT_EQ(q.buttons, (QStringList{QStringLiteral("Write anyway"), QStringLiteral("Go to frame"),
                                          QStringLiteral("Cancel")}));
        EXPECT_EQ(q.defaultButton, 1);
    }
}

// An object whose shot ends before the clip does gets no row for the next shot's frames: the note
// under the list says where it ends, after who comes in later.
TEST(WriteQuestions, AnObjectWhoseShotEndsIsSaidUnderTheList)
{
    const MyTargetImage first = trackMasked(8, {0, 1, 2});      // its shot ends at frame 3
    const MyTargetImage second = trackMasked(8, {3, 4, 6, 7});  // comes in at the cut, frame 5 bare
    const ExportCheck check({{QStringLiteral("Face 1"), &first, true}, {QStringLiteral("Face 2"), &second, true}}, 70,
                            8, true, {{3, 3}}, QSize(64, 48));
    FakeDialogs dialogs;
    dialogs.listAnswers = {{1, -1}};
    const WriteDecision d = askBeforeWriting(dialogs, nullptr, check, {});
    EXPECT_EQ(d.then, WriteDecision::Then::GoTo);
    EXPECT_EQ(d.object, 1);
    EXPECT_EQ(d.frame, 5);
    ASSERT_EQ(dialogs.lists.size(), 1);
    const UserDialogs::ListQuestion& q = dialogs.lists[0];
    EXPECT_EQ(q.rows, (QList<QStringList>{{QStringLiteral("Face 2"), QStringLiteral("frame 5"),
                                           QStringLiteral("no mask between its first and last masked frames")}}));
    EXPECT_EQ(q.note, QStringLiteral("Face 2 appears from frame 3: its frames before are not counted. Face 1 ends at "
                                     "the change of shot at frame 3: its frames after are not counted."));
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
