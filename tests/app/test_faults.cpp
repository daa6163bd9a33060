/*
 * Checks that failed saves, exports and opens leave earlier files and the open clip intact. A test
 * opens a clip in a Window, queues the answers its dialogs will give, triggers an action, then
 * compares the collected messages and the bytes on disk. The clip and the temporary folder are
 * shared by the tests, so damage to either would carry into later ones.
 */
#include "files.h"
#include "filesizelimit.h"
#include "testclips.h"
#include "testwindow.h"

#include <QFile>
#include <QTemporaryDir>

using namespace nimbrel;
using testfiles::readAll;
using testfiles::writeAll;

namespace {

QStringList leftovers(const QString& dir)
{
    // Matches a name like "work.nmd.x" but not "work.nmd" itself, so a finished project is not
    // counted. Hidden is needed for names that begin with a dot.
    return QDir(dir).entryList({QStringLiteral("*.part"), QStringLiteral("*.nmd.*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class FaultTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

    struct Window : TestWindow {
        explicit Window(const QString& clip) { form->openavi(clip); }
    };

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so they can rely on m_clip.
        QVERIFY(m_dir.isValid());
        m_clip = testclips::makeClip(QDir(m_dir.path()), "clip.avi", 40, 160, 120, true);
        QVERIFY(!m_clip.isEmpty());
    }

    void fullDiskDuringProjectSaveKeepsTheEarlierProject()
    {
        Window w(m_clip);
        const QString project = m_dir.filePath(QStringLiteral("work.nmd"));
        QVERIFY(writeAll(project, "the earlier project"));
        w.dialogs->answers.push_back(project);
        {
            // The earlier project is written before the limit exists, and the inner block destroys
            // the limiter before the checks run.
            FileSizeLimit limit(300); // the head fits, the 39 records do not
            w.ui().SaveWork1->trigger();
        }
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("I/O error %1").arg(EFBIG)});
        QCOMPARE(readAll(project), QByteArray("the earlier project"));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void fullDiskDuringExportKeepsTheEarlierOutput()
    {
        Window w(m_clip);
        const QString out = m_dir.filePath(QStringLiteral("out.avi"));
        QVERIFY(writeAll(out, "the earlier output"));
        CompressionChoice raw;
        raw.encoder = QStringLiteral("rawvideo");
        w.dialogs->answers.push_back(out);
        w.dialogs->compressions.push_back(raw);
        {
            // Even at one byte a pixel, a 160 by 120 frame takes 19,200 bytes, so forty need
            // 768,000 against a limit of 204,800.
            FileSizeLimit limit(200 * 1024); // a few frames fit, not forty
            w.ui().Write1->trigger();
        }
        QCOMPARE(w.dialogs->messages.size(), 1);
        // Either prefix passes, and the size check above keeps first() off an empty list.
        QVERIFY2(w.dialogs->messages.first().startsWith(QStringLiteral("Write Frame : "))
                     || w.dialogs->messages.first().startsWith(QStringLiteral("save : ")),
                 qPrintable(w.dialogs->messages.first()));
        QCOMPARE(readAll(out), QByteArray("the earlier output"));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void outputOverTheOpenClipIsRefused()
    {
        Window w(m_clip);
        const QByteArray before = readAll(m_clip);
        w.dialogs->answers.push_back(m_clip);
        w.dialogs->compressions.push_back(CompressionChoice{});
        w.ui().Write1->trigger();
        QCOMPARE(w.dialogs->messages,
                 QStringList{QStringLiteral("The output file is the clip being read. Please choose another name.")});
        // The refusal has to come before the compression dialog, so the queued choice stays
        // unused.
        QCOMPARE(w.dialogs->compressionDialogs, 0);
        QCOMPARE(readAll(m_clip), before);
        // Through another name of the same file as well.
        const QString link = m_dir.filePath(QStringLiteral("link.avi"));
        QVERIFY(QFile::link(m_clip, link));
        w.dialogs->answers.push_back(link);
        w.ui().Write1->trigger();
        QCOMPARE(w.dialogs->messages.size(), 2);
        QCOMPARE(readAll(m_clip), before);
    }

    void clipCutShortOrRemovedWhilePlaying()
    {
        const QString copy = m_dir.filePath(QStringLiteral("shrinking.avi"));
        // QFile::copy does not overwrite an existing file.
        QFile::remove(copy);
        QVERIFY(QFile::copy(m_clip, copy));
        Window w(copy);
        QVERIFY(w.form->clipOpen());
        // Cut only after opening, so the open sees a whole file and the loss is met during
        // playback.
        QVERIFY(QFile::resize(copy, QFileInfo(copy).size() / 3));
        w.click(w.ui().playbut);
        QVERIFY(w.dialogs->messages.contains(QStringLiteral("Error")));
        QCOMPARE(w.form->currentframe, w.form->lastframe);
        QVERIFY(!w.form->framebitmap.isNull());

        const QString gone = m_dir.filePath(QStringLiteral("gone.avi"));
        QFile::remove(gone);
        QVERIFY(QFile::copy(m_clip, gone));
        Window g(gone);
        QVERIFY(QFile::remove(gone)); // still open: its data stays readable
        g.click(g.ui().playbut);
        QVERIFY(g.dialogs->messages.isEmpty());
        QCOMPARE(g.form->currentframe, g.form->lastframe);
    }

    void absurdFrameSizeIsRefusedAtOnce()
    {
        // An uncompressed clip whose headers are made to claim 60000 x 60000 pixels.
        const QString small = testclips::makeClip(QDir(m_dir.path()), "raw.avi", 2, 32, 16, false, QStringLiteral("rawvideo"));
        QByteArray data = readAll(small);
        // Stores the value low byte first, as AVI headers do: 60000 is 0xEA60, giving 60 EA 00 00.
        const auto put = [&](qsizetype at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                data[at + i] = char((v >> (8 * i)) & 0xff);
        };
        const qsizetype avih = data.indexOf("avih");
        const qsizetype strf = data.indexOf("strf");
        QVERIFY(avih > 0 && strf > 0);
        // The 8 skips the four-character tag and the four-byte chunk length; the second number is
        // the field's offset within the chunk data.
        put(avih + 8 + 32, 60000); // dwWidth
        put(avih + 8 + 36, 60000); // dwHeight
        put(strf + 8 + 4, 60000);  // biWidth
        put(strf + 8 + 8, 60000);  // biHeight
        const QString huge = m_dir.filePath(QStringLiteral("huge.avi"));
        QVERIFY(writeAll(huge, data));
        // A good clip is opened first so the last check can show that the refused one did not
        // replace it.
        Window w(m_clip);
        w.form->openavi(huge);
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Get Stream error")});
        QCOMPARE(w.form->avifilename, m_clip);
    }
};

QTEST_MAIN(FaultTest)
#include "test_faults.moc"
