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
