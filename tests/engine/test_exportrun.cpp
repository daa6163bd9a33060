#include "exportrun.h"

#include "clipwriter.h"
#include "files.h"
#include "memoryneed.h"
#include "testclips.h"
#include "videoclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace nimbrel;

namespace {

// A clip of six frames stored losslessly, so that what is written can be compared pixel for pixel.
class ExportRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_clipPath = testclips::makeClip(QDir(m_dir.path()), QStringLiteral("clip.avi"), 6, 160, 120, false,
                                         QStringLiteral("ffv1"));
        ASSERT_FALSE(m_clipPath.isEmpty());
        ASSERT_EQ(VideoClip::open(m_clipPath, m_clip).stage, VideoClip::OpenStage::Ok);
        resetTrack(m_track, m_clip->frameCount());
        // A red square on frames 1 and 3 only.
        for (int f : {1, 3}) {
            m_track.FrameX[size_t(f)] = 20;
            m_track.FrameY[size_t(f)] = 30;
            m_track.FrameW[size_t(f)] = 16;
            m_track.FrameH[size_t(f)] = 16;
            setFrameOrigin(m_track, f, MaskSource::Hand, 1.0);
        }
        m_choice.encoder = QStringLiteral("ffv1");
    }

    QString out(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    // The hidden files being written beside the outputs.
    QStringList parts() const
    {
        return QDir(m_dir.path()).entryList(QStringList{QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    }
    std::vector<PaintedObject> painted() const
    {
        Disguise red;
        red.colour = Qt::red;
        return {paintedObject(m_track, red, false)};
    }
    ExportResult run(const QString& path, const ExportHooks& hooks)
    {
        QImage frame(m_clip->fileInfo().width, m_clip->fileInfo().height, QImage::Format_RGB32);
        frame.fill(Qt::black);
        return runExport(*m_clip, path, m_choice, frame, [this](int32_t) { return painted(); }, hooks);
    }

    QTemporaryDir m_dir;
    QString m_clipPath;
    std::unique_ptr<VideoClip> m_clip;
    MyTargetImage m_track;
    CompressionChoice m_choice;
};

// Every frame but the last of an AVI clip goes out, painted where the track has a mask and as
// decoded elsewhere; the hooks see each frame before it is written, then the finish.
TEST_F(ExportRunTest, WritesEveryFramePaintedAndTellsEachStep)
{
    QStringList steps;
    ExportHooks hooks;
    hooks.started = [&] { steps << QStringLiteral("started"); return true; };
    hooks.progress = [&](int32_t done, int32_t total) { steps << QStringLiteral("progress %1/%2").arg(done).arg(total); return true; };
    hooks.painted = [&](int32_t i, const QRect& changed) {
        // What the disguise changed: the mask and the blended band round it, nothing on frames
        // without a mask.
        const bool masked = i == 1 || i == 3;
        steps << QStringLiteral("painted %1 %2").arg(i).arg(changed.contains(QRect(20, 30, 16, 16)) ? QStringLiteral("mask") : changed.isEmpty() ? QStringLiteral("-") : QStringLiteral("other"));
        EXPECT_EQ(changed.isEmpty(), !masked) << "frame " << i;
        return true;
    };
    const QString path = out(QStringLiteral("out.avi"));
    const ExportResult r = run(path, hooks);
    ASSERT_TRUE(r.written()) << qPrintable(r.failureText());
    EXPECT_TRUE(r.notes.isEmpty()) << qPrintable(r.notes.join(u'\n'));
    EXPECT_EQ(steps.join(u','), QStringLiteral("started,progress 0/5,painted 0 -,progress 1/5,painted 1 mask,"
                                               "progress 2/5,painted 2 -,progress 3/5,painted 3 mask,"
                                               "progress 4/5,painted 4 -,progress 5/5"))
        << qPrintable(steps.join(u','));
    std::unique_ptr<VideoClip> written;
    ASSERT_EQ(VideoClip::open(path, written).stage, VideoClip::OpenStage::Ok);
    ASSERT_EQ(written->frameCount(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        QImage got, source;
        ASSERT_EQ(written->fetch(i, got), 0u);
        ASSERT_EQ(m_clip->fetch(i, source), 0u);
        const bool masked = i == 1 || i == 3;
        EXPECT_EQ(got.pixelColor(28, 38), masked ? QColor(Qt::red) : source.pixelColor(28, 38)) << "frame " << i;
        EXPECT_EQ(got.pixelColor(100, 90), source.pixelColor(100, 90)) << "frame " << i;
    }
}

// A stop from any hook, at any point, writes nothing: a file already at the path is kept and
// nothing is left beside it.
TEST_F(ExportRunTest, AStopAnywhereLeavesTheFolderAsItWas)
{
    struct Case {
        const char* what;
        int startedAnswer; // -1: no stop here
        int progressStopAt; // the `done` value that stops, -1 none
        int paintedStopAt;
    };
    for (const Case& c : {Case{"started", 0, -1, -1}, Case{"progress before frame 2", -1, 2, -1},
                          Case{"painted frame 3", -1, -1, 3}, Case{"progress before the finish", -1, 5, -1}}) {
        const QString path = out(QStringLiteral("kept.avi"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("kept");
        }
        int paintedCalls = 0;
        ExportHooks hooks;
        hooks.started = [&] { return c.startedAnswer != 0; };
        hooks.progress = [&](int32_t done, int32_t) { return done != c.progressStopAt; };
        hooks.painted = [&](int32_t i, const QRect&) { ++paintedCalls; return i != c.paintedStopAt; };
        const ExportResult r = run(path, hooks);
        EXPECT_EQ(r.end, ExportResult::End::Stopped) << c.what;
        EXPECT_FALSE(r.written()) << c.what;
        EXPECT_EQ(r.code, 0u) << c.what;
        EXPECT_EQ(paintedCalls, c.startedAnswer == 0 ? 0 : c.progressStopAt == 2 ? 2 : c.paintedStopAt == 3 ? 4 : 5)
            << c.what;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("kept")) << c.what;
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("clip.avi"), QStringLiteral("kept.avi")}))
            << c.what;
    }
}

// A writer that cannot be opened ends the run before it starts, naming the step and the reason.
TEST_F(ExportRunTest, AnOutputThatCannotBeOpenedIsNeverStarted)
{
    bool started = false;
    ExportHooks hooks;
    hooks.started = [&] { started = true; return true; };
    const ExportResult r = run(out(QStringLiteral("missing/out.avi")), hooks);
    EXPECT_EQ(r.end, ExportResult::End::NotBegun);
    EXPECT_NE(r.code, 0u);
    EXPECT_FALSE(r.operation.isEmpty());
    EXPECT_FALSE(r.failureText().isEmpty());
    EXPECT_FALSE(r.badSize());
    EXPECT_FALSE(started);
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("missing"))));
}

// Someone who can write in the output's folder swaps the hidden file being written for a link to
// a file of theirs, once it is made and again just before it takes its name: nothing is written
// into their file (nor read from it, as the MP4 muxer reads its own file again to put its index
// first), the output never becomes the link, and the export fails naming what happened.
TEST_F(ExportRunTest, AHiddenFileSwappedForALinkIsNeitherWrittenThroughNorPutInPlace)
{
    struct Case {
        const char* name;
        const char* encoder;
        bool atStart; // swapped once the writer is open, else before the file takes its name
    };
    const QString theirs = out(QStringLiteral("theirs.bin"));
    for (const Case& c : {Case{"out.avi", "ffv1", true}, Case{"out.mp4", "mpeg4", true}, Case{"out.mkv", "ffv1", true},
                          Case{"late.avi", "ffv1", false}, Case{"late.mp4", "mpeg4", false}}) {
        ASSERT_TRUE(testfiles::writeAll(theirs, "their own bytes"));
        const QString path = out(QString::fromLatin1(c.name));
        m_choice.encoder = QString::fromLatin1(c.encoder);
        bool swapped = false;
        const auto swap = [&] {
            const QStringList found = parts();
            ASSERT_EQ(found.size(), 1) << c.name;
            const QString link = out(QStringLiteral("link"));
            ASSERT_TRUE(QFile::link(theirs, link));
            ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(out(found.first())).constData()), 0);
            swapped = true;
        };
        ExportHooks hooks;
        hooks.started = [&] {
            if (c.atStart)
                swap();
            return true;
        };
        hooks.progress = [&](int32_t done, int32_t total) {
            if (!c.atStart && done == total)
                swap();
            return true;
        };
        const ExportResult r = run(path, hooks);
        ASSERT_TRUE(swapped) << c.name;
        EXPECT_EQ(r.end, ExportResult::End::NotSaved) << c.name;
        EXPECT_TRUE(r.failureText().contains(QStringLiteral("replaced by another"))) << qPrintable(r.failureText());
        EXPECT_EQ(testfiles::readAll(theirs), QByteArray("their own bytes")) << c.name;
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
        // Their link is theirs: left where they put it.
        for (const QString& p : parts())
            QFile::remove(out(p));
    }
}

// A part left by a writer that was killed is removed by the next export to that name: a private
// regular file of this user's, named as the writer names its parts. Anything else is left: one a
// running writer holds (locked), one of another output, a user's own file of a like name, one
// others may read, one of another user, a FIFO (never opened: the export must not wait on it) and
// a link. The export writes through a part of its own all the same.
TEST_F(ExportRunTest, OnlyKilledWritersPartsOfTheSameOutputAreRemoved)
{
    enum class Kind { File, Held, Fifo, Link };
    struct Case {
        const char* name;
        Kind kind;
        int mode;
        bool removed;
    };
    const Case cases[] = {
        {".out.avi.Ab3dEf.part", Kind::File, 0600, true},
        {".out.avi.Held00.part", Kind::Held, 0600, false},
        {".other.avi.Ab3dEf.part", Kind::File, 0600, false},
        {".out.avi.backup.part", Kind::File, 0644, false},
        {".out.avi.bak-up.part", Kind::File, 0600, false},
        {".out.avi.Ab3d.f.part", Kind::File, 0600, false},
        {".out.avi.Gh5jKl.part", Kind::File, 0644, false},
        {".out.avi.Mn6pQr.part", Kind::File, 0700, false},
        {".out.avi.Fifo01.part", Kind::Fifo, 0600, false},
        {".out.avi.Link01.part", Kind::Link, 0600, false},
    };
    const QString target = out(QStringLiteral("target.bin"));
    ASSERT_TRUE(testfiles::writeAll(target, "theirs"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    int holder = -1;
    for (const Case& c : cases) {
        const QByteArray path = QFile::encodeName(out(QString::fromLatin1(c.name)));
        switch (c.kind) {
        case Kind::File:
        case Kind::Held:
            ASSERT_TRUE(testfiles::writeAll(out(QString::fromLatin1(c.name)), "left")) << c.name;
            ASSERT_EQ(::chmod(path.constData(), mode_t(c.mode)), 0) << c.name;
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.constData(), mode_t(c.mode)), 0) << c.name;
            ASSERT_EQ(::chmod(path.constData(), mode_t(c.mode)), 0) << c.name;
            break;
        case Kind::Link:
            ASSERT_TRUE(QFile::link(target, out(QString::fromLatin1(c.name)))) << c.name;
            break;
        }
        if (c.kind == Kind::Held) {
            holder = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
    }
    // Run as root, a part of another user's is left too.
    const char* const theirs = ".out.avi.Other1.part";
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        const QByteArray path = QFile::encodeName(out(QString::fromLatin1(theirs)));
        ASSERT_TRUE(testfiles::writeAll(out(QString::fromLatin1(theirs)), "left"));
        ASSERT_EQ(::chmod(path.constData(), 0600), 0);
        ASSERT_EQ(::chown(path.constData(), 4321, 4321), 0);
    }
    // Whether anything opens the FIFO.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(out(QStringLiteral(".out.avi.Fifo01.part"))).constData(),
                                  IN_OPEN | IN_ACCESS),
              0);
    const auto there = [this](const char* name) {
        struct stat st = {};
        return ::lstat(QFile::encodeName(out(QString::fromLatin1(name))).constData(), &st) == 0;
    };
    int ownParts = -1;
    ExportHooks hooks;
    hooks.started = [&] {
        // The only part beside those set up is the export's own.
        ownParts = 0;
        for (const QString& p : QDir(m_dir.path()).entryList(QStringList{QStringLiteral(".out.avi.*.part")},
                                                             QDir::AllEntries | QDir::Hidden | QDir::System)) {
            const QByteArray name = p.toLatin1();
            const bool known = std::any_of(std::begin(cases), std::end(cases),
                                           [&](const Case& c) { return name == c.name; })
                               || (asRoot && name == theirs);
            ownParts += known ? 0 : 1;
        }
        return true;
    };
    const ExportResult r = run(out(QStringLiteral("out.avi")), hooks);
    ::close(holder);
    ASSERT_TRUE(r.written()) << qPrintable(r.failureText());
    EXPECT_EQ(ownParts, 1);
    char events[4096];
    const ssize_t opened = ::read(watch, events, sizeof events);
    const int readError = errno;
    ::close(watch);
    EXPECT_TRUE(opened == -1 && readError == EAGAIN) << "the FIFO was opened";
    for (const Case& c : cases)
        EXPECT_EQ(there(c.name), !c.removed) << c.name;
    if (asRoot) {
        EXPECT_TRUE(there(theirs));
    }
    EXPECT_EQ(testfiles::readAll(out(QStringLiteral(".out.avi.Held00.part"))), QByteArray("left"));
    EXPECT_EQ(testfiles::readAll(target), QByteArray("theirs"));
    EXPECT_TRUE(QFileInfo(out(QStringLiteral(".out.avi.Link01.part"))).isSymLink());
    // Only the export's own part became the output: none are left but those set up.
    QStringList left = QDir(m_dir.path()).entryList(QStringList{QStringLiteral(".out.avi.*.part")},
                                                    QDir::AllEntries | QDir::Hidden | QDir::System);
    const auto kept = std::count_if(std::begin(cases), std::end(cases), [](const Case& c) {
        return !c.removed && QByteArray(c.name).startsWith(".out.avi.");
    });
    EXPECT_EQ(left.size(), kept + (asRoot ? 1 : 0)) << qPrintable(left.join(u' '));
}

// The part being written is held against another run's clearing while it is written.
TEST_F(ExportRunTest, ThePartBeingWrittenIsLocked)
{
    bool lockedElsewhere = false;
    ExportHooks hooks;
    hooks.started = [&] {
        const QStringList found = parts();
        EXPECT_EQ(found.size(), 1);
        if (found.size() != 1)
            return true;
        const int fd = ::open(QFile::encodeName(out(found.first())).constData(), O_RDONLY | O_CLOEXEC);
        lockedElsewhere = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        return true;
    };
    ASSERT_TRUE(run(out(QStringLiteral("out.avi")), hooks).written());
    EXPECT_TRUE(lockedElsewhere);
}

// A file written over keeps the permissions the user gave it; a new one gets those of a new
// file; the part is private while it is written.
TEST_F(ExportRunTest, AFileWrittenOverKeepsItsPermissions)
{
    const mode_t mask = ::umask(022);
    struct Case {
        const char* name;
        int before; // -1: no file there
        int after;
    };
    for (const Case& c : {Case{"private.avi", 0600, 0600}, Case{"shared.avi", 0664, 0664}, Case{"new.avi", -1, 0644}}) {
        const QString path = out(QString::fromLatin1(c.name));
        if (c.before >= 0) {
            ASSERT_TRUE(testfiles::writeAll(path, "old"));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.before)), 0);
        }
        int partMode = -1;
        ExportHooks hooks;
        hooks.started = [&] {
            struct stat st = {};
            const QStringList found = parts();
            if (found.size() == 1 && ::stat(QFile::encodeName(out(found.first())).constData(), &st) == 0)
                partMode = int(st.st_mode & 0777);
            return true;
        };
        ASSERT_TRUE(run(path, hooks).written()) << c.name;
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 0777), c.after) << c.name;
        EXPECT_EQ(partMode, 0600) << c.name;
    }
    ::umask(mask);
}

// An export that would need more memory than the machine has is refused before it starts: no
// file is made and the one at the output's name stays; the words say how much it needs and how
// much there is.
TEST_F(ExportRunTest, AnExportTooLargeForTheMemoryIsRefusedBeforeItStarts)
{
    const QString path = out(QStringLiteral("kept.avi"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    struct Available {
        explicit Available(const QByteArray& bytes) { qputenv("NIMBREL_AVAILABLE_MEMORY", bytes); }
        ~Available() { qunsetenv("NIMBREL_AVAILABLE_MEMORY"); }
    };
    {
        // Five frames of 160 x 120 written with ffv1: twenty pictures of 76,800 bytes at most.
        const Available small("524288");
        bool started = false;
        ExportHooks hooks;
        hooks.started = [&] { started = true; return true; };
        const ExportResult r = run(path, hooks);
        EXPECT_EQ(r.end, ExportResult::End::NotBegun);
        EXPECT_FALSE(started);
        const QString said = QStringLiteral(
            "An export of 160 x 120 pixels needs about 1.0 MB of memory, and this machine has 0.5 MB available.");
        EXPECT_EQ(r.failureText().toStdString(), said.toStdString());
        const ExportSaid window = windowSays(r, 160, 120);
        EXPECT_EQ(window.text.toStdString(), said.toStdString());
        EXPECT_TRUE(window.error);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("kept"));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("clip.avi"), QStringLiteral("kept.avi")}));
    }
    const Available enough("1048576");
    const ExportResult r = run(out(QStringLiteral("fits.avi")), {});
    EXPECT_TRUE(r.written()) << qPrintable(r.failureText());
}

// What a picture's size, the clip's length and the encoder's look-ahead need, against what the
// machine has.
TEST(MemoryNeed, AHugePictureOrAnEncoderThatLooksAheadNeedsMore)
{
    constexpr qint64 gb = qint64(1) << 30;
    struct Case {
        const char* what;
        int width, height;
        int32_t frames;
        const char* encoder;
        qint64 available;
        const char* said; // empty: it fits
    };
    const Case cases[] = {
        {"8192 pixels square, H.264, 60 frames", 8192, 8192, 60, "libx264", 12 * gb,
         "An export needs about 15.0 GB of memory, and this machine has 12.0 GB available."},
        {"the same with more memory", 8192, 8192, 60, "libx264", 16 * gb, ""},
        {"the same into Motion JPEG, which holds no frames ahead", 8192, 8192, 60, "mjpeg", 12 * gb, ""},
        {"8192 pixels square, HEVC, 20 frames", 8192, 8192, 20, "libx265", 8 * gb,
         "An export needs about 10.0 GB of memory, and this machine has 8.0 GB available."},
        {"a 4K clip of an hour", 3840, 2160, 90000, "libvpx-vp9", 4 * gb, ""},
        {"memory not known", 8192, 8192, 60, "libx264", 0, ""},
    };
    for (const Case& c : cases) {
        const qint64 need = exportMemoryNeed(c.width, c.height, c.frames, QString::fromLatin1(c.encoder));
        EXPECT_EQ(memoryRefusal(QStringLiteral("An export"), need, c.available).toStdString(), std::string(c.said))
            << c.what;
    }
    // What the system says is available is read from it where nothing else is given.
    qunsetenv("NIMBREL_AVAILABLE_MEMORY");
    EXPECT_GT(availableMemory(), qint64(1) << 20);
}

} // namespace
