#include "exportrun.h"

#include "clipwriter.h"
#include "testclips.h"
#include "videoclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

} // namespace
