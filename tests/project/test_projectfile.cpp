#include "files.h"
#include "projectfile.h"
#include "tracktext.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <sys/resource.h>

using namespace nimbrel;
using testfiles::readAll;
using testfiles::writeAll;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// The file's layout read straight from its bytes, independently of the program's reader.
#pragma pack(push, 1)
struct Head {
    uint8_t length;
    char path[255];
    int32_t count;
};
struct Record {
    double x, y, w, h;
};
#pragma pack(pop)
static_assert(sizeof(Head) == 260 && sizeof(Record) == 32);

MyTargetImage trackOf(int frames)
{
    MyTargetImage t;
    resetTrack(t, frames);
    return t;
}

QByteArray record(double x, double y, double w, double h)
{
    const Record r{x, y, w, h};
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
}

QByteArray head(const QByteArray& path, int32_t count)
{
    Head h{};
    h.length = uint8_t(path.size());
    std::memcpy(h.path, path.constData(), size_t(path.size()));
    h.count = count;
    return QByteArray(reinterpret_cast<const char*>(&h), sizeof h);
}

// The most memory this process has held so far, in MB.
long peakMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// A project of `frames` - 1 records whose block holds `payload` as it is.
QByteArray projectWith(int32_t frames, const QByteArray& payload)
{
    QByteArray data = head("/x.avi", frames - 1);
    for (int32_t f = 0; f + 1 < frames; ++f)
        data += record(1, 1, 4, 4);
    QByteArray block(16, '\0');
    std::memcpy(block.data(), "NMBX", 4);
    qToLittleEndian(uint32_t(1), block.data() + 4);
    qToLittleEndian(uint32_t(payload.size()), block.data() + 8);
    qToLittleEndian(crc32Of(payload), block.data() + 12);
    return data + block + payload;
}

} // namespace

TEST(ProjectFile, WrittenLayoutIsTheRecordOfTheTrack)
{
    QTemporaryDir dir;
    MyTargetImage t = trackOf(4);
    t.FrameX = {10.0, -1.0, 12.5, 99.0};
    t.FrameY = {20.0, 7.0, -0.25, 1.0};
    t.FrameW = {24.0, 0.0, 24.0, 3.0};
    t.FrameH = {16.0, 5.0, 16.0, 3.0};
    t.FrameX[2] = std::nextafter(12.5, 13.0); // every bit must come back
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    ASSERT_EQ(writeProject(file, QStringLiteral("/clips/caf\u00e9.avi"), 3, t), QString());
    const QByteArray bytes = readAll(file);
    // The head and the records, and after them the program's block, whole and checked.
    ASSERT_GT(bytes.size(), 260 + 3 * 32 + 16);
    const char* block = bytes.constData() + 260 + 3 * 32;
    EXPECT_EQ(QByteArray(block, 4), QByteArray("NMBX"));
    uint32_t version, length, crc;
    std::memcpy(&version, block + 4, 4);
    std::memcpy(&length, block + 8, 4);
    std::memcpy(&crc, block + 12, 4);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(qsizetype(length), bytes.size() - (260 + 3 * 32 + 16));
    EXPECT_EQ(crc, crc32Of(bytes.mid(260 + 3 * 32 + 16)));
    EXPECT_EQ(crc32Of(QByteArray("123456789")), 0xCBF43926u); // the standard check value
    Head h;
    std::memcpy(&h, bytes.constData(), sizeof h);
    EXPECT_EQ(QByteArray(h.path, h.length), QByteArray("/clips/caf\xC3\xA9.avi"));
    EXPECT_EQ(h.count, 3);
    for (int i = 0; i < 3; ++i) {
        Record r;
        std::memcpy(&r, bytes.constData() + 260 + 32 * i, sizeof r);
        const double x = t.FrameX[size_t(i)];
        EXPECT_EQ(std::memcmp(&r.x, &x, 8), 0) << i;
        EXPECT_EQ(r.y, t.FrameY[size_t(i)]);
        EXPECT_EQ(r.w, t.FrameW[size_t(i)]);
        EXPECT_EQ(r.h, t.FrameH[size_t(i)]);
    }
}

TEST(ProjectFile, PathBlockCutsLongPathsBetweenCharacters)
{
    bool cut = true;
    const QString exact = QStringLiteral("/") + QString(254, u'a');
    QByteArray block = projectPathBlock(exact, &cut);
    EXPECT_FALSE(cut);
    EXPECT_EQ(block.size(), 256);
    EXPECT_EQ(uchar(block[0]), 255);
    EXPECT_EQ(block.mid(1), exact.toUtf8());

    // 253 ASCII bytes and then two-byte characters: the 255th byte would split one.
    const QString longer = QStringLiteral("/") + QString(252, u'b') + QString(5, QChar(0x00e9));
    block = projectPathBlock(longer, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(uchar(block[0]), 255); // 253 + one whole two-byte character
    EXPECT_EQ(QString::fromUtf8(block.mid(1, 255)), QStringLiteral("/") + QString(252, u'b') + QChar(0x00e9));

    const QString wide = QStringLiteral("/") + QString(100, QChar(0x20ac)); // three bytes each
    block = projectPathBlock(wide, &cut);
    EXPECT_EQ(uchar(block[0]), 253); // 1 + 84 * 3
    EXPECT_TRUE(QString::fromUtf8(block.mid(1, 253)).endsWith(QChar(0x20ac)));
}

// A clip named relative to the folder the program started in (nimbrel clips/a.avi) is stored
// absolute, so that the project finds it from any other folder.
TEST(ProjectFile, ARelativeClipPathIsStoredAbsolute)
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("clips")));
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString clip = QFileInfo(QStringLiteral("clips/a.avi")).absoluteFilePath();
    std::vector<TrackObject> objects(1);
    resetTrack(objects[0].track, 2);
    const QString one = writeProject(dir.filePath(QStringLiteral("one.nmd")), QStringLiteral("clips/a.avi"), 1,
                                     objects[0].track);
    const QString several = writeProject(dir.filePath(QStringLiteral("several.nmd")), QStringLiteral("./clips/../clips/a.avi"),
                                         1, objects);
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    for (const char* name : {"one.nmd", "several.nmd"}) {
        ProjectReader reader;
        ASSERT_EQ(reader.open(dir.filePath(QLatin1String(name))), QString()) << name;
        EXPECT_EQ(reader.clipPath(), clip) << name;
    }
    QDir::setCurrent(before);
    EXPECT_EQ(one, QString());
    EXPECT_EQ(several, QString());
}

TEST(ProjectFile, ReaderTakesWhatIsSound)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case {
        const char* what;
        QByteArray body;
        std::vector<double> x, y;
    };
    const std::vector<Case> cases = {
        {"whole records", record(1, 2, 3, 4) + record(5, 6, 7, 8), {1, 5, -1}, {2, 6, 0}},
        {"file ends after one record", record(1, 2, 3, 4), {1, -1, -1}, {2, 0, 0}},
        {"record cut after X and half of Y", record(1, 2, 3, 4) + record(9, 8, 7, 6).left(12), {1, 9, -1}, {2, 0, 0}},
        {"not a number", record(nan, 2, 3, 4) + record(5, inf, 7, 8) + record(3, 3, 3, 3), {-1, -1, 3}, {0, 0, 3}},
        {"more records than frames", record(1, 1, 1, 1) + record(2, 2, 2, 2) + record(3, 3, 3, 3) + record(4, 4, 4, 4),
         {1, 2, 3}, {1, 2, 3}},
        {"fractions kept", record(10.5, -0.25, 3.9, 4.1), {10.5, -1, -1}, {-0.25, 0, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeAll(file, head("/x.avi", -7) + c.body));
        ProjectReader reader;
        ASSERT_EQ(reader.open(file), QString()) << c.what;
        EXPECT_EQ(reader.clipPath(), QStringLiteral("/x.avi"));
        EXPECT_EQ(reader.storedCount(), -7);
        MyTargetImage t = trackOf(4); // a clip of 4 frames: records for 0..2
        EXPECT_EQ(reader.readRecords(3, t), QString()) << c.what;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(t.FrameX[i], c.x[i]) << c.what << " frame " << i;
            EXPECT_EQ(t.FrameY[i], c.y[i]) << c.what << " frame " << i;
        }
        EXPECT_EQ(t.FrameX[3], kNoMask);
    }
}

TEST(ProjectFile, ShortMissingAndUnreadableFilesAreRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    ProjectReader reader;
    EXPECT_EQ(reader.open(dir.filePath(QStringLiteral("none.nmd"))), QStringLiteral("File not found"));
    ASSERT_TRUE(writeAll(file, head("/x.avi", 3).left(259)));
    EXPECT_TRUE(reader.open(file).contains(QStringLiteral("shorter than")));
    ASSERT_TRUE(writeAll(file, QByteArray()));
    EXPECT_TRUE(reader.open(file).contains(QStringLiteral("shorter than")));
    EXPECT_EQ(reader.open(dir.path()), QStringLiteral("File access denied"));

    // Saving where no file can be made names the failure and leaves nothing behind.
    MyTargetImage t = trackOf(2);
    EXPECT_EQ(writeProject(dir.filePath(QStringLiteral("missing/p.nmd")), {}, 1, t), QStringLiteral("File not found"));
    ASSERT_TRUE(writeAll(file, "earlier"));
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    const QString denied = writeProject(file, QStringLiteral("/x.avi"), 1, t);
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (geteuid() != 0) { // root may write anywhere
        EXPECT_EQ(denied, QStringLiteral("File access denied"));
        EXPECT_EQ(readAll(file), QByteArray("earlier"));
    }
}

// Scores, sources and the disguise come back from the block; a project without it loads its
// masks as tracked and unscored; a damaged block gives the masks and says what it lost.
TEST(ProjectFile, BlockKeepsScoresSourcesAndTheDisguise)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    MyTargetImage t = trackOf(5);
    t.FrameX = {10, 11, -1, 13, 14};
    t.FrameY = {20, 21, 22, 23, 24};
    t.FrameW = {8, 8, 8, 8, 8};
    t.FrameH = {6, 6, 6, 6, 6};
    setFrameOrigin(t, 0, MaskSource::Hand);
    setFrameOrigin(t, 1, MaskSource::Tracked, 0.875);
    setFrameOrigin(t, 2, MaskSource::None, 0.25);
    setFrameOrigin(t, 3, MaskSource::Filled);
    ProjectDisguise d;
    d.effect = 3;
    d.colour = QColor(12, 34, 56);
    d.pixsize = 9;
    d.blur = 2;
    d.clone = QImage(8, 6, QImage::Format_RGB32);
    d.clone.fill(qRgb(200, 100, 50));
    d.clone.setPixel(3, 2, qRgb(1, 2, 3));
    ASSERT_EQ(writeProject(file, QStringLiteral("/x.avi"), 4, t, nullptr, &d), QString());

    const auto load = [&](const QString& path, MyTargetImage& back, std::optional<ProjectDisguise>& disguise) {
        ProjectReader reader;
        EXPECT_EQ(reader.open(path), QString());
        // A longer clip: no more than the 4 stored records are read, and the saved clip's last
        // frame keeps its mask.
        back = trackOf(6);
        EXPECT_EQ(reader.readRecords(5, back), QString());
        return reader.readBlock(5, back, disguise);
    };
    MyTargetImage back;
    std::optional<ProjectDisguise> disguise;
    ASSERT_EQ(load(file, back, disguise), QString());
    EXPECT_EQ(back.FrameX.toVector(), (locationarray{10, 11, -1, 13, 14, -1}));
    EXPECT_EQ(frameSource(back, 0), MaskSource::Hand);
    EXPECT_EQ(frameScore(back, 0), std::nullopt);
    EXPECT_EQ(frameSource(back, 1), MaskSource::Tracked);
    EXPECT_EQ(frameScore(back, 1), 0.875);
    EXPECT_EQ(frameScore(back, 2), 0.25); // the frame where the object was lost
    EXPECT_EQ(frameSource(back, 3), MaskSource::Filled);
    ASSERT_TRUE(disguise);
    EXPECT_EQ(disguise->effect, 3);
    EXPECT_EQ(disguise->colour, QColor(12, 34, 56));
    EXPECT_EQ(disguise->pixsize, 9);
    EXPECT_EQ(disguise->blur, 2);
    EXPECT_EQ(disguise->clone, d.clone);

    // The same project as an older version wrote it: the records alone.
    const QByteArray whole = readAll(file);
    const QString old = dir.filePath(QStringLiteral("old.nmd"));
    ASSERT_TRUE(writeAll(old, whole.left(260 + 4 * 32)));
    disguise.reset();
    EXPECT_EQ(load(old, back, disguise), QString());
    EXPECT_FALSE(disguise);
    for (int f : {0, 1, 3})
        EXPECT_EQ(frameSource(back, f), MaskSource::Tracked) << f;
    EXPECT_EQ(frameSource(back, 2), MaskSource::None);
    EXPECT_EQ(frameScore(back, 1), std::nullopt);
    EXPECT_EQ(back.FrameX[3], 13.0);

    // Damage: the masks always load; the message names what did not.
    const qsizetype blockAt = 260 + 4 * 32;
    struct Damage {
        const char* what;
        QByteArray bytes;
        const char* lost; // empty: nothing lost
    };
    QByteArray flipped = whole;
    flipped[flipped.size() - 3] = char(flipped[flipped.size() - 3] ^ 0x40);
    QByteArray longer = whole;
    qToLittleEndian(uint32_t(1u << 30), longer.data() + blockAt + 8);
    // A checksum that holds over a payload cut inside a map nested as a key (found by fuzzing:
    // reading what the failed parse left crashed).
    const QByteArray cut = QByteArray::fromHex("a1a167626a6563747381a4646e676f626a61");
    QByteArray badPayload = whole.left(blockAt + 16) + cut;
    qToLittleEndian(uint32_t(cut.size()), badPayload.data() + blockAt + 8);
    qToLittleEndian(crc32Of(cut), badPayload.data() + blockAt + 12);
    const std::vector<Damage> damages = {
        {"sound checksum, payload cut short", badPayload, "scores, mask sources and disguise"},
        {"payload bit flipped", flipped, "scores, mask sources and disguise"},
        {"cut inside the payload", whole.left(whole.size() - 10), "scores, mask sources and disguise"},
        {"length past the end", longer, "scores, mask sources and disguise"},
        {"cut inside the block's head", whole.left(blockAt + 9), ""}, // too short to be a block: an old project
    };
    for (const Damage& c : damages) {
        const QString path = dir.filePath(QStringLiteral("damaged.nmd"));
        ASSERT_TRUE(writeAll(path, c.bytes));
        disguise.reset();
        const QString said = load(path, back, disguise);
        EXPECT_EQ(back.FrameX[1], 11.0) << c.what;
        EXPECT_FALSE(disguise) << c.what;
        if (*c.lost)
            EXPECT_EQ(said, QStringLiteral("The project's masks were loaded, but its %1 could not be read: that part "
                                           "of the file is damaged.").arg(QLatin1String(c.lost))) << c.what;
        else
            EXPECT_EQ(said, QString()) << c.what;
    }
}

// Several objects: the first one's rectangles are the records, as the classic layout has them;
// every object comes back with its name, rectangles, disguise and showing. An object whose
// rectangles are damaged is left out alone, and names taken twice are made unique.
// A project keeps what its clip was, ahead of its objects, which read as before; a project of
// an earlier version is known by its frame count alone. Only facts both sides know count.
// On a clip shorter now than the project's, every frame the clip has keeps its mask, its last one
// included (the project holds a record for it), in every object, and with or without the
// program's own block.
TEST(ProjectFile, AShorterClipKeepsTheMaskOfEveryFrameItHas)
{
    QTemporaryDir dir;
    std::vector<TrackObject> objects(2);
    objects[1].name = QStringLiteral("Plate");
    for (size_t k = 0; k < objects.size(); ++k) {
        objects[k].track = trackOf(8);
        for (int f = 0; f < 8; ++f) {
            objects[k].track.FrameX[size_t(f)] = 10 + f + 100 * double(k);
            objects[k].track.FrameY[size_t(f)] = 5;
            objects[k].track.FrameW[size_t(f)] = 4;
            objects[k].track.FrameH[size_t(f)] = 4;
            setFrameOrigin(objects[k].track, f, MaskSource::Hand);
        }
    }
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    ASSERT_EQ(writeProject(file, QStringLiteral("/x.avi"), 7, objects), QString());
    const QString old = dir.filePath(QStringLiteral("old.nmd"));
    ASSERT_TRUE(writeAll(old, readAll(file).left(260 + 7 * 32)));
    for (const int lastframe : {2, 6}) {
        for (const QString& path : {file, old}) {
            SCOPED_TRACE(path.toStdString() + " on a clip of " + std::to_string(lastframe + 1) + " frames");
            ProjectReader reader;
            ASSERT_EQ(reader.open(path), QString());
            std::vector<TrackObject> back(1);
            back[0].track = trackOf(lastframe + 1);
            ASSERT_EQ(reader.readRecords(lastframe, back[0].track), QString());
            ASSERT_EQ(reader.readObjects(lastframe, back), QString());
            ASSERT_EQ(back.size(), path == file ? 2u : 1u);
            for (size_t k = 0; k < back.size(); ++k)
                for (int f = 0; f <= lastframe; ++f) {
                    EXPECT_EQ(back[k].track.FrameX[size_t(f)], 10 + f + 100 * double(k)) << "object " << k << ", frame " << f;
                    if (path == file) {
                        EXPECT_EQ(frameSource(back[k].track, f), MaskSource::Hand) << "object " << k << ", frame " << f;
                    }
                }
        }
    }
}

// The clip's changes of shot are kept with its facts; they never make the clip count as
// changed, and entries out of order or of no frames are passed over.
TEST(ProjectFile, KeepsTheClipsShotChanges)
{
    QTemporaryDir dir;
    ClipFacts facts;
    facts.frames = 40;
    facts.cuts = {{3, 3}, {10, 14}, {12, 12}, {20, 18}, {-4, 2}, {30, 30}};
    std::vector<TrackObject> objects(1);
    objects[0].track = trackOf(40);
    const QString file = dir.filePath(QStringLiteral("cuts.nmd"));
    ASSERT_EQ(writeProject(file, dir.filePath(QStringLiteral("clip.avi")), 39, objects, nullptr, FileAccess::AsUsual, &facts),
              QString());
    ProjectReader reader;
    ASSERT_EQ(reader.open(file), QString());
    EXPECT_EQ(reader.clipFacts().cuts, (std::vector<ShotChange>{{3, 3}, {10, 14}, {30, 30}}));
    ClipFacts none = facts;
    none.cuts.clear();
    EXPECT_FALSE(clipChanged(reader.clipFacts(), none));
    std::vector<TrackObject> back(1);
    back[0].track = trackOf(40);
    ASSERT_EQ(reader.readRecords(39, back[0].track), QString());
    EXPECT_EQ(reader.readObjects(39, back), QString());
}

TEST(ProjectFile, KeepsWhatItsClipWasBesideItsObjects)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.avi"));
    ASSERT_TRUE(writeAll(clip, QByteArray(100000, 'c')));
    const ClipFacts facts = clipFactsOf(clip, 5, 160, 120, 0.5);
    EXPECT_EQ(facts.bytes, 100000);
    EXPECT_EQ(facts.head.size(), 32);
    std::vector<TrackObject> objects(2);
    objects[1].name = QStringLiteral("Plate");
    for (TrackObject& o : objects) {
        o.track = trackOf(5);
        o.track.FrameX[4] = 7; // the last frame, kept apart from the records
    }
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    ASSERT_EQ(writeProject(file, clip, 4, objects, nullptr, FileAccess::AsUsual, &facts), QString());
    ProjectReader reader;
    ASSERT_EQ(reader.open(file), QString());
    const ClipFacts& read = reader.clipFacts();
    EXPECT_EQ(read.frames, 5);
    EXPECT_EQ(read.width, 160);
    EXPECT_EQ(read.height, 120);
    EXPECT_EQ(read.seconds, 0.5);
    EXPECT_EQ(read.bytes, 100000);
    EXPECT_EQ(read.head, facts.head);
    EXPECT_FALSE(clipChanged(read, facts));
    std::vector<TrackObject> back(1);
    back[0].track = trackOf(5);
    ASSERT_EQ(reader.readRecords(4, back[0].track), QString());
    ASSERT_EQ(reader.readObjects(4, back), QString());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, QStringLiteral("Plate"));
    EXPECT_EQ(back[1].track.FrameX[4], 7.0);

    // The records alone, as an earlier version wrote them.
    const QString old = dir.filePath(QStringLiteral("old.nmd"));
    ASSERT_TRUE(writeAll(old, readAll(file).left(260 + 4 * 32)));
    ASSERT_EQ(reader.open(old), QString());
    EXPECT_EQ(reader.clipFacts().frames, 5);
    EXPECT_EQ(reader.clipFacts().bytes, -1);
    EXPECT_FALSE(clipChanged(reader.clipFacts(), facts));

    struct Change {
        const char* what;
        ClipFacts now;
        const char* said; // what clipChangeText says, in part
    };
    ClipFacts shorter = facts, wider = facts, longer = facts, other = facts, grown = facts;
    shorter.frames = 2;
    shorter.seconds = 0.2;
    wider.width = 162;
    longer.seconds = 0.6;
    other.head[0] = char(other.head[0] ^ 1);
    grown.bytes = 100001;
    for (const Change& c : {Change{"cut short", shorter, "it had 5 frames of 160 x 120 pixels, 0.50 s, and has 2 frames of "
                                                          "160 x 120 pixels, 0.20 s now; the track's frames 2 to 4 lie past "
                                                          "its end"},
                            Change{"wider", wider, "and has 5 frames of 162 x 120 pixels, 0.50 s now"},
                            Change{"longer", longer, "and has 5 frames of 160 x 120 pixels, 0.60 s now"},
                            Change{"another start", other, "as it had, but it is another file: its first bytes differ"},
                            Change{"another size", grown, "another file: 100000 bytes then, 100001 now"}}) {
        EXPECT_TRUE(clipChanged(facts, c.now)) << c.what;
        EXPECT_TRUE(clipChangeText(facts, c.now).contains(QLatin1String(c.said))) << clipChangeText(facts, c.now).toStdString();
    }
    // The earlier project knows the frames only.
    EXPECT_TRUE(clipChanged(reader.clipFacts(), shorter));
    EXPECT_FALSE(clipChanged(reader.clipFacts(), wider));
    EXPECT_TRUE(clipChangeText(reader.clipFacts(), shorter).startsWith(QLatin1String("it had 5 frames, and has 2 frames of")));
}

TEST(ProjectFile, SeveralObjectsKeepTheirTracksAndDisguises)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("objects.nmd"));
    std::vector<TrackObject> objects(3);
    const QStringList names{QStringLiteral("Object 1"), QStringLiteral("Plate"), QStringLiteral("Face, \"left\"")};
    for (int k = 0; k < 3; ++k) {
        objects[size_t(k)].name = names[k];
        objects[size_t(k)].track = trackOf(4);
        for (int f = 0; f < 4; ++f) {
            objects[size_t(k)].track.FrameX[size_t(f)] = f == k ? kNoMask : 10.0 * k + f;
            objects[size_t(k)].track.FrameY[size_t(f)] = 5.0 * k;
            objects[size_t(k)].track.FrameW[size_t(f)] = 8.0 + k;
            objects[size_t(k)].track.FrameH[size_t(f)] = 6.0;
        }
    }
    setFrameOrigin(objects[1].track, 3, MaskSource::Hand);
    objects[1].disguise = Disguise{1, QColor(1, 2, 3), 7, 0, {}};
    objects[1].visible = false;
    objects[2].inverse = true;
    ASSERT_EQ(writeProject(file, QStringLiteral("/clip.avi"), 4, objects), QString());

    const QByteArray bytes = readAll(file);
    Head h;
    std::memcpy(&h, bytes.constData(), sizeof h);
    ASSERT_EQ(h.count, 4);
    for (int f = 0; f < 4; ++f) {
        Record r;
        std::memcpy(&r, bytes.constData() + 260 + 32 * f, sizeof r);
        EXPECT_EQ(r.x, objects[0].track.FrameX[size_t(f)]);
        EXPECT_EQ(r.w, 8.0);
    }

    const auto load = [](const QString& path, std::vector<TrackObject>& back) {
        ProjectReader reader;
        EXPECT_EQ(reader.open(path), QString());
        back.assign(1, TrackObject{});
        back[0].track = trackOf(5);
        EXPECT_EQ(reader.readRecords(4, back[0].track), QString());
        return reader.readObjects(4, back);
    };
    std::vector<TrackObject> back;
    ASSERT_EQ(load(file, back), QString());
    ASSERT_EQ(back.size(), size_t(3));
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back[k].name, names[int(k)]);
        EXPECT_EQ(back[k].track.FrameX.size(), size_t(5)) << k;
        for (size_t f = 0; f < 4; ++f) {
            EXPECT_EQ(back[k].track.FrameX[f], objects[k].track.FrameX[f]) << k << f;
            EXPECT_EQ(back[k].track.FrameY[f], objects[k].track.FrameY[f]) << k << f;
            EXPECT_EQ(back[k].track.FrameW[f], objects[k].track.FrameW[f]) << k << f;
        }
        EXPECT_FALSE(hasMask(back[k].track, 4));
    }
    EXPECT_EQ(frameSource(back[1].track, 3), MaskSource::Hand);
    ASSERT_TRUE(back[1].disguise);
    EXPECT_EQ(back[1].disguise->effect, 1);
    EXPECT_EQ(back[1].disguise->pixsize, 7);
    EXPECT_FALSE(back[2].disguise);
    EXPECT_TRUE(back[0].visible);
    EXPECT_FALSE(back[1].visible);
    EXPECT_TRUE(back[2].inverse);
    EXPECT_FALSE(back[1].inverse);

    // A block made by hand: the second object's x cut short, the third named as the first.
    QCborMap first;
    first[QLatin1String("name")] = QStringLiteral("Same");
    QCborMap cutShort;
    cutShort[QLatin1String("name")] = QStringLiteral("Short");
    cutShort[QLatin1String("x")] = QByteArray(8, '\0');
    const QByteArray eight(32, '\0');
    cutShort[QLatin1String("y")] = eight;
    cutShort[QLatin1String("w")] = eight;
    cutShort[QLatin1String("h")] = eight;
    QCborMap twin = cutShort;
    twin[QLatin1String("name")] = QStringLiteral("Same");
    twin[QLatin1String("x")] = eight;
    QCborMap root;
    root[QLatin1String("objects")] = QCborArray{first, cutShort, twin};
    const QByteArray payload = root.toCborValue().toCbor();
    QByteArray block(16, '\0');
    std::memcpy(block.data(), "NMBX", 4);
    qToLittleEndian(uint32_t(1), block.data() + 4);
    qToLittleEndian(uint32_t(payload.size()), block.data() + 8);
    qToLittleEndian(crc32Of(payload), block.data() + 12);
    const QString damaged = dir.filePath(QStringLiteral("damaged.nmd"));
    ASSERT_TRUE(writeAll(damaged, bytes.left(260 + 4 * 32) + block + payload));
    EXPECT_EQ(load(damaged, back), QStringLiteral("The project's masks were loaded, but its masks of Short could not "
                                                  "be read: that part of the file is damaged."));
    // The object without its rectangles is left out; the twin is renamed.
    ASSERT_EQ(back.size(), size_t(2));
    EXPECT_EQ(back[0].track.FrameX[1], objects[0].track.FrameX[1]);
    EXPECT_EQ(back[0].name, QStringLiteral("Same"));
    EXPECT_EQ(back[1].name, QStringLiteral("Object 1"));
    EXPECT_EQ(back[1].track.FrameX[2], 0.0);
}

// Several objects as CSV: each mask names its object, quoted where the name needs it, and
// comes back into the object of that name, made when there is none.
TEST(TrackText, ObjectsCsvNamesEachMasksObject)
{
    std::vector<TrackObject> objects(2);
    objects[0].name = QStringLiteral("Object 1");
    objects[1].name = QStringLiteral("Face, \"left\"");
    for (TrackObject& o : objects)
        o.track = trackOf(3);
    objects[0].track.FrameX[0] = 4;
    objects[0].track.FrameW[0] = objects[0].track.FrameH[0] = 5;
    objects[1].track.FrameX[2] = 9;
    objects[1].track.FrameY[2] = 1;
    objects[1].track.FrameW[2] = objects[1].track.FrameH[2] = 3;
    const QByteArray csv = objectsCsv(objects, 3);
    EXPECT_EQ(csv, QByteArray("frame,x,y,w,h,score,source,object\n"
                              "0,4,0,5,5,,tracked,Object 1\n"
                              "2,9,1,3,3,,tracked,\"Face, \"\"left\"\"\"\n"));
    std::vector<TrackObject> back(1);
    back[0].name = QStringLiteral("Object 1");
    back[0].track = trackOf(3);
    QStringList touched;
    ASSERT_EQ(readObjectsCsv(csv, 3, back, 0, nullptr, &touched), QString());
    ASSERT_EQ(back.size(), size_t(2));
    EXPECT_EQ(back[1].name, objects[1].name);
    EXPECT_EQ(back[1].track.FrameX, objects[1].track.FrameX);
    EXPECT_EQ(back[0].track.FrameX, objects[0].track.FrameX);
    EXPECT_EQ(touched, (QStringList{objects[0].name, objects[1].name}));
    const QJsonArray masks = QJsonDocument::fromJson(objectsJson(objects, 3)).object().value(QStringLiteral("masks")).toArray();
    ASSERT_EQ(masks.size(), 2);
    EXPECT_EQ(masks[1].toObject().value(QStringLiteral("object")).toString(), objects[1].name);
    // A text naming more objects than anyone tracks changes nothing.
    QByteArray many = "frame,x,y,w,h,object\n";
    for (int k = 0; k < 1000; ++k)
        many += "0,1,1,2,2,o" + QByteArray::number(k) + "\n";
    EXPECT_EQ(readObjectsCsv(many, 3, back, 0), QStringLiteral("The track names more than 1000 objects."));
    EXPECT_EQ(back.size(), size_t(2));
    // Without the column every mask goes to the object chosen.
    ASSERT_EQ(readObjectsCsv("frame,x,y,w,h\n1,2,3,4,5\n", 3, back, 1), QString());
    EXPECT_EQ(back[1].track.FrameX[1], 2.0);
    EXPECT_FALSE(hasMask(back[0].track, 1));
}

// A JSON track comes back through the CSV reader with every name as it was (formulas, quotes,
// commas, apostrophes); what is not a track is refused in words.
TEST(TrackText, JsonTrackReadsBackAsItsObjects)
{
    std::vector<TrackObject> objects(4);
    const QString names[] = {QStringLiteral("Object 1"), QStringLiteral("=HYPERLINK(\"a\",\"b\")"),
                             QStringLiteral("'=1, \"the\" car"), QStringLiteral("''")};
    for (int k = 0; k < 4; ++k) {
        objects[size_t(k)].name = names[k];
        objects[size_t(k)].track = trackOf(4);
        objects[size_t(k)].track.FrameX[size_t(k)] = 3 + k;
        objects[size_t(k)].track.FrameW[size_t(k)] = objects[size_t(k)].track.FrameH[size_t(k)] = 4;
    }
    QByteArray csv;
    ASSERT_EQ(jsonTrackAsCsv(objectsJson(objects, 4), csv), QString());
    std::vector<TrackObject> back;
    ASSERT_EQ(readObjectsCsv(csv, 4, back, -1), QString());
    ASSERT_EQ(back.size(), size_t(4));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(back[size_t(k)].name, names[k]);
        EXPECT_EQ(back[size_t(k)].track.FrameX[size_t(k)], 3.0 + k) << k;
    }

    const std::vector<std::pair<QByteArray, QString>> refused = {
        {"[1, 2]", QStringLiteral("it is JSON, but holds no \"masks\" list as track --format json writes it")},
        {"{\"masks\": [{\"frame\": 1, \"x\": 1, \"y\": 1, \"w\": 2}]}",
         QStringLiteral("mask 1 of its \"masks\" list has no number \"h\"")},
        {"{\"masks\": [{\"frame\": 1, \"x\": 1, \"y\": 1, \"w\": 2, \"h\": 2, \"object\": 7}]}",
         QStringLiteral("mask 1 of its \"masks\" list names its object with no text")},
    };
    for (const auto& [json, said] : refused) {
        QByteArray out;
        EXPECT_EQ(jsonTrackAsCsv(json, out), said) << json.constData();
    }
    QByteArray out;
    EXPECT_TRUE(jsonTrackAsCsv("{\"masks\": [", out).startsWith(QStringLiteral("it is no JSON text (")));
}

// A quoted cell may hold line breaks, as CSV allows and JSON names may: the record runs on to
// the closing quote, the name reads back with each break as a space, and the lines after it keep
// their numbers in what is said of them.
TEST(TrackText, AQuotedCellRunsOverLineBreaks)
{
    struct Case {
        const char* what;
        QByteArray csv;
        QString said;     // empty: read
        QString name;     // of the first object, when read
    };
    QByteArray fromJson;
    ASSERT_EQ(jsonTrackAsCsv("{\"frames\": 3, \"masks\": [{\"frame\": 1, \"x\": 2, \"y\": 3, \"w\": 4, \"h\": 5, "
                             "\"object\": \"Face\\nleft\"}, {\"frame\": 2, \"x\": 2, \"y\": 3, \"w\": 4, \"h\": 5, "
                             "\"object\": \"Plate\\r\\n\\n2\"}]}",
                             fromJson),
              QString());
    const std::vector<Case> cases = {
        {"a JSON track", fromJson, {}, QStringLiteral("Face left")},
        {"a CSV track", "frame,x,y,w,h,object\n1,2,3,4,5,\"a,\n\"\"b\"\"\"\n2,2,3,4,5,c\n", {},
         QStringLiteral("a, \"b\"")},
        {"a line after a broken cell", "frame,x,y,w,h,object\n1,2,3,4,5,\"a\n\nb\"\n2,2,3,x,5,c\n",
         QStringLiteral("Line 5: frame, x, y, w and h must be numbers."), {}},
        {"a cell never closed", "frame,x,y,w,h,object\n1,2,3,4,5,a\n2,2,3,4,5, \"b\n3,2,3,4,5,c\n",
         QStringLiteral("Line 3: a quoted cell is not closed."), {}},
    };
    for (const Case& c : cases) {
        std::vector<TrackObject> back;
        EXPECT_EQ(readObjectsCsv(c.csv, 3, back, -1), c.said) << c.what;
        if (!c.said.isEmpty()) {
            EXPECT_TRUE(back.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(back.size(), size_t(2)) << c.what;
        EXPECT_EQ(back[0].name, c.name) << c.what;
        EXPECT_EQ(back[1].track.FrameX[2], 2.0) << c.what;
        EXPECT_EQ(back[0].track.FrameH[1], 5.0) << c.what;
    }
}

// The track as CSV comes back as it went out, as masks set by hand; a file with anything wrong
// in it changes nothing and names the line.
// A name a spreadsheet would run as a formula is written as text (a leading apostrophe), and
// every name reads back as it was, apostrophes of its own included.
TEST(TrackText, NamesASpreadsheetWouldRunAreWrittenAsText)
{
    struct Case {
        QString name;
        QByteArray cell; // the object cell of the written line
    };
    const std::vector<Case> cases = {
        {QStringLiteral("=HYPERLINK(\"http://x.example\",\"open\")"), "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"open\"\")\""},
        {QStringLiteral("+1+1"), "'+1+1"},
        {QStringLiteral("-2+3"), "'-2+3"},
        {QStringLiteral("@SUM(A1)"), "'@SUM(A1)"},
        {QStringLiteral("'=1"), "''=1"},
        {QStringLiteral("''"), "'''"},
        {QStringLiteral("'quoted'"), "'quoted'"},
        {QStringLiteral("a=b"), "a=b"},
        {QStringLiteral("Plate"), "Plate"},
    };
    for (const Case& c : cases) {
        std::vector<TrackObject> objects(2);
        objects[0].name = QStringLiteral("Object 1");
        objects[1].name = c.name;
        for (TrackObject& o : objects)
            o.track = trackOf(2);
        objects[1].track.FrameX[1] = 3;
        objects[1].track.FrameW[1] = objects[1].track.FrameH[1] = 4;
        const QByteArray csv = objectsCsv(objects, 2);
        EXPECT_EQ(csv, "frame,x,y,w,h,score,source,object\n1,3,0,4,4,,tracked," + c.cell + "\n") << c.name.toStdString();
        std::vector<TrackObject> back(1);
        back[0].name = QStringLiteral("Object 1");
        back[0].track = trackOf(2);
        ASSERT_EQ(readObjectsCsv(csv, 2, back, 0), QString()) << c.name.toStdString();
        ASSERT_EQ(back.size(), size_t(2)) << c.name.toStdString();
        EXPECT_EQ(back[1].name, c.name);
        EXPECT_EQ(back[1].track.FrameX[1], 3.0);
    }
}

TEST(TrackText, CsvRoundTripAndRefusals)
{
    MyTargetImage t = trackOf(6);
    t.FrameX = {10, -1, 12, -1, 14, -1};
    t.FrameY = {20, 0, 22, 0, 24, 0};
    t.FrameW = {8, 0, 8, 0, 9, 0};
    t.FrameH = {6, 0, 6, 0, 7, 0};
    setFrameOrigin(t, 0, MaskSource::Hand);
    setFrameOrigin(t, 2, MaskSource::Tracked, 0.875);
    setFrameOrigin(t, 4, MaskSource::Filled);
    const QByteArray csv = trackCsv(t, 6);
    EXPECT_EQ(csv, QByteArray("frame,x,y,w,h,score,source\n"
                              "0,10,20,8,6,,hand\n"
                              "2,12,22,8,6,0.875,tracked\n"
                              "4,14,24,9,7,,filled\n"));
    MyTargetImage back = trackOf(6);
    int32_t read = 0;
    ASSERT_EQ(readTrackCsv(csv, 6, back, &read), QString());
    EXPECT_EQ(read, 3);
    EXPECT_EQ(back.FrameX, t.FrameX);
    EXPECT_EQ(back.FrameH, t.FrameH);
    for (int f : {0, 2, 4})
        EXPECT_EQ(frameSource(back, f), MaskSource::Hand) << f;

    // Another program's columns, in its own order, with extra ones and fractions.
    MyTargetImage other = trackOf(6);
    ASSERT_EQ(readTrackCsv("label,h,w,y,x,frame\nface,10,12.4,5,7.6,3\r\n", 6, other), QString());
    EXPECT_EQ(other.FrameX[3], 8.0);
    EXPECT_EQ(other.FrameW[3], 12.0);
    EXPECT_EQ(other.FrameH[3], 10.0);

    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"", "The file holds no header line (frame,x,y,w,h)."},
        {"frame,x,y,w\n1,2,3,4\n", "Line 1: the header must name the columns frame, x, y, w and h."},
        {"frame,x,y,w,h\n0,1,2,3,4\n1,a,2,3,4\n", "Line 3: frame, x, y, w and h must be numbers."},
        {"frame,x,y,w,h\n6,1,2,3,4\n", "Line 2: the clip has no frame 6 (it has frames 0 to 5)."},
        {"frame,x,y,w,h\n1.5,1,2,3,4\n", "Line 2: frame, x, y, w and h must be numbers."},
        {"frame,x,y,w,h\n1,1,2,0,4\n", "Line 2: a mask must be at least one pixel wide and high."},
        {"frame,x,y,w,h\n1,nan,2,3,4\n", "Line 2: frame, x, y, w and h must be numbers."},
    };
    for (const Bad& b : bad) {
        MyTargetImage kept = t;
        EXPECT_EQ(readTrackCsv(QByteArray(b.text), 6, kept), QString::fromLatin1(b.error)) << b.text;
        EXPECT_EQ(kept.FrameX, t.FrameX) << b.text;
    }

    // JSON says the same, with null for no score.
    const QJsonObject json = QJsonDocument::fromJson(trackJson(t, 6)).object();
    EXPECT_EQ(json.value(QStringLiteral("frames")).toInt(), 6);
    const QJsonArray masks = json.value(QStringLiteral("masks")).toArray();
    ASSERT_EQ(masks.size(), 3);
    EXPECT_EQ(masks[1].toObject().value(QStringLiteral("score")).toDouble(), 0.875);
    EXPECT_TRUE(masks[0].toObject().value(QStringLiteral("score")).isNull());
    EXPECT_EQ(masks[2].toObject().value(QStringLiteral("source")).toString(), QStringLiteral("filled"));
}

// Hostile texts and blocks cost about what their file does: cells past the columns read are
// not kept, a block's objects past the 1000 read are counted without being built, and clone
// patches are held to the frame and to a budget, their size read before they are decoded.
TEST(Limits, HostileInputsCostAboutTheirSize)
{
    const qsizetype big = qsizetype(24) << 20;
    const QByteArray commas(big, ',');
    struct Text {
        const char* what;
        QByteArray text;
        const char* error;
    };
    const Text texts[] = {
        {"a row of commas", "frame,x,y,w,h\n1,2,3,4,5" + commas + "\n", ""},
        {"a header of commas", "frame" + commas + "\n", "Line 1: the header must name the columns frame, x, y, w and h."},
    };
    for (const Text& t : texts) {
        MyTargetImage track = trackOf(6);
        const long before = peakMb();
        EXPECT_EQ(readTrackCsv(t.text, 6, track), QString::fromLatin1(t.error)) << t.what;
        EXPECT_LT(peakMb() - before, 64) << t.what;
        if (!*t.error) {
            EXPECT_EQ(track.FrameX[1], 2.0) << t.what;
        }
    }

    // A block of 24 million empty maps: the objects are counted, none past the 1000 is built.
    QTemporaryDir dir;
    QByteArray payload = QByteArray::fromHex("a1676f626a65637473") + QByteArray::fromHex("9a");
    QByteArray count(4, '\0');
    qToBigEndian(uint32_t(big), count.data());
    payload += count + QByteArray(big, char(0xa0));
    const QString maps = dir.filePath(QStringLiteral("maps.nmd"));
    ASSERT_TRUE(writeAll(maps, projectWith(4, payload)));
    payload.clear();
    {
        ProjectReader reader;
        ASSERT_EQ(reader.open(maps), QString());
        std::vector<TrackObject> objects(1);
        objects[0].track = trackOf(4);
        const long before = peakMb();
        EXPECT_EQ(reader.readRecords(3, objects[0].track), QString());
        EXPECT_EQ(reader.readObjects(3, objects), QStringLiteral("The project's masks were loaded, but its masks of an "
                                                                 "object could not be read: that part of the file is "
                                                                 "damaged."));
        EXPECT_LT(peakMb() - before, 96);
        EXPECT_EQ(reader.objectsInFile(), big);
        ASSERT_EQ(objects.size(), size_t(1));
        EXPECT_EQ(objects[0].track.FrameX[1], 1.0);
    }

    // Clone patches: one larger than the clip's frame is damaged; past the budget, the objects
    // whose patches do not fit are named and keep no disguise.
    const auto patched = [](int objectCount, QSize size) {
        std::vector<TrackObject> objects(static_cast<size_t>(objectCount));
        for (int k = 0; k < objectCount; ++k) {
            TrackObject& o = objects[size_t(k)];
            o.name = QStringLiteral("p%1").arg(k);
            o.track = trackOf(4);
            o.track.FrameX = {1, 1, 1, 1};
            o.track.FrameW = o.track.FrameH = {4, 4, 4, 4};
            o.disguise = Disguise{3, QColor(1, 2, 3), 4, 4, QImage(size, QImage::Format_RGB32)};
            o.disguise->clone.fill(qRgb(9, 8, 7));
        }
        return objects;
    };
    const auto load = [](const QString& file, QSize frame, std::vector<TrackObject>& back) {
        ProjectReader reader;
        EXPECT_EQ(reader.open(file), QString());
        back.assign(1, TrackObject{});
        back[0].track = trackOf(4);
        reader.readRecords(3, back[0].track);
        return reader.readObjects(3, back, frame);
    };
    const QString large = dir.filePath(QStringLiteral("large.nmd"));
    ASSERT_EQ(writeProject(large, QStringLiteral("/x.avi"), 3, patched(2, QSize(200, 100))), QString());
    std::vector<TrackObject> back;
    EXPECT_EQ(load(large, QSize(160, 120), back), QStringLiteral("The project's masks were loaded, but its disguise could "
                                                                 "not be read: that part of the file is damaged."));
    ASSERT_EQ(back.size(), size_t(2));
    EXPECT_FALSE(back[0].disguise);
    EXPECT_FALSE(back[1].disguise);
    EXPECT_EQ(load(large, QSize(200, 100), back), QString());
    ASSERT_TRUE(back[1].disguise);
    EXPECT_EQ(back[1].disguise->clone.size(), QSize(200, 100));

    const QString many = dir.filePath(QStringLiteral("many.nmd"));
    ASSERT_EQ(writeProject(many, QStringLiteral("/x.avi"), 3, patched(6, QSize(4096, 4096))), QString());
    EXPECT_EQ(load(many, QSize(), back), QStringLiteral("The clone patches of 2 objects were not loaded: together the "
                                                        "project's patches would hold more than 64 million pixels."));
    ASSERT_EQ(back.size(), size_t(6));
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(bool(back[k].disguise), k < 4) << k;
}

// A row of a track text is a mask, even one whose left edge lies at x = -1 (the track's mark of
// no mask): it is kept, over the same pixels, one pixel narrower from x = 0.
TEST(TrackText, ARowAtXMinusOneIsAMask)
{
    MyTargetImage t;
    resetTrack(t, 3);
    ASSERT_EQ(readTrackCsv("frame,x,y,w,h\n1,-1,5,10,10\n2,-0.6,5,10,10\n", 3, t), QString());
    for (int f : {1, 2}) {
        EXPECT_TRUE(hasMask(t, f)) << f;
        EXPECT_EQ(t.FrameX[size_t(f)], 0.0) << f;
        EXPECT_EQ(t.FrameW[size_t(f)], 9.0) << f;
    }
}

// Masks the detector placed keep their source "found", the clip's last frame's too; a reader of
// before that source takes them as tracked and still loads the last frame's mask.
TEST(ProjectFile, FoundSourceKeptAndOlderReadersSeeTracked)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("found.nmd"));
    std::vector<TrackObject> objects(1);
    objects[0].name = QStringLiteral("Face 1");
    objects[0].track = trackOf(4);
    for (int f = 0; f < 4; ++f) {
        objects[0].track.FrameX[size_t(f)] = 10.0 + f;
        objects[0].track.FrameY[size_t(f)] = 20.0;
        objects[0].track.FrameW[size_t(f)] = 30.0;
        objects[0].track.FrameH[size_t(f)] = 40.0;
    }
    setFrameOrigin(objects[0].track, 0, MaskSource::Found);
    setFrameOrigin(objects[0].track, 1, MaskSource::Tracked, 0.9);
    setFrameOrigin(objects[0].track, 2, MaskSource::Tracked, 0.8);
    setFrameOrigin(objects[0].track, 3, MaskSource::Found);
    ASSERT_EQ(writeProject(file, QStringLiteral("/clip.avi"), 3, objects), QString());

    ProjectReader reader;
    ASSERT_EQ(reader.open(file), QString());
    std::vector<TrackObject> back(1);
    back[0].track = trackOf(4);
    ASSERT_EQ(reader.readRecords(3, back[0].track), QString());
    ASSERT_EQ(reader.readObjects(3, back), QString());
    ASSERT_EQ(back.size(), 1u);
    const MaskSource expected[] = {MaskSource::Found, MaskSource::Tracked, MaskSource::Tracked, MaskSource::Found};
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(frameSource(back[0].track, f), expected[f]) << f;
    EXPECT_EQ(back[0].track.FrameX[3], 13.0);

    // What an older reader reads: the last frame's array with a source it knows.
    const QByteArray block = projectBlock(3, objects);
    const QCborMap top = QCborValue::fromCbor(block.mid(16)).toMap();
    const QCborMap object = top.value(QLatin1String("objects")).toArray().at(0).toMap();
    const QCborArray last = object.value(QLatin1String("last")).toArray();
    ASSERT_EQ(last.size(), 6);
    EXPECT_EQ(last.at(5).toInteger(), qint64(MaskSource::Tracked));
    EXPECT_EQ(object.value(QLatin1String("lastsource")).toInteger(), qint64(MaskSource::Found));
}

// As many objects as a track text may name, each masked on one frame of a clip of hours, take
// a few megabytes: their tracks hold their masked frames, not one record per frame each.
TEST(TrackText, TheMostObjectsOnALongClipTakeLittleMemory)
{
    constexpr int32_t frames = 300000;
    QByteArray text = "frame,x,y,w,h,object\n";
    for (int k = 0; k < kMostObjects; ++k)
        text += QByteArray::number(k * 299) + ",1,1,4,4,o" + QByteArray::number(k) + "\n";
    std::vector<TrackObject> objects;
    int32_t read = 0;
    ASSERT_EQ(readObjectsCsv(text, frames, objects, -1, &read), QString());
    ASSERT_EQ(objects.size(), size_t(kMostObjects));
    EXPECT_EQ(read, kMostObjects);
    size_t bytes = 0;
    for (const TrackObject& o : objects)
        bytes += trackBytes(o.track);
    EXPECT_LT(bytes, size_t(16) << 20);
    EXPECT_TRUE(hasMask(objects[999].track, 999 * 299));
    EXPECT_EQ(objects[999].track.FrameX.size(), size_t(frames));
    EXPECT_EQ(objectsCsv({objects[999]}, frames), QByteArray("frame,x,y,w,h,score,source,object\n"
                                                           "298701,1,1,4,4,,hand,o999\n"));
}

// Every frame of every object is written, masked or not: a project whose block would pass the
// 4 GB its length can say, or whose making would need more memory than there is, is refused
// before anything is made, and the file at its name stays as it was.
TEST(ProjectFile, AProjectTooLargeToWriteIsRefusedWithTheLimit)
{
    constexpr qint64 gb = qint64(1) << 30;
    struct Case {
        const char* what;
        size_t objects;
        int32_t lastframe;
        qint64 available;
        const char* said; // empty: it can be written
    };
    const Case cases[] = {
        {"the most objects on a clip of hours", 1000, 300000, 64 * gb,
         "A project of 1000 objects on 300000 frames cannot be written: its records would take 11723 MB, and a "
         "project holds at most 4095 MB."},
        {"fewer objects, too little memory", 100, 300000, gb,
         "Writing a project of 100 objects on 300000 frames needs about 3.4 GB of memory, and this machine has 1.0 GB "
         "available."},
        {"fewer objects, memory enough", 100, 300000, 16 * gb, ""},
        {"one object on a clip of hours", 1, 300000, gb, ""},
        {"memory not known", 100, 300000, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(projectTooLarge(c.objects, c.lastframe, c.available).toStdString(), std::string(c.said)) << c.what;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    writeAll(file, "before");
    std::vector<TrackObject> objects(3);
    for (size_t k = 0; k < objects.size(); ++k) {
        objects[k].name = QStringLiteral("o%1").arg(k);
        objects[k].track = trackOf(10001);
    }
    qputenv("NIMBREL_AVAILABLE_MEMORY", "1048576");
    const QString refused = writeProject(file, QStringLiteral("/clips/c.avi"), 10000, objects);
    qunsetenv("NIMBREL_AVAILABLE_MEMORY");
    EXPECT_EQ(refused.toStdString(), "Writing a project of 3 objects on 10000 frames needs about 3.5 MB of memory, and "
                                     "this machine has 1.0 MB available.");
    EXPECT_EQ(readAll(file), QByteArray("before"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("p.nmd")});
    EXPECT_EQ(writeProject(file, QStringLiteral("/clips/c.avi"), 10000, objects), QString());
}

// Masks spread over every page of frames of a long clip take what full tracks would: a text
// whose masks would not fit in the memory there is is refused before any object changes.
TEST(TrackText, MasksThatWouldNotFitInMemoryAreRefused)
{
    QByteArray text = "frame,x,y,w,h,object\n";
    for (int k = 0; k < 3; ++k)
        for (int32_t f = 0; f < 100000; f += 256)
            text += QByteArray::number(f) + ",1,1,4,4,o" + QByteArray::number(k) + "\n";
    std::vector<TrackObject> objects(1);
    objects[0].name = QStringLiteral("o0");
    objects[0].track = trackOf(100000);
    qputenv("NIMBREL_AVAILABLE_MEMORY", "4194304");
    const QString refused = readObjectsCsv(text, 100000, objects, 0);
    qunsetenv("NIMBREL_AVAILABLE_MEMORY");
    EXPECT_EQ(refused.toStdString(), "Reading the track's 1173 masks needs about 9.6 MB of memory, and this machine has "
                                     "4.0 MB available.");
    ASSERT_EQ(objects.size(), size_t(1));
    EXPECT_FALSE(anyMask(objects[0].track));
    qputenv("NIMBREL_AVAILABLE_MEMORY", "16777216");
    EXPECT_EQ(readObjectsCsv(text, 100000, objects, 0), QString());
    qunsetenv("NIMBREL_AVAILABLE_MEMORY");
    EXPECT_EQ(objects.size(), size_t(3));
    EXPECT_TRUE(hasMask(objects[2].track, 99840));
}

// A project whose block would not fit in the memory available loads its first object's masks
// and says why the rest did not load; with the memory, all of it loads.
TEST(ProjectFile, ABlockTooLargeForTheMemoryIsNotReadAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("p.nmd"));
    std::vector<TrackObject> objects(3);
    for (size_t k = 0; k < objects.size(); ++k) {
        objects[k].name = QStringLiteral("o%1").arg(k);
        objects[k].track = trackOf(10001);
        objects[k].track.FrameX[5] = double(k + 1);
    }
    ASSERT_EQ(writeProject(file, QStringLiteral("/clips/c.avi"), 10000, objects), QString());
    for (const bool enough : {false, true}) {
        ProjectReader reader;
        ASSERT_EQ(reader.open(file), QString());
        std::vector<TrackObject> back(1);
        back[0].track = trackOf(10001);
        ASSERT_EQ(reader.readRecords(10000, back[0].track), QString());
        qputenv("NIMBREL_AVAILABLE_MEMORY", enough ? "16777216" : "104857");
        const QString said = reader.readObjects(10000, back);
        qunsetenv("NIMBREL_AVAILABLE_MEMORY");
        EXPECT_EQ(back[0].track.FrameX[5], 1.0) << enough;
        if (enough) {
            EXPECT_EQ(said, QString());
            ASSERT_EQ(back.size(), size_t(3));
            EXPECT_EQ(back[2].track.FrameX[5], 3.0);
        } else {
            EXPECT_EQ(said.toStdString(), "The project's first object was loaded, but not the rest: reading its other "
                                          "objects, scores, mask sources and disguise needs about 1.7 MB of memory, "
                                          "and this machine has 0.1 MB available.");
            EXPECT_EQ(back.size(), size_t(1));
        }
    }
}
