#include "disguisestrength.h"
#include "effects.h"

#include <gtest/gtest.h>

using namespace nimbrel;

// The rule over sizes and values: weak or not, and the safe value.
TEST(DisguiseStrength, TableOfSizesAndValues)
{
    struct Case {
        int effect;
        int32_t pixsize, blur;
        QSize rectangle;
        bool weak;
        int32_t safe;
    };
    const Case cases[] = {
        // Cells of an eighth of the shorter side, rounded up; the shorter side counts.
        {EffectPixellate, 4, 0, {300, 300}, true, 38},
        {EffectPixellate, 37, 0, {300, 300}, true, 38},
        {EffectPixellate, 38, 0, {300, 300}, false, 38},
        {EffectPixellate, 12, 0, {400, 96}, false, 12},
        {EffectPixellate, 11, 0, {96, 400}, true, 12},
        {EffectPixellate, 4, 0, {37, 37}, true, 5}, // 37 / 8 = 4.6: 5
        {EffectPixellate, 5, 0, {37, 37}, false, 5},
        // Cells of 1 change nothing: at least 2 however small the object.
        {EffectPixellate, 1, 0, {8, 8}, true, 2},
        {EffectPixellate, 0, 0, {8, 8}, true, 2}, // below 1 counts as 1
        {EffectPixellate, 2, 0, {3, 3}, false, 2},
        // A blur of a twelfth, rounded up; 0 changes nothing, so at least 1.
        {EffectBlur, 0, 4, {300, 200}, true, 17},
        {EffectBlur, 0, 17, {300, 200}, false, 17},
        {EffectBlur, 0, 16, {200, 300}, true, 17},
        {EffectBlur, 0, 0, {5, 5}, true, 1},
        {EffectBlur, 0, -3, {24, 24}, true, 2},
        {EffectBlur, 0, 2, {24, 24}, false, 2},
        // An empty rectangle is weighed as hiding nothing to begin with.
        {EffectPixellate, 1, 0, {0, 40}, false, 2},
        // Colour and clone hide everything: never weak, whatever the values.
        {EffectColour, 1, 0, {300, 300}, false, 0},
        {EffectClone, 1, 0, {300, 300}, false, 0},
    };
    for (const Case& c : cases) {
        const StrengthVerdict v = disguiseStrength(c.effect, c.pixsize, c.blur, c.rectangle);
        SCOPED_TRACE(testing::Message() << "effect " << c.effect << " pixsize " << c.pixsize << " blur " << c.blur << " "
                                        << c.rectangle.width() << "x" << c.rectangle.height());
        EXPECT_EQ(v.weak, c.weak);
        EXPECT_EQ(v.safe, c.safe);
    }
}

namespace {

MyTargetImage trackOf(std::initializer_list<std::pair<int32_t, QSize>> masks, int32_t frames)
{
    MyTargetImage t;
    resetTrack(t, frames);
    for (const auto& [f, size] : masks) {
        t.FrameX[size_t(f)] = 10;
        t.FrameY[size_t(f)] = 10;
        t.FrameW[size_t(f)] = size.width();
        t.FrameH[size_t(f)] = size.height();
    }
    return t;
}

} // namespace

// Each object is weighed at its largest mask among the frames written, as painted (no larger
// than the frame); an object disguising all but itself, and colour, are not weighed.
TEST(DisguiseStrength, ObjectsAtTheirLargestMask)
{
    const MyTargetImage growing = trackOf({{0, {40, 40}}, {3, {160, 120}}, {5, {80, 80}}, {9, {900, 900}}}, 10);
    const MyTargetImage huge = trackOf({{1, {4000, 4000}}}, 10);
    const MyTargetImage none = trackOf({}, 10);
    const std::vector<StrengthObject> objects{
        {QStringLiteral("Face 1"), &growing, EffectPixellate, 8, 0, false},
        {QStringLiteral("Face 2"), &growing, EffectPixellate, 15, 0, false}, // 120 / 8 = 15: safe
        {QStringLiteral("Face 3"), &growing, EffectBlur, 0, 3, false},
        {QStringLiteral("Face 4"), &growing, EffectColour, 0, 0, false},
        {QStringLiteral("Face 5"), &growing, EffectPixellate, 1, 0, true},
        {QStringLiteral("Face 6"), &huge, EffectPixellate, 29, 0, false}, // cut to the 320 x 240 frame
        {QStringLiteral("Face 7"), &none, EffectPixellate, 1, 0, false},
    };
    // Frame 9 (900 px) is not written.
    const std::vector<WeakDisguise> weak = weakDisguises(objects, 9, QSize(320, 240));
    ASSERT_EQ(weak.size(), 3u);
    EXPECT_EQ(weak[0].object, 0);
    EXPECT_EQ(weak[0].side, 120);
    EXPECT_EQ(weak[0].frame, 3);
    EXPECT_EQ(weak[0].given, 8);
    EXPECT_EQ(weak[0].safe, 15);
    EXPECT_EQ(weak[1].object, 2);
    EXPECT_EQ(weak[1].safe, 10);
    EXPECT_EQ(weak[2].object, 5);
    EXPECT_EQ(weak[2].side, 240);
    EXPECT_EQ(weak[2].frame, 1);
    EXPECT_EQ(weak[2].safe, 30);

    // What the window asks and the batch tool says name the object, its value and the safe one.
    EXPECT_EQ(weak[0].question(),
              QStringLiteral("Face 1 is pixellated in cells of 8 pixels, which can leave a face recognisable at its size "
                             "(120 pixels across on frame 3). Cells of 15 pixels or more would hide it. Use 15?"));
    EXPECT_EQ(weak[1].warning(), QStringLiteral("Face 3: a blur of 3 may leave a face recognisable at 120 pixels across "
                                                "(frame 3); 10 would be safe (--blur 10); written as given"));
}

// A found object's disguise: the one in hand, made strong enough for the object's largest mask;
// a clone becomes a fill, since each object needs a clone area of its own.
TEST(DisguiseStrength, FoundObjectsStartWithADisguiseThatHidesThem)
{
    MyTargetImage track;
    resetTrack(track, 4);
    for (int f : {1, 2}) {
        track.FrameX[size_t(f)] = 10;
        track.FrameY[size_t(f)] = 10;
        track.FrameW[size_t(f)] = f == 1 ? 48 : 96;
        track.FrameH[size_t(f)] = f == 1 ? 48 : 120;
    }
    struct Row {
        int effect, pixsize, blur;
        int wantEffect, wantPixsize, wantBlur;
    } const rows[] = {
        {EffectColour, 4, 4, EffectColour, 4, 4},
        {EffectClone, 4, 4, EffectColour, 4, 4},
        {EffectPixellate, 4, 4, EffectPixellate, 12, 4},  // 96 / 8
        {EffectPixellate, 20, 4, EffectPixellate, 20, 4}, // strong enough already
        {EffectBlur, 4, 2, EffectBlur, 4, 8},             // 96 / 12
    };
    for (const Row& r : rows) {
        Disguise d;
        d.effect = r.effect;
        d.pixsize = r.pixsize;
        d.blur = r.blur;
        d.clone = QImage(4, 4, QImage::Format_RGB32);
        const Disguise got = foundDisguise(d, track, 4, QSize(320, 240));
        EXPECT_EQ(got.effect, r.wantEffect) << r.effect;
        EXPECT_EQ(got.pixsize, r.wantPixsize) << r.effect;
        EXPECT_EQ(got.blur, r.wantBlur) << r.effect;
        EXPECT_TRUE(got.clone.isNull());
    }
}
