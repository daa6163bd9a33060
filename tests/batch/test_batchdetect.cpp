// nimbrel-batch detect: its usage, its statuses, and a project render takes as it is; check --faces:
// its usage and statuses on a written file with faces bare and disguised.
#include "markedfaces.h"
#include "projectfile.h"
#include "testclips.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace nimbrel;

namespace {

// Runs the batch program as a child process and judges it from outside, by exit status, standard
// output, standard error and the files it leaves. The fixture gives each test a new temporary
// directory and a settings file, which goes to the program through --settings. Most runs go
// through batch(), which packs the outcome into a Ran; detect() builds its command line on top of
// that. A status of -1 means the program did not finish, and -2 that it crashed. The longer tests
// chain commands: detect writes a project, render paints it, and check or render's own report says
// whether faces still show.
struct Ran {
    int status = -1;
    QStringList out;
    QString err;
};

// Blocks until the program ends. If it cannot start or is still running after 600000 ms, ten
// minutes, the untouched Ran goes back with status -1 and no text, so a failed expectation then
// prints an empty error.
Ran batch(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(NIMBREL_BATCH), args);
    Ran r;
    if (!p.waitForFinished(600000))
        return r;
    // exitCode() means something only after a normal exit. A crash becomes -2, a status no test
    // expects, so it cannot pass for a refusal.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    // Output ends in a newline, which would leave an empty last piece. Skipping empty parts makes
    // out.size() the number of printed lines: "a\nb\n" gives 2, and no output gives an empty list.
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class BatchDetect : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test goes on without its
    // directory or settings file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The settings store the commands read: the Reset values.
        hive = dir.filePath(QStringLiteral("machine.reg"));
        // The file is closed, and so flushed, when this local goes out of scope at the end of
        // SetUp, before any child process reads it.
        QFile h(hive);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        // The dword digits are hexadecimal: 00000046 is 70 and 0000000c is 12.
        h.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n\"Coeff\"=dword:00000046\n"
                "\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n");
    }
    // Only builds a name inside the temporary directory and creates nothing, so it also serves for
    // files that must not exist.
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // The caller's options come after the clip and the settings, so a test lists only what it is
    // about, and an empty list runs detect with no output named.
    Ran detect(const QString& clip, const QStringList& more)
    {
        return batch(QStringList{QStringLiteral("detect"), clip, QStringLiteral("--settings"), hive} + more);
    }

    // Removes the directory and all in it when the fixture is destroyed. Googletest builds a new
    // fixture for each test, so names such as faces.avi can recur without clashing.
    QTemporaryDir dir;
    QString hive;
};

// Every refusal before any work: the usage status, one line naming the fault, nothing written.
TEST_F(BatchDetect, UsageErrors)
{
    const QString clip = testclips::makeClip(QDir(dir.path()), QStringLiteral("card.avi"), 4);
    ASSERT_FALSE(clip.isEmpty());
    // Shared by the cases below and absent until they have all run; the part on --replace creates
    // it only afterwards.
    const QString out = path("out.nmd");
    struct Case {
        const char* what;
        QStringList args;
        const char* said;
    };
    // The numbers lie outside the limits that the messages name: 0 is below 1, 300 is above 200
    // and 2 is below 8.
    const std::vector<Case> cases = {
        {"no output", {}, "detect needs -o PROJECT.nmd"},
        {"unknown kind", {"-o", out, "--find", "face,nose"}, "--find takes face, profile and plate"},
        {"every 0", {"-o", out, "--every", "0"}, "--every must lie from 1 to 1000"},
        {"grow 300", {"-o", out, "--grow", "300"}, "--grow must lie from 0 to 200"},
        {"min size 2", {"-o", out, "--min-size", "2"}, "--min-size must lie from 8"},
        {"format xml", {"-o", out, "--format", "xml"}, "--format takes csv or json"},
        {"not a project name", {"-o", path("out.txt")}, "nmd"},
        {"output is the clip", {"-o", clip}, ""},
    };
    // EXPECT lets the loop go on after a failure, so one run reports all the broken cases, each
    // labelled by its what.
    for (const Case& c : cases) {
        const Ran r = detect(clip, c.args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.said))) << c.what << ": " << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << c.what;
    }
    // A file already there is left as it is without --replace.
    QFile there(out);
    ASSERT_TRUE(there.open(QIODevice::WriteOnly));
    there.write("mine");
    // Closing flushes the four bytes to disk before the child looks at the file.
    there.close();
    const Ran r = detect(clip, {QStringLiteral("-o"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--replace"))) << r.err.toStdString();
    // Opened afresh, so the comparison is with what is on disk after the refused run.
    QFile kept(out);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("mine"));
}

// A file that is no clip is bad input; a clip without faces finds nothing and writes nothing.
TEST_F(BatchDetect, BadInputAndNothingFound)
{
    QFile junk(path("junk.mp4"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    Ran r = detect(path("junk.mp4"), {QStringLiteral("-o"), path("junk.nmd")});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("junk.nmd")));

    const QString card = testclips::makeClip(QDir(dir.path()), QStringLiteral("card.avi"), 12, 320, 240);
    ASSERT_FALSE(card.isEmpty());
    // With --print, found objects would be listed on standard output, so an empty out shows that
    // none was reported.
    r = detect(card, {QStringLiteral("-o"), path("card.nmd"), QStringLiteral("--find"), QStringLiteral("face,plate"),
                      QStringLiteral("--print")});
    // Finding nothing has a status of its own, apart from the 2 for bad input, so a script can
    // tell the two apart.
    EXPECT_EQ(r.status, 7) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("no project was written"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(QFile::exists(path("card.nmd")));
}

// A small clip whose faces are 22 to 32 pixels: with no --min-size the smallest size follows
// the picture and the faces are found; the 60 pixels of larger pictures find none.
TEST_F(BatchDetect, SmallestSizeFollowsASmallPicture)
{
    const QString photo = testclips::facesDir() + QStringLiteral("/2008_002079.jpg");
    // The photograph may not be installed; the test is then reported as skipped, not failed.
    if (!QFile::exists(photo))
        GTEST_SKIP() << "no marked faces";
    const QString clip = path("small.avi");
    // -loop 1 repeats the still picture without end, so -frames:v 12 is what stops ffmpeg. Every
    // frame shows the same picture, so the faces do not move and the expected frame numbers can be
    // exact.
    ASSERT_TRUE(testclips::runFfmpeg({"-loop", "1", "-i", photo, "-vf", "scale=300:226", "-frames:v", "12", "-c:v",
                                      "mpeg4", "-q:v", "2", clip}));
    const Ran found = detect(clip, {QStringLiteral("-o"), path("small.nmd"), QStringLiteral("--every"), QStringLiteral("5"),
                                    QStringLiteral("--print")});
    ASSERT_EQ(found.status, 0) << found.err.toStdString();
    EXPECT_GE(found.out.size(), 3) << found.out.join(u'\n').toStdString();
    // With --every 5, a clip of 12 frames is searched on frames 0, 5 and 10, hence found 3. The
    // mask still covers all of 0 to 11, hence masked 12. Comparing only the end of the line leaves
    // the object's number open.
    for (const QString& line : found.out)
        EXPECT_TRUE(line.endsWith(QStringLiteral(" face first 0 last 11 masked 12 found 3"))) << line.toStdString();
    // The same clip and interval, with only the smallest size changed, so the different result
    // comes from that size alone.
    const Ran none = detect(clip, {QStringLiteral("-o"), path("none.nmd"), QStringLiteral("--every"), QStringLiteral("5"),
                                   QStringLiteral("--min-size"), QStringLiteral("60")});
    EXPECT_EQ(none.status, 7) << none.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("none.nmd")));
}

// With the neural model missing, faces are found by the detector that stands in, and detect says
// why in one line.
TEST_F(BatchDetect, MissingModelIsSaidAndAnotherDetectorLooks)
{
    const QString photo = testclips::facesDir() + QStringLiteral("/2008_001322.jpg");
    if (!QFile::exists(photo))
        GTEST_SKIP() << "no marked faces";
    const QString clip = path("faces.avi");
    ASSERT_TRUE(testclips::runFfmpeg({"-loop", "1", "-i", photo, "-vf", "crop=496:372:0:0", "-frames:v", "6", "-c:v",
                                      "mpeg4", "-q:v", "2", clip}));
    // Started directly because batch() has no way to pass an environment. The variable is set for
    // this child only, and the test process keeps its own.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBREL_FULL_RANGE_FACE_MODEL"), path("no-such-model.tflite"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NIMBREL_BATCH), {QStringLiteral("detect"), clip, QStringLiteral("--settings"), hive,
                                            QStringLiteral("-o"), path("faces.nmd"), QStringLiteral("--print")});
    ASSERT_TRUE(p.waitForFinished(600000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    // Falling back is not a failure: the status stays 0, and the missing file's name on standard
    // error is the sign of it.
    EXPECT_TRUE(err.contains(QStringLiteral("no-such-model.tflite"))) << err.toStdString();
    EXPECT_GE(QString::fromUtf8(p.readAllStandardOutput()).count(QStringLiteral("object Face")), 1);
}

// A clip of a photograph with three faces: three objects, printed, written as a project that
// render paints.
TEST_F(BatchDetect, FacesBecomeObjectsOfAProject)
{
    const QString photo = testclips::facesDir() + QStringLiteral("/2008_001322.jpg");
    if (!QFile::exists(photo))
        GTEST_SKIP() << "no marked faces";
    const QString clip = path("faces.avi");
    ASSERT_TRUE(testclips::runFfmpeg({"-loop", "1", "-i", photo, "-vf", "crop=496:372:0:0", "-frames:v", "12", "-c:v",
                                      "mpeg4", "-q:v", "2", clip}));
    const QString project = path("faces.nmd");
    const Ran r = detect(clip, {QStringLiteral("-o"), project, QStringLiteral("--every"), QStringLiteral("5"), QStringLiteral("--min-size"), QStringLiteral("40"),
                                QStringLiteral("--print")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Must stop the test on a mismatch, since the loop indexes r.out from 0 to 2; the word count
    // inside it guards words[11] in the same way.
    ASSERT_EQ(r.out.size(), 3) << r.out.join(u'\n').toStdString();
    for (int i = 0; i < 3; ++i) {
        // A line reads like "object Face 1 face first 0 last 11 masked 12 found 3". The name takes
        // two words, so the values fall at 5, 7, 9 and 11, each after its label.
        const QStringList words = r.out[i].split(u' ');
        ASSERT_EQ(words.size(), 12) << r.out[i].toStdString();
        EXPECT_EQ(words[0], QStringLiteral("object"));
        EXPECT_EQ(words[1] + u' ' + words[2], QStringLiteral("Face %1").arg(i + 1));
        EXPECT_EQ(words[3], QStringLiteral("face"));
        EXPECT_EQ(words[5], QStringLiteral("0"));    // first
        EXPECT_EQ(words[7], QStringLiteral("11"));   // last
        EXPECT_EQ(words[9], QStringLiteral("12"));   // masked
        EXPECT_EQ(words[11], QStringLiteral("3"));   // found on frames 0, 5 and 10
    }
    ProjectReader reader;
    // The reader's calls return an error text, and an empty string means success; comparing with
    // QString() prints the text on failure.
    ASSERT_EQ(reader.open(project), QString());
    // The list starts with one object whose track is reset to the clip's 12 frames. readRecords is
    // given that track first, then readObjects the whole list, which must come back holding three.
    // Both take 11, the index of the last frame.
    std::vector<TrackObject> objects(1);
    resetTrack(objects[0].track, 12);
    ASSERT_EQ(reader.readRecords(11, objects[0].track), QString());
    ASSERT_EQ(reader.readObjects(11, objects), QString());
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[2].name, QStringLiteral("Face 3"));
    // Frame 5 was searched, so its mask counts as Found. Frame 6 lies between the searches on 5
    // and 10, so its mask was carried there by tracking.
    EXPECT_EQ(frameSource(objects[0].track, 5), MaskSource::Found);
    EXPECT_EQ(frameSource(objects[0].track, 6), MaskSource::Tracked);
    // Stops the test before the next line dereferences an absent disguise.
    ASSERT_TRUE(objects[0].disguise);
    EXPECT_EQ(objects[0].disguise->colour, QColor(Qt::black));

    const Ran painted = batch({QStringLiteral("render"), project, QStringLiteral("-o"), path("faces-out.avi"),
                               QStringLiteral("--settings"), hive, QStringLiteral("--strict")});
    EXPECT_EQ(painted.status, 0) << painted.err.toStdString();
    EXPECT_TRUE(QFile::exists(path("faces-out.avi")));
}

// What check is given that is not a file is named for what it is, with or without --faces, and
// a pipe is looked at, not opened: nothing waits on it.
TEST_F(BatchDetect, CheckSaysWhatIsNoFile)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.avi")));
    // Nothing ever writes to this pipe, so a program that opened it for reading would hang until
    // batch() gave up and returned -1 instead of the expected 2.
    ASSERT_EQ(mkfifo(path("pipe.avi").toLocal8Bit().constData(), 0600), 0);
    // The link's target is the first argument, and no file of that name is made, so the link leads
    // nowhere.
    ASSERT_TRUE(QFile::link(path("gone.avi"), path("link.avi")));
    struct Case {
        const char* what;
        const char* name;
        QString said;
    };
    const std::vector<Case> cases = {
        {"a folder", "folder.avi", QStringLiteral("it is a folder, not a file")},
        {"a pipe", "pipe.avi", QStringLiteral("it is a pipe, a device or another special file, not a file")},
        {"a link to nothing", "link.avi", QStringLiteral("it is a link to '%1', which is not there").arg(path("gone.avi"))},
        {"nothing", "none.avi", QStringLiteral("there is no such file")},
    };
    for (const Case& c : cases) {
        // p.nmd is never created. The message must still be about the file to check, so that
        // file's fault has to be reported ahead of the missing project.
        for (const QStringList& more : {QStringList{QStringLiteral("--faces")}, QStringList{QStringLiteral("--project"), path("p.nmd")}}) {
            const Ran r = batch(QStringList{QStringLiteral("check"), path(c.name)} + more + QStringList{QStringLiteral("--settings"), hive});
            EXPECT_EQ(r.status, 2) << c.what << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("cannot check '%1': %2").arg(path(c.name), c.said)))
                << c.what << ": " << r.err.toStdString();
        }
    }
}

// check --faces: a clip with its faces shown exits 8 and lists them; the file rendered from
// the project detect wrote exits 0 against it; a clip with no face passes without a project.
TEST_F(BatchDetect, CheckFaces)
{
    const QString photo = testclips::facesDir() + QStringLiteral("/2008_001322.jpg");
    if (!QFile::exists(photo))
        GTEST_SKIP() << "no marked faces";
    const QString clip = path("faces.avi");
    // The crop of 496 by 372 and the scaled 800 by 600 are both 4:3, so the faces grow by about
    // 1.6 without being stretched.
    ASSERT_TRUE(testclips::runFfmpeg({"-loop", "1", "-i", photo, "-vf", "crop=496:372:0:0,scale=800:600", "-frames:v",
                                      "12", "-c:v", "mpeg4", "-q:v", "2", clip}));
    const QString card = testclips::makeClip(QDir(dir.path()), QStringLiteral("card.avi"), 12, 320, 240);
    ASSERT_FALSE(card.isEmpty());
    QFile junk(path("junk.mp4"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const QString project = path("faces.nmd");
    // With --every 3 the search falls on frames 0, 3, 6 and 9. This project and the out.avi
    // rendered from it feed the cases below, so a failure in either step ends the test.
    Ran r = detect(clip, {QStringLiteral("-o"), project, QStringLiteral("--every"), QStringLiteral("3")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = batch({QStringLiteral("render"), project, QStringLiteral("-o"), path("out.avi"), QStringLiteral("--settings"), hive});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    const QString faces = QStringLiteral("--faces");
    struct Case {
        const char* what;
        QStringList args;
        int status;
        const char* said; // on standard error
    };
    // The expected statuses keep the outcomes apart: 1 for usage, 2 for input that cannot be
    // checked, 6 for a file that differs from its project, 8 for faces that may still show, 0 for
    // a pass.
    const std::vector<Case> cases = {
        {"neither project nor --faces", {clip}, 1, "check needs --project PROJECT, or --track TRACK.csv --clip CLIP"},
        {"--clip without a track", {clip, faces, "--clip", clip}, 1, "check takes --clip only with --track"},
        {"--object without a project", {clip, faces, "--object", "Face 1"}, 1, "--object only with --project"},
        {"no such file", {path("none.avi"), faces}, 2, "there is no such file"},
        {"not a clip", {path("junk.mp4"), faces}, 2, "cannot check"},
        {"every face shown", {clip, faces}, 8, "Frames 0 to 11 may still show 3 faces."},
        {"no face at all", {card, faces}, 0, ""},
        // The objects' masks cover the faces, so the read-back, not the face check, fails it.
        {"the faces shown, against the project", {clip, "--project", project, faces}, 6, "is not as it was meant to be written"},
        {"the rendered file, against its project", {path("out.avi"), "--project", project, faces}, 0, ""},
        {"the rendered file, no project", {path("out.avi"), faces}, 0, ""},
    };
    for (const Case& c : cases) {
        r = batch(QStringList{QStringLiteral("check")} + c.args + QStringList{QStringLiteral("--settings"), hive});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.said))) << c.what << ": " << r.err.toStdString();
    }

    // render --faces looks at what it wrote: with two of the three faces rendered, the third is
    // found bare (the read-back passes: the file is as meant), and the report says so.
    const std::vector<Case> renders = {
        {"--faces with --no-check", {"-o", path("r0.avi"), faces, "--no-check"}, 1, "cannot both be given"},
        {"one face left out", {"-o", path("r1.avi"), "--object", "Face 1", "--object", "Face 2", faces}, 8,
         "may still show a face"},
        {"every face", {"-o", path("r2.avi"), faces}, 0, ""},
    };
    for (const Case& c : renders) {
        r = batch(QStringList{QStringLiteral("render"), project} + c.args + QStringList{QStringLiteral("--settings"), hive});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.said))) << c.what << ": " << r.err.toStdString();
    }
    // The report lies beside the output, under its full name with .report.json added, and is
    // written even though that render ended with status 8.
    QFile report(path("r1.avi.report.json"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QJsonObject said = QJsonDocument::fromJson(report.readAll()).object();
    EXPECT_EQ(said.value(QStringLiteral("objects_left_out")).toArray().toVariantList(),
              QVariantList{QStringLiteral("Face 3: not asked for")});
    const QJsonObject faceCheck = said.value(QStringLiteral("face_check")).toObject();
    // toBool() gives false for a missing key, so the check on passed would also hold for an absent
    // face_check; requiring ran to be true rules that out.
    EXPECT_TRUE(faceCheck.value(QStringLiteral("ran")).toBool());
    EXPECT_FALSE(faceCheck.value(QStringLiteral("passed")).toBool());
    EXPECT_TRUE(faceCheck.value(QStringLiteral("lines")).toArray().last().toString().contains(QStringLiteral("may still show a face")));
    // Each face left bare with its frames and box, and the detector that looked.
    const QJsonArray bare = faceCheck.value(QStringLiteral("bare_faces")).toArray();
    // An empty array would let the loop below pass without checking anything.
    ASSERT_FALSE(bare.isEmpty());
    for (const QJsonValue& v : bare) {
        const QJsonObject run = v.toObject(), box = run.value(QStringLiteral("box")).toObject();
        // The defaults make missing keys fail: with both absent the test is -1 <= -2, which is
        // false. A missing width or height reads as 0 and fails the checks after it.
        EXPECT_LE(run.value(QStringLiteral("first")).toInt(-1), run.value(QStringLiteral("last")).toInt(-2));
        EXPECT_GT(box.value(QStringLiteral("w")).toDouble(), 0);
        EXPECT_GT(box.value(QStringLiteral("h")).toDouble(), 0);
    }
    EXPECT_FALSE(faceCheck.value(QStringLiteral("detector")).toString().isEmpty());
    // A missing key gives an undefined value, for which isNull() is false. So the report must hold
    // this key with an explicit null when the usual detector ran.
    EXPECT_TRUE(faceCheck.value(QStringLiteral("detector_fell_back")).isNull());

    // With the neural model missing, the gradients detector looks in its place: the face left out
    // is still named, and standard error and the report say that the check fell back.
    qputenv("NIMBREL_FULL_RANGE_FACE_MODEL", path("no-model.tflite").toLocal8Bit());
    // batch() sets no environment, so the child inherits the variable just put into this process.
    r = batch({QStringLiteral("render"), project, QStringLiteral("-o"), path("r3.avi"), QStringLiteral("--object"),
               QStringLiteral("Face 1"), QStringLiteral("--object"), QStringLiteral("Face 2"), faces,
               QStringLiteral("--settings"), hive});
    // Cleared straight after the run, ahead of any ASSERT that could leave the test early, so that
    // later tests in this process do not inherit the missing model.
    qunsetenv("NIMBREL_FULL_RANGE_FACE_MODEL");
    EXPECT_EQ(r.status, 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("The check's detector fell back: "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("may still show a face"))) << r.err.toStdString();
    QFile fellReport(path("r3.avi.report.json"));
    ASSERT_TRUE(fellReport.open(QIODevice::ReadOnly));
    const QJsonObject fell = QJsonDocument::fromJson(fellReport.readAll()).object().value(QStringLiteral("face_check")).toObject();
    // Where the earlier report held null, this one holds a text naming the missing file.
    // toString() turns null into an empty string, so a fallback left unreported fails here.
    EXPECT_TRUE(fell.value(QStringLiteral("detector_fell_back")).toString().contains(QStringLiteral("no-model.tflite")));
    EXPECT_TRUE(fell.value(QStringLiteral("detector")).toString().contains(QStringLiteral("gradients")))
        << fell.value(QStringLiteral("detector")).toString().toStdString();
}

} // namespace
