#include "exportreport.h"
#include "effects.h"
#include "filesizelimit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace nimbrel;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

} // namespace

// An object's masked runs, masks by source and weakest score, over the frames written only.
TEST(ExportReport, ObjectRangesSourcesAndWeakest)
{
    TrackObject o;
    o.name = QStringLiteral("Face 2");
    resetTrack(o.track, 12);
    const struct {
        int32_t frame;
        MaskSource source;
        double score;
    } masks[] = {{0, MaskSource::Hand, kNoScore},     {1, MaskSource::Tracked, 91.5}, {2, MaskSource::Tracked, 74.25},
                 {3, MaskSource::None, kNoScore},     {6, MaskSource::Filled, kNoScore}, {7, MaskSource::Carried, kNoScore},
                 {9, MaskSource::Tracked, 88.0},      {10, MaskSource::Found, kNoScore}, {11, MaskSource::Tracked, 10.0}}; // 11 is not written
    for (const auto& m : masks) {
        o.track.FrameX[size_t(m.frame)] = 5;
        o.track.FrameW[size_t(m.frame)] = o.track.FrameH[size_t(m.frame)] = 20;
        setFrameOrigin(o.track, m.frame, m.source, m.score);
    }
    Disguise d;
    d.effect = EffectPixellate;
    d.pixsize = 2;
    const WeakDisguise weak{0, o.name, EffectPixellate, 2, 3, 20, 0};
    const ReportObject r = reportObject({o.name, paintedObject(o.track, d, false), QStringLiteral("2 frames ...")}, 11, {weak}, 0);
    EXPECT_EQ(r.ranges, (QList<QPair<int32_t, int32_t>>{{0, 3}, {6, 7}, {9, 10}}));
    EXPECT_EQ(r.sources.hand, 1);
    EXPECT_EQ(r.sources.tracked, 4); // an older project's mask counts as tracked
    EXPECT_EQ(r.sources.filled, 1);
    EXPECT_EQ(r.sources.carried, 1);
    EXPECT_EQ(r.sources.found, 1); // found by the detector
    ASSERT_TRUE(r.weakestScore.has_value());
    EXPECT_DOUBLE_EQ(*r.weakestScore, 74.25);
    EXPECT_EQ(r.weakestFrame, 2);
    ASSERT_TRUE(r.weak.has_value());
    EXPECT_EQ(r.weak->safe, 3);
    // Another object's weak disguise is not this one's.
    EXPECT_FALSE(reportObject({o.name, paintedObject(o.track, d, false), QString()}, 11, {weak}, 1).weak.has_value());
}

// Names and values go into the page escaped, and the JSON keeps them as they are.
TEST(ExportReport, PageEscapesNamesAndJsonKeepsThem)
{
    ExportReport r;
    r.program = QStringLiteral("Nimbrel x");
    r.output.name = QStringLiteral("a<b>&\"c\".mp4");
    r.metadataRemoved << QStringLiteral("file: title=<script>alert(1)</script>");
    ReportObject o;
    o.name = QStringLiteral("Face <1> & \"A\"");
    r.objects.push_back(o);
    r.readBack.ran = true;
    r.readBack.lines << QStringLiteral("Frame 3: <b> is not disguised");
    const QString page = QString::fromUtf8(reportHtml(r));
    EXPECT_TRUE(page.contains(QStringLiteral("Face &lt;1&gt; &amp; &quot;A&quot;")));
    EXPECT_TRUE(page.contains(QStringLiteral("a&lt;b&gt;&amp;&quot;c&quot;.mp4")));
    EXPECT_TRUE(page.contains(QStringLiteral("title=&lt;script&gt;alert(1)&lt;/script&gt;")));
    EXPECT_TRUE(page.contains(QStringLiteral("Frame 3: &lt;b&gt; is not disguised")));
    EXPECT_FALSE(page.contains(QStringLiteral("<1>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<script>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>")));
    const QJsonObject json = QJsonDocument::fromJson(reportJson(r)).object();
    EXPECT_EQ(json[QStringLiteral("objects")].toArray()[0].toObject()[QStringLiteral("name")].toString(), o.name);
    EXPECT_TRUE(json[QStringLiteral("read_back")].toObject()[QStringLiteral("ran")].toBool());
    EXPECT_FALSE(json[QStringLiteral("read_back")].toObject()[QStringLiteral("passed")].toBool());
    EXPECT_TRUE(json[QStringLiteral("face_check")].toObject()[QStringLiteral("passed")].isNull()); // not run
}

// The report's names, and what they are refused for: never an input or the output, never a file
// there that is no report of this program.
TEST(ExportReport, TargetsNeverHitAnotherFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out.mp4"));
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(writeFile(clip, "clip"));
    const QList<ReadFile> read{{clip, "clip"}, {dir.filePath(QStringLiteral("out.mp4.report.json")), "project"}};

    const ReportTargets plain = reportTargets(out, QString(), {{clip, "clip"}});
    EXPECT_FALSE(plain.refused()) << plain.refusal.toStdString();
    EXPECT_EQ(plain.json, out + QStringLiteral(".report.json"));
    EXPECT_EQ(plain.html, out + QStringLiteral(".report.html"));

    const struct {
        const char* name;
        QString output, given;
        QList<ReadFile> read;
        const char* says;
    } refused[] = {
        {"made from the output, an input's name", out, QString(), read, "is the project being read"},
        {"named, without .json", out, clip, {{clip, "clip"}}, "must end in .json"},
        {"named, the clip however spelt", out, dir.filePath(QStringLiteral("x/../clip.json")),
         {{dir.filePath(QStringLiteral("clip.json")), "clip"}}, "is the clip being read"},
        {"named, the output itself", out + QStringLiteral(".json"), out + QStringLiteral(".json"), {}, "is the output being read"},
        {"in a folder that is not there", out, dir.filePath(QStringLiteral("none/r.json")), {}, "does not exist"},
    };
    for (const auto& c : refused) {
        const ReportTargets t = reportTargets(c.output, c.given, c.read);
        EXPECT_TRUE(t.refused()) << c.name;
        EXPECT_TRUE(t.refusal.contains(QLatin1String(c.says))) << c.name << ": " << t.refusal.toStdString();
    }

    // An output named as long as the folder takes has no room for the report's names beside it:
    // the report is skipped, and a report named by the user is checked as any output.
    const QString longest = dir.filePath(QString(251, u'n') + QStringLiteral(".mp4"));
    const ReportTargets cut = reportTargets(longest, QString(), {});
    EXPECT_FALSE(cut.refused());
    EXPECT_TRUE(cut.json.isEmpty() && cut.html.isEmpty());
    EXPECT_TRUE(cut.skipped.contains(QStringLiteral("its name is 267 bytes long"))) << cut.skipped.toStdString();
    EXPECT_TRUE(reportTargets(out, longest + QStringLiteral(".json"), {}).refused());

    // A file at a name made from the output is written over only when it is a report of ours.
    ASSERT_TRUE(writeFile(plain.html, "<html>the user's own notes</html>"));
    const ReportTargets foreign = reportTargets(out, QString(), {});
    EXPECT_TRUE(foreign.refused());
    EXPECT_TRUE(foreign.refusal.contains(QStringLiteral("is no report of this program")));
    // Nor the page beside a JSON the user named.
    const QString named = dir.filePath(QStringLiteral("mine.json"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("mine.html")), "<p>mine</p>"));
    EXPECT_TRUE(reportTargets(out, named, {}).refused());
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("mine.html"))), QByteArray("<p>mine</p>"));

    // Our own report there is replaced by the next.
    QFile::remove(plain.html);
    ExportReport r;
    r.program = QStringLiteral("first");
    ASSERT_EQ(writeReport(r, plain), QString());
    EXPECT_FALSE(reportTargets(out, QString(), {}).refused());
    r.program = QStringLiteral("second");
    ASSERT_EQ(writeReport(r, plain), QString());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(plain.json)).object()[QStringLiteral("program")].toString(),
              QStringLiteral("second"));
    EXPECT_TRUE(readFile(plain.html).contains("second"));
}

// An empty file at a report's name (all a full disk may have left of one) is no one's work: the
// next report replaces it. A file of the user's stays refused.
TEST(ExportReport, AnEmptyFileAtItsNameIsReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out.mp4"));
    ASSERT_TRUE(writeFile(out + QStringLiteral(".report.json"), QByteArray()));
    ASSERT_TRUE(writeFile(out + QStringLiteral(".report.html"), QByteArray()));
    const ReportTargets t = reportTargets(out, QString(), {});
    ASSERT_FALSE(t.refused()) << t.refusal.toStdString();
    ExportReport r;
    r.program = QStringLiteral("after the full disk");
    ASSERT_EQ(writeReport(r, t), QString());
    EXPECT_TRUE(readFile(t.html).contains("after the full disk"));
    // Written, the reports are the user's alone, or as the caller asks.
    EXPECT_EQ(modeOf(t.json), 0600u);
    EXPECT_EQ(modeOf(t.html), 0600u);
    ASSERT_EQ(writeReport(r, t, 0644), QString());
    EXPECT_EQ(modeOf(t.json), 0644u);
    // A page of the user's of a single space is not empty, and is kept.
    ASSERT_TRUE(writeFile(t.html, " "));
    EXPECT_TRUE(reportTargets(out, QString(), {}).refused());
}

// A report the disk cannot take is an error naming the file, and leaves the report there before
// as it was: nothing cut short, nothing left beside it.
TEST(ExportReport, AFullDiskLeavesTheReportBeforeAndSaysSo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ReportTargets t = reportTargets(dir.filePath(QStringLiteral("out.mp4")), QString(), {});
    ASSERT_FALSE(t.refused());
    ExportReport before;
    before.program = QStringLiteral("before");
    ASSERT_EQ(writeReport(before, t), QString());
    const QByteArray json = readFile(t.json), html = readFile(t.html);
    ExportReport big;
    big.program = QStringLiteral("after");
    big.metadataRemoved = QStringList(200, QStringLiteral("file: a tag of some length"));
    ASSERT_GT(reportJson(big).size(), 4096);
    const QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const rlim_t limit : {rlim_t(0), rlim_t(4096)}) {
        QString error;
        {
            FileSizeLimit full(limit);
            error = writeReport(big, t);
        }
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot write '%1': ").arg(t.json))) << error.toStdString();
        EXPECT_EQ(readFile(t.json), json);
        EXPECT_EQ(readFile(t.html), html);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), files);
    }
}

// The masks go into the JSON as runs of one rectangle and come back as they were, for a check
// later; a report without them, or of another program, is said to be so.
TEST(ExportReport, MasksAndDisguisesReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TrackObject o;
    resetTrack(o.track, 10);
    const double rects[][4] = {{10, 12, 30, 30}, {10, 12, 30, 30}, {10.25, 12, 30, 30.5}, {-1, -1, -1, -1}, {4, 5, 6, 7},
                               {4, 5, 6, 7},     {4, 5, 6, 7},     {-1, -1, -1, -1},      {-1, -1, -1, -1}, {1, 1, 2, 2}};
    for (size_t f = 0; f < 10; ++f) {
        o.track.FrameX[f] = rects[f][0];
        o.track.FrameY[f] = rects[f][1];
        o.track.FrameW[f] = rects[f][2];
        o.track.FrameH[f] = rects[f][3];
    }
    Disguise d;
    d.effect = EffectPixellate;
    d.pixsize = 11;
    ExportReport r;
    r.source.name = QStringLiteral("clip.mp4");
    r.source.sha256 = QStringLiteral("ab");
    r.objects.push_back(reportObject({QStringLiteral("Face"), paintedObject(o.track, d, true), QString()}, 10, {}, 0));
    EXPECT_EQ(r.objects[0].masks, (std::vector<ReportMask>{{0, 1, 10, 12, 30, 30}, {2, 2, 10.25, 12, 30, 30.5},
                                                          {4, 6, 4, 5, 6, 7}, {9, 9, 1, 1, 2, 2}}));
    const QString json = dir.filePath(QStringLiteral("r.json"));
    ASSERT_TRUE(writeFile(json, reportJson(r)));
    EXPECT_TRUE(isJsonReport(json));
    ReadReport read;
    ASSERT_EQ(readReport(json, read), QString());
    EXPECT_EQ(read.source.name, QStringLiteral("clip.mp4"));
    ASSERT_EQ(read.objects.size(), 1u);
    EXPECT_EQ(read.objects[0].masks, r.objects[0].masks);
    EXPECT_EQ(read.objects[0].disguise.effect, int(EffectPixellate));
    EXPECT_EQ(read.objects[0].disguise.pixsize, 11);
    EXPECT_TRUE(read.objects[0].inverse);
    MyTargetImage back;
    resetTrack(back, 10);
    ASSERT_EQ(setReportMasks(read.objects[0].masks, 10, QStringLiteral("the clip's last"), back), QString());
    for (int32_t f = 0; f < 10; ++f)
        EXPECT_EQ(hasMask(back, f), f != 3 && f != 7 && f != 8) << f;
    EXPECT_EQ(back.FrameX[2], 10);
    EXPECT_EQ(back.FrameH[2], 30); // 30.5 rounded to even, as a track holds whole pixels

    QJsonObject doc = QJsonDocument::fromJson(reportJson(r)).object();
    QJsonArray objects = doc[QStringLiteral("objects")].toArray();
    QJsonObject first = objects[0].toObject();
    const struct {
        const char* name;
        const char* masks;
        const char* says;
    } bad[] = {
        {"a run backwards", "5-2,1,1,2,2", "its masks cannot be read"},
        {"no size", "1,1,1,0,2", "its masks cannot be read"},
        {"out of order", "4,1,1,2,2;3,1,1,2,2", "its masks cannot be read"},
        {"a word", "1,1,x,2,2", "its masks cannot be read"},
    };
    for (const auto& c : bad) {
        first[QStringLiteral("masks")] = QLatin1String(c.masks);
        objects[0] = first;
        doc[QStringLiteral("objects")] = objects;
        ASSERT_TRUE(writeFile(json, QJsonDocument(doc).toJson()));
        EXPECT_TRUE(readReport(json, read).contains(QLatin1String(c.says))) << c.name;
    }
    ASSERT_TRUE(writeFile(json, "{\"objects\": []}"));
    EXPECT_FALSE(isJsonReport(json));
    EXPECT_EQ(readReport(json, read), QStringLiteral("it is no report of this program"));
}

// A file's SHA-256 in the report, of every length that ends its last block differently (empty, a
// byte, the most that leaves room for the length, one more, a whole block, past a block, past
// the piece read at a time), is the one the standard gives: the known sum of "abc" and of
// nothing, and Qt's for the rest.
TEST(ExportReport, EveryFilesSha256IsTheStandardOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).filePath(QStringLiteral("file.bin"));
    ASSERT_TRUE(writeFile(path, "abc"));
    EXPECT_EQ(reportFile(path).sha256.toStdString(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_TRUE(writeFile(path, {}));
    EXPECT_EQ(reportFile(path).sha256.toStdString(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    uint32_t seed = 12345;
    for (const int size : {1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, (1 << 20) - 1, 1 << 20, (1 << 20) + 57, 3 << 20}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes) {
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
        }
        ASSERT_TRUE(writeFile(path, bytes));
        const ReportFile r = reportFile(path);
        EXPECT_TRUE(r.error.isEmpty()) << size;
        EXPECT_EQ(r.size, size);
        EXPECT_EQ(r.sha256.toStdString(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()) << size;
    }
}
