#include "files.h"
#include "projectfile.h"

#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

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
    ASSERT_EQ(bytes.size(), 260 + 3 * 32);
    Head h;
    std::memcpy(&h, bytes.constData(), sizeof h);
    EXPECT_EQ(QByteArray(h.path, h.length), QByteArray("/clips/caf\xC3\xA9.avi"));
    EXPECT_EQ(h.count, 3);
    for (int i = 0; i < 3; ++i) {
        Record r;
        std::memcpy(&r, bytes.constData() + 260 + 32 * i, sizeof r);
        EXPECT_EQ(std::memcmp(&r.x, &t.FrameX[size_t(i)], 8), 0) << i;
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
