/*
 * Drives exports through the main window and examines what reaches the disk. A test opens a clip
 * in a Window, queues the answers the dialogs will give, triggers Write and then checks the
 * messages, the controls and the written file, with VideoClip for the pictures and probe for the
 * streams. Answers must be queued before the command that asks, as the file and compression
 * dialogs count an empty queue as a cancel. An AVI export leaves out the clip's last frame, which
 * is why ten frames give nine packets. Clips and outputs share one temporary folder, so their
 * names must not clash between tests.
 */
#include "files.h"
#include "compressiondialog.h"
#include "globals.h"
#include "probe.h"
#include "testclips.h"
#include "testwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <functional>

using namespace nimbrel;
using testfiles::readAll;

namespace {

// Choices made here share one quality, so tests differ only in the encoder and the sound. With pcm
// false the sound is copied where the container can hold it.
CompressionChoice codec(const char* encoder, bool pcm = false)
{
    CompressionChoice c;
    c.encoder = QString::fromLatin1(encoder);
    c.quality = 95;
    c.audioPcm = pcm;
    return c;
}

} // namespace

class ExportTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;    // 10 frames 160x120 with sound
    QString m_silent;  // 6 frames, no sound
    QString m_one;     // 1 frame
    QString m_odd;     // 5 frames of 161x121

    // A main window on a test hive, with the clip already open. An empty path gives a window
    // without a clip, which the test of the offered file names uses.
    struct Window : TestWindow {
        explicit Window(const QString& clip, const QString& hive = testhive::standardHive()) : TestWindow(hive)
        {
            if (!clip.isEmpty())
                form->openavi(clip);
        }
        // Masks 24x16 at (30 + f, 20) on every frame but the last two, filled red.
        void maskFrames()
        {
            MyTargetImage& t = form->target;
            // For the ten-frame clip this masks frames 0 to 7. Frame 9 is not written to an AVI
            // file, so frame 8 is the one written frame without a mask.
            for (int f = 0; f + 2 < form->clip()->frameCount(); ++f) {
                t.FrameX[f] = 30 + f;
                t.FrameY[f] = 20;
                t.FrameW[f] = 24;
                t.FrameH[f] = 16;
            }
            // The answer is queued first because the click asks for the colour at once.
            dialogs->colours.push_back(QColor(255, 0, 0));
            click(ui().colourpannel);
            // Frame 8 is written without a mask: Write asks, and is told to write anyway.
            dialogs->listAnswers.push_back({0, -1});
        }
        // Returns once the export has ended, so callers can check the messages and the file on the
        // next line. A test that wants to act during the export has to set up a timer or a signal
        // connection beforehand.
        void exportTo(const QString& path, const CompressionChoice& c)
        {
            dialogs->answers.push_back(path);
            dialogs->compressions.push_back(c);
            ui().Write1->trigger();
        }
    };

    QString out(const QString& name) const { return m_dir.filePath(name); }

    // Opens the file anew for each picture, so what is compared comes from the disk and not from a
    // window's state. A file that does not open gives a null image.
    static QImage frameOf(const QString& path, int n)
    {
        std::unique_ptr<VideoClip> clip;
        QImage image;
        if (VideoClip::open(path, clip).stage == VideoClip::OpenStage::Ok)
            clip->fetch(n, image);
        return image;
    }

private slots:
    // Qt Test runs this once before the other tests; a failure here keeps them from running
    // without their clips.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QDir dir(m_dir.path());
        m_clip = testclips::makeClip(dir, "sound.avi", 10, 160, 120, true);
        m_silent = testclips::makeClip(dir, "silent.avi", 6);
        m_one = testclips::makeClip(dir, "one.avi", 1);
        QList<QImage> oddFrames;
        for (int f = 0; f < 5; ++f) {
            QImage frame(161, 121, QImage::Format_RGB32);
            // Each frame is one flat colour of its own: frame 0 is (0, 100, 200), frame 4 is (80,
            // 100, 120).
            frame.fill(qRgb(20 * f, 100, 200 - 20 * f));
            oddFrames << frame;
        }
        m_odd = testclips::makeClipFromImages(dir, "odd.avi", oddFrames);
        QVERIFY(!m_clip.isEmpty() && !m_silent.isEmpty() && !m_one.isEmpty() && !m_odd.isEmpty());
    }

    // A clip whose frame rate varies (ten frames at 20 a second, then ten at 5): the save dialog's
    // AVI type says that MP4 or MKV keep every frame's own time, and an AVI export says after
    // "Done", in one line, how many frames it repeated and left out. A repeated frame repeats its
    // disguise: every written frame that shows a masked frame shows it disguised.
    // The words under the clip while a clip is written ("Checking the written file", "Looking for
    // faces in the written file") are shown whole, the bar after them; the row is as it was after.
    void theProgressWordsShowWholeWhileWriting()
    {
        Window w(m_clip);
        w.maskFrames();
        QStringList seen, cut;
        // The bar moves while the export runs, so its signal gives a look at the row at each step.
        // Each text is noted once, however often it is met.
        QObject::connect(w.ui().Gauge1, &QProgressBar::valueChanged, w.form.get(), [&] {
            const QLabel* words = w.ui().feedbacklab;
            if (!seen.contains(words->text()))
                seen << words->text();
            // Cut means that the label is narrower than its text, that the bar begins inside the
            // label, or that the track bar begins inside the bar. QRect::right() is the last
            // column inside the widget, so a neighbour starting on that very column already
            // overlaps.
            if (words->width() < words->fontMetrics().horizontalAdvance(words->text())
                || w.ui().Gauge1->x() <= words->geometry().right() || w.ui().TrackBar1->x() <= w.ui().Gauge1->geometry().right())
                cut << words->text();
        });
        w.exportTo(out(QStringLiteral("words.avi")), codec("mjpeg"));
        QCOMPARE(w.dialogs->messages.last(), QStringLiteral("Done"));
        QVERIFY2(seen.contains(QStringLiteral("Checking the written file"))
                     && seen.contains(QStringLiteral("Looking for faces in the written file")),
                 qPrintable(seen.join(u'|')));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'|')));
        // Where the parts of the row stand at rest: room made for the longer words has to be given
        // back.
        QCOMPARE(w.ui().feedbacklab->width(), 97);
        QCOMPARE(w.ui().Gauge1->x(), 116);
        QCOMPARE(w.ui().TrackBar1->x(), 224);
    }

    // The progress shows once the writing starts: not while the save or the compression dialog
    // still asks (nor after a cancel), and it goes when the export has been said.
    void theProgressShowsOnlyWhileWriting()
    {
        Window w(m_clip);
        w.maskFrames();
        // A visible label without text shows the user nothing and does not count.
        const auto progressShown = [&] {
            return w.ui().Gauge1->isVisible() || (w.ui().feedbacklab->isVisible() && !w.ui().feedbacklab->text().isEmpty());
        };
        QList<bool> whileAsked;
        // Runs while a dialog asks, so each entry tells whether progress stood in the window at
        // that moment.
        w.dialogs->whileAsked = [&] { whileAsked << progressShown(); };
        bool shownWhileWriting = false;
        QObject::connect(w.ui().Gauge1, &QProgressBar::valueChanged, w.form.get(), [&] {
            // Once true it stays true, since the progress is gone again by the time the export
            // returns.
            shownWhileWriting = shownWhileWriting || (w.form->exporting() && progressShown());
        });
        w.ui().Write1->trigger(); // the save dialog cancelled
        QCOMPARE(whileAsked, QList<bool>{false});
        QVERIFY(!progressShown());
        // Queues the answer about the unmasked frame again for the second attempt.
        w.dialogs->listAnswers.push_back({0, -1});
        w.exportTo(out(QStringLiteral("progress.avi")), codec("mjpeg"));
        QCOMPARE(w.dialogs->messages.last(), QStringLiteral("Done"));
        // The first entry is left from the cancelled attempt; the second attempt adds two.
        QCOMPARE(whileAsked, (QList<bool>{false, false, false}));
        QVERIFY(shownWhileWriting);
        QVERIFY(!progressShown());
    }

    // Works out for itself which source frame each written frame shows, from the times in both
    // files, and then looks for the mask where that source frame had it. This finds a repeated
    // frame that lost its disguise, even though its number differs from the source frame's.
    void variableRateClipToAviTellsTheFramesRepeatedAndKeepsEveryDisguise()
    {
        const QString clip = out(QStringLiteral("vfr.mkv"));
        // Frames 0 to 9 stand 0.05 s apart, up to 0.45 s. Frame 10 comes at 0.5 s and the rest 0.2
        // s apart, so frame 11 is at 0.7 s and frame 19 at 2.3 s. Passthrough keeps these times,
        // where output at a constant rate would even them out.
        QVERIFY(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=20", "-frames:v", "20", "-vf",
                                      "setpts='(if(lt(N,10),N*0.05,0.5+(N-10)*0.2))/TB'", "-fps_mode", "passthrough",
                                      "-c:v", "mjpeg", "-q:v", "2", clip}));
        Window w(clip);
        QVERIFY(w.form->clip() && w.form->clip()->variableFrameRate());
        w.maskFrames();
        const QString path = out(QStringLiteral("vfr.avi"));
        w.exportTo(path, codec("mjpeg"));
        QVERIFY2(w.dialogs->lastSaveFilter.contains(
                     QStringLiteral("AVI file (one frame rate; MP4 or MKV keep every frame's own time)|*.AVI")),
                 qPrintable(w.dialogs->lastSaveFilter));
        QCOMPARE(w.dialogs->messages.size(), 1);
        const QStringList lines = w.dialogs->messages.first().split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Done"));
        // Both counts must be at least 1: at one rate for the whole file, the slow half of this
        // clip needs frames repeated and the fast half needs some left out.
        QVERIFY2(QRegularExpression(QStringLiteral("^The clip's frame rate varies and an AVI file has one \\(.*\\): "
                                                   "[1-9][0-9]* frames were repeated and [1-9][0-9]* left out"))
                     .match(lines[1])
                     .hasMatch(),
                 qPrintable(lines[1]));
        std::unique_ptr<VideoClip> source, written;
        QCOMPARE(int(VideoClip::open(clip, source).stage), int(VideoClip::OpenStage::Ok));
        QCOMPARE(int(VideoClip::open(path, written).stage), int(VideoClip::OpenStage::Ok));
        // Seconds per tick of the source and, below, seconds per written frame, so that both files
        // can be compared on one clock that starts at 0.
        const double tb = av_q2d(source->timeBase());
        const double step = double(written->streamInfo().scale) / written->streamInfo().rate;
        // The AVI export leaves out the file's own last frame, as it always did.
        for (int k = 0; k + 1 < written->frameCount(); ++k) {
            int shown = 0;
            // Finds the last source frame whose time has come when the written frame is shown. At
            // 0.6 s that is frame 10, as it stands at 0.5 s and frame 11 only at 0.7 s. The 1e-9
            // keeps a time that is equal but for rounding from counting as later.
            for (int j = 0; j < 20; ++j)
                if (double(source->ptsOf(j) - source->ptsOf(0)) * tb <= k * step + 1e-9)
                    shown = j;
            if (shown > 17)
                continue; // the last two frames have no mask
            QImage image;
            QCOMPARE(written->fetch(k, image), 0u);
            // The middle of the mask, which is 24 wide and starts at column 30 + shown: for source
            // frame 5 the pixel is (47, 28). The colour limits leave room for what mjpeg changes.
            const QColor c = image.pixelColor(30 + shown + 12, 28);
            QVERIFY2(c.red() > 200 && c.green() < 60 && c.blue() < 60,
                     qPrintable(QStringLiteral("frame %1 (the clip's %2)").arg(k).arg(shown)));
        }
    }

    // One row for each compression the program offers, so a new offer gets its row by itself.
    // codecName is the name the probe is expected to report, which for the encoder libx264 is
    // h264.
    void everyOfferedCodecWritesAllFramesButTheLast_data()
    {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("codecName");
        QTest::addColumn<bool>("lossless");
        for (const VideoCodecOffer& o : videoCodecOffers()) {
            const QString name = o.encoder == QLatin1String("libx264") ? QStringLiteral("h264")
                                                                       : o.encoder;
            QTest::newRow(o.encoder.toLatin1().constData()) << o.encoder << name << o.lossless;
        }
    }

    void everyOfferedCodecWritesAllFramesButTheLast()
    {
        QFETCH(QString, encoder);
        QFETCH(QString, codecName);
        QFETCH(bool, lossless);
        Window w(m_clip);
        w.maskFrames();
        const QString path = out(encoder + QStringLiteral(".avi"));
        w.exportTo(path, codec(encoder.toLatin1().constData()));
        QCOMPARE(w.dialogs->titlesAsked, QStringList{QStringLiteral("Save AVI as ....")});
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        QVERIFY(!w.ui().Gauge1->isVisible() && !w.ui().feedbacklab->isVisible());
        // Frames 0 to 8 are written, and the window stands on the last of them afterwards.
        QCOMPARE(w.form->currentframe, 8);
        QCOMPARE(w.ui().TrackBar1->value(), 8);

        const QList<probe::Stream> s = probe::streams(path);
        QCOMPARE(s.size(), 2);
        // An encoder outside these five names is expected to be stored as rawvideo. An offer that
        // brings another codec name has to be added to this list.
        QCOMPARE(s[0].codec, codecName == QLatin1String("mjpeg") || codecName == QLatin1String("mpeg4")
                                 || codecName == QLatin1String("h264") || codecName == QLatin1String("utvideo")
                                 || codecName == QLatin1String("ffv1") ? codecName : QStringLiteral("rawvideo"));
        QCOMPARE(s[0].packets, 9);
        QCOMPARE(QSize(s[0].width, s[0].height), QSize(160, 120));
        QCOMPARE(s[0].rate, QStringLiteral("10/1"));
        QCOMPARE(s[0].title, QStringLiteral("Video Stream"));
        QCOMPARE(s[1].type, QStringLiteral("audio"));
        QCOMPARE(s[1].title, QStringLiteral("Audio Stream"));
        // The same packets as in the clip: the sound is copied, not encoded anew.
        QCOMPARE(probe::audioPackets(path), probe::audioPackets(m_clip));

        // Unmasked frames as fetched (bit for bit when lossless); masked ones carry the red fill.
        for (int f : {4, 8}) {
            // Frame 4 lies under a mask at (34, 20); frame 8 has none.
            const QImage input = frameOf(m_clip, f);
            const QImage output = frameOf(path, f);
            QCOMPARE(output.size(), input.size());
            if (f == 8 && lossless)
                QCOMPARE(output, input);
            if (f == 4) {
                const QRgb inside = output.pixel(30 + 4 + 12, 20 + 8);
                QVERIFY2(qRed(inside) > 200 && qGreen(inside) < 60 && qBlue(inside) < 60, qPrintable(QString::number(inside, 16)));
                // The mask covers rows 20 to 35, so the lower half, from row 60 on, must come
                // through a lossless codec unchanged.
                if (lossless)
                    QCOMPARE(output.copy(0, 60, 160, 60), input.copy(0, 60, 160, 60));
            }
        }
    }

    void cancelsWriteNothing()
    {
        Window w(m_clip);
        w.ui().Write1->trigger(); // the file dialog cancelled
        // Without a path the compression dialog must not come up at all.
        QCOMPARE(w.dialogs->compressionDialogs, 0);
        w.dialogs->answers.push_back(out(QStringLiteral("cancelled.avi")));
        w.ui().Write1->trigger(); // the compression dialog cancelled
        QCOMPARE(w.dialogs->compressionDialogs, 1);
        QVERIFY(!QFile::exists(out(QStringLiteral("cancelled.avi"))));
        QVERIFY(w.dialogs->messages.isEmpty());
        // Hidden files are listed too, so a partly written file left behind under either kind of
        // name is found.
        QCOMPARE(QDir(m_dir.path()).entryList(QStringList{QStringLiteral("*.part")}, QDir::Hidden | QDir::Files),
                 QStringList());
    }

    // Each file dialog starts on a name made from the clip in hand (or its project) with the
    // dialog's own extension, never on another clip's export or on the clip in a project dialog.
    void fileDialogsOfferTheCurrentClipsNames()
    {
        const QDir dir(m_dir.path());
        QVERIFY(dir.mkpath(QStringLiteral("exports")) && dir.mkpath(QStringLiteral("work")));
        const QString earlier = out(QStringLiteral("exports/earlier.avi"));
        QFile made(earlier);
        // Known content, so the end of the test can tell that nothing wrote over it.
        QVERIFY(made.open(QIODevice::WriteOnly) && made.write("an export of sound.avi") > 0);
        made.close();

        Window w(m_clip);
        // Accepting this path makes the exports folder the one later dialogs start in, though the
        // cancelled compression keeps the file from being written.
        w.dialogs->answers.push_back(earlier); // written over, but the compression is cancelled
        w.ui().Write1->trigger();
        w.dialogs->answers.push_back(m_silent);
        w.ui().Open1->trigger(); // the open dialog remembers silent.avi
        QCOMPARE(w.form->clip()->path(), m_silent);

        QAction* exportTrack = w.form->findChild<QAction*>(QStringLiteral("ExportTrack1"));
        QVERIFY(exportTrack);
        const QString project = out(QStringLiteral("work/mine.nmd"));
        // One step: the command chosen, the answer its dialog gets (an empty one cancels it) and
        // the name it must have offered. A null action stands for Close followed by Re-Open
        // Project.
        struct Row {
            const char* what;
            QAction* action;
            QString answer;
            QString offered;
        };
        // The steps build on each other and must stay in this order. Saving the project under work
        // turns later offers to that folder: Write offers exports/silent-disguised.avi before it
        // and work/silent-disguised.avi after it.
        const Row rows[] = {
            {"Write, another clip's export before", w.ui().Write1, {}, out(QStringLiteral("exports/silent-disguised.avi"))},
            {"Export Track", exportTrack, {}, out(QStringLiteral("exports/silent.csv"))},
            {"Re-Open Project, no project yet", w.ui().OpenProject1, {}, out(QStringLiteral("silent.nmd"))},
            {"Save work, no project yet", w.ui().SaveWork1, project, out(QStringLiteral("exports/silent.nmd"))},
            {"Save work again", w.ui().SaveWork1, {}, project},
            {"Re-Open Project", w.ui().OpenProject1, {}, project},
            {"Write after the project", w.ui().Write1, {}, out(QStringLiteral("work/silent-disguised.avi"))},
            {"Close, then Re-Open Project: the closed clip's project", nullptr, {}, project},
        };
        for (const Row& row : rows) {
            QAction* action = row.action;
            if (!action) {
                w.ui().Close1->trigger();
                action = w.ui().OpenProject1;
            }
            const qsizetype before = w.dialogs->offered.size();
            w.dialogs->answers.push_back(row.answer);
            action->trigger();
            // Exactly one dialog for each step; otherwise last() could be the offer of an earlier
            // step.
            QVERIFY2(w.dialogs->offered.size() == before + 1, row.what);
            QVERIFY2(w.dialogs->offered.last() == row.offered,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(row.what), w.dialogs->offered.last())));
        }
        QVERIFY(QFileInfo::exists(project));
        QCOMPARE(readAll(earlier), QByteArray("an export of sound.avi"));

        // With no clip or project, a project dialog starts in the folder of the clip opened last,
        // with no clip chosen in it.
        Window fresh{QString()};
        // Sets the remembered clip without opening it, so the window has a folder to start in but
        // no clip.
        fresh.dialogs->setLastOpenPath(m_silent);
        fresh.ui().OpenProject1->trigger();
        QCOMPARE(fresh.dialogs->offered, QStringList{m_dir.path() + QLatin1Char('/')});
    }

    void existingOutputIsReplacedOnlyBySuccess()
    {
        const QString path = out(QStringLiteral("existing.avi"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier file");
        old.close();
        Window w(m_silent);
        // A compression that cannot be opened is refused before anything is written (every
        // offered compression now takes odd sizes).
        Window odd(m_odd);
        // No encoder has this name, so the export ends when the compression is opened. The earlier
        // content read below shows that the file had not been touched by then.
        odd.exportTo(path, codec("no-such-encoder"));
        QCOMPARE(odd.dialogs->messages.size(), 1);
        QVERIFY(odd.dialogs->messages.first() != QStringLiteral("Done"));
        QCOMPARE(readAll(path), QByteArray("an earlier file"));

        w.exportTo(path, codec("mjpeg"));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        const QList<probe::Stream> s = probe::streams(path);
        QCOMPARE(s.size(), 1); // no sound, one stream
        // Six frames less the last.
        QCOMPARE(s[0].packets, 5);
        QVERIFY((QFile::permissions(path) & QFile::ReadOther) || (QFile::permissions(path) & QFile::ReadOwner));
    }

    void oddSizesTakeAFittingFormat()
    {
        Window w(m_odd);
        w.exportTo(out(QStringLiteral("odd-out.avi")), codec("mjpeg"));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        const QList<probe::Stream> s = probe::streams(out(QStringLiteral("odd-out.avi")));
        // value(0) gives a default Stream when the probe finds none, so the comparison fails
        // instead of reading past the end of the list.
        QCOMPARE(QSize(s.value(0).width, s.value(0).height), QSize(161, 121));
        QCOMPARE(s.value(0).packets, 4);
    }

    void oneFrameClipGivesAFileWithoutFrames()
    {
        Window w(m_one);
        w.exportTo(out(QStringLiteral("one-out.avi")), codec("mjpeg"));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        const QList<probe::Stream> s = probe::streams(out(QStringLiteral("one-out.avi")));
        // The only frame is also the last one, which an AVI export leaves out: the file has its
        // video stream but no packets, and the export still counts as done.
        QCOMPARE(s.size(), 1);
        QCOMPARE(s[0].packets, 0);
        QCOMPARE(w.form->currentframe, 0);
    }

    void failedSaveLeavesTheEarlierFileAndSaysWhy()
    {
        // An output in a folder that does not exist cannot be opened.
        Window w(m_clip);
        w.exportTo(out(QStringLiteral("no/such/folder/x.avi")), codec("mjpeg"));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("open : AVIERR_FILEOPEN")});

        // A full disk: a small file system of its own where one can be mounted.
        const QString small = out(QStringLiteral("small"));
        QDir().mkpath(small);
        // Mounting needs rights that a normal user may not have. The test is then skipped from
        // here on, with the part above already checked.
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                         QStringLiteral("size=64k"), QStringLiteral("tmpfs"), small}) != 0)
            QSKIP("no small file system to fill here");
        const QString path = small + QStringLiteral("/full.avi");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept");
        old.close();
        w.dialogs->messages.clear();
        // Even at 12 bits a pixel a raw frame of 160 x 120 takes 28800 bytes, so 64 KB cannot hold
        // the nine frames.
        w.exportTo(path, codec("rawvideo"));
        // What is to be checked is gathered before the umount, because the files are out of reach
        // after it. The checks themselves wait until after it, because a failed one leaves the
        // function and would leave the file system mounted.
        const QStringList said = w.dialogs->messages;
        const QByteArray after = readAll(path);
        const QStringList left = QDir(small).entryList(QDir::Files | QDir::Hidden);
        QProcess::execute(QStringLiteral("umount"), {small});
        QCOMPARE(said.size(), 1);
        // The disk may run full at a frame or only when the file is completed, so either message
        // will do.
        QVERIFY2(said.first().startsWith(QStringLiteral("Write Frame : ")) || said.first().startsWith(QStringLiteral("save : ")),
                 qPrintable(said.first()));
        QCOMPARE(after, QByteArray("kept"));
        // Only the earlier file remains, with no temporary one beside it.
        QCOMPARE(left, QStringList{QStringLiteral("full.avi")});
    }

    // The short message keeps its words; Show Details... gives the plain reason, as the batch tool prints it.
    void failedSaveGivesThePlainReasonUnderDetails()
    {
        Window w(m_clip);
        w.exportTo(out(QStringLiteral("no/such/folder/x.avi")), codec("mjpeg"));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("open : AVIERR_FILEOPEN")});
        // The message itself carries only an AVI error name; the system's own reason belongs in
        // the details.
        QCOMPARE(w.dialogs->details.size(), 1);
        QVERIFY2(w.dialogs->details.first().contains(QStringLiteral("No such file or directory")),
                 qPrintable(w.dialogs->details.first()));
    }

    // A pixellation too coarse for the object is offered a safe cell size before writing: taken,
    // the file is written with it; kept, with the user's own. Either way the file is read back
    // and a report lies beside it saying so.
    void aWeakDisguiseIsOfferedASafeOneAndTheFileIsReadBack_data()
    {
        // Answer 0 takes the offered cells of 10 pixels, answer 1 keeps the 3 set below. The
        // second column is the cell size then expected in the file.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("cells");
        QTest::newRow("use the safe one") << 0 << 10;
        QTest::newRow("keep mine") << 1 << 3;
    }
    void aWeakDisguiseIsOfferedASafeOneAndTheFileIsReadBack()
    {
        QFETCH(int, answer);
        QFETCH(int, cells);
        Window w(m_clip);
        MyTargetImage& t = w.form->target;
        // An 80 x 80 object at (40, 20) on every frame: with no frame left unmasked, the cell size
        // is the one thing asked about.
        for (int f = 0; f < w.form->clip()->frameCount(); ++f) {
            t.FrameX[f] = 40;
            t.FrameY[f] = 20;
            t.FrameW[f] = 80;
            t.FrameH[f] = 80;
        }
        w.click(w.ui().radioPixellate);
        // pixsize is a global that outlives this window. It is put back right after the export,
        // before the first check, so a failing check cannot hand the 3 on to later tests.
        const int32_t before = pixsize;
        pixsize = 3;
        w.dialogs->choices.push_back(answer);
        const QString path = out(QStringLiteral("weak-%1.avi").arg(answer));
        // Who the report names, as typed in the compression dialog: no one, or the name given.
        const QString operatorName = answer == 1 ? QStringLiteral("Jo Smith") : QString();
        w.dialogs->setReportOperator(operatorName);
        w.exportTo(path, codec("rawvideo"));
        pixsize = before;
        QCOMPARE(w.dialogs->questions.size(), 1);
        QVERIFY2(w.dialogs->questions[0].contains(QStringLiteral("Cells of 10 pixels")), qPrintable(w.dialogs->questions[0]));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        // Cells of the size chosen: equal within a cell, different across cells somewhere.
        const QImage frame = frameOf(path, 4);
        // For cells of 10 the two pixels are (40, 20) and (49, 29), opposite corners of the
        // object's first cell. Raw video adds no compression losses to the comparison.
        QCOMPARE(frame.pixel(40, 20), frame.pixel(40 + cells - 1, 20 + cells - 1));
        bool differs = false;
        // Walks along row 40 from cell to cell. One flat patch over the whole object would pass
        // the check above as well, so a difference has to turn up somewhere.
        for (int x = 40; x + cells < 120 && !differs; x += cells)
            differs = frame.pixel(x, 40) != frame.pixel(x + cells, 40);
        QVERIFY(differs);
        // The report beside it names the read-back as passed.
        QFile report(path + QStringLiteral(".report.json"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray json = report.readAll();
        QVERIFY2(json.contains("\"read_back\""), json.constData());
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".report.html")));
        const QJsonObject told = QJsonDocument::fromJson(json).object();
        QCOMPARE(told.value(QStringLiteral("operator")).toString(), operatorName);
        // An unnamed operator is written as JSON null, not as an empty text. toString() gives an
        // empty string for both, so the line above could not tell them apart.
        QCOMPARE(told.value(QStringLiteral("operator")).isNull(), operatorName.isEmpty());
        QVERIFY(!told.contains(QStringLiteral("user")));
        // The user's alone.
        QCOMPARE(int(QFile::permissions(path + QStringLiteral(".report.json"))
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther)),
                 0);
    }

    // An export that would need more memory than the machine has available is refused with both
    // amounts before anything is written, and the window goes on as it was: the next export runs.
    void anExportTooLargeForTheMemoryIsRefusedAndTheWindowGoesOn()
    {
        const QString path = out(QStringLiteral("too-large.avi"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier file");
        old.close();
        Window w(m_silent);
        // The export takes the available memory from this variable; 1000 is shown as 0.0 MB. It is
        // unset straight after the call, so the export at the end of the test runs as usual.
        qputenv("NIMBREL_AVAILABLE_MEMORY", "1000");
        w.exportTo(path, codec("mjpeg"));
        qunsetenv("NIMBREL_AVAILABLE_MEMORY");
        QCOMPARE(w.dialogs->messages.size(), 1);
        const QString said = w.dialogs->messages.first();
        // Only the words around the amount needed are checked, not the amount itself.
        QVERIFY2(said.startsWith(QStringLiteral("An export of %1 x %2 pixels needs about ")
                                     .arg(w.form->clip()->fileInfo().width)
                                     .arg(w.form->clip()->fileInfo().height))
                     && said.endsWith(QStringLiteral(" MB of memory, and this machine has 0.0 MB available.")),
                 qPrintable(said));
        QCOMPARE(readAll(path), QByteArray("an earlier file"));
        // Hidden files of this name would be leftovers of a write that had already begun.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral(".too-large*")}, QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(w.form->statusBar()->currentMessage(), QString());
        w.dialogs->messages.clear();
        // The same export without the limit shows that the refusal left nothing in the window that
        // stands in the way.
        w.exportTo(path, codec("mjpeg"));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        QVERIFY(readAll(path) != QByteArray("an earlier file"));
    }

    void commandsWaitForTheExportAndFramesArePaintedOnce()
    {
        Window w(m_clip);
        w.maskFrames();
        // Counted from here, so the fetches made by opening the clip stay out of the sum at the
        // end.
        const int64_t before = w.form->clip()->fetchCount();
        // Each refusal is said in the status bar: a box would hold the export until closed.
        QStringList said;
        // Due as soon as events are handled, which the export does while it writes, so the three
        // commands arrive in the middle of it.
        QTimer::singleShot(0, w.form.get(), [&] {
            for (const std::function<void()>& command : std::initializer_list<std::function<void()>>{
                     [&] { w.click(w.ui().SandDbut); }, [&] { w.ui().Close1->trigger(); },
                     [&] { w.ui().Write1->trigger(); }}) {
                // Cleared first, so that the text left by the command before cannot pass for this
                // one's answer.
                w.form->statusBar()->clearMessage();
                command();
                said << w.form->statusBar()->currentMessage();
            }
        });
        const QString path = out(QStringLiteral("busy.avi"));
        w.exportTo(path, codec("mjpeg"));
        QCOMPARE(said, QStringList(3, QStringLiteral("Please wait for the export to finish.")));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        std::unique_ptr<VideoClip> written;
        QVERIFY(VideoClip::open(path, written).stage == VideoClip::OpenStage::Ok);
        QCOMPARE(written->frameCount(), 9);
        // Once it has ended, the status bar no longer asks to wait.
        QCOMPARE(w.form->statusBar()->currentMessage(), QString());
        QVERIFY(w.form->clipOpen());
        // The rewind and one fetch per frame written: the moving bar fetched nothing more.
        QCOMPARE(w.form->clip()->fetchCount() - before, int64_t(1 + 9));
    }

    // Transport buttons pressed while the export runs: every frame still goes out in its place.
    void transportDuringTheExportKeepsEveryFrameInItsPlace_data()
    {
        QTest::addColumn<QString>("button");
        for (const char* name : {"playbut", "StepFBut", "stepbbut", "rewbut"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void transportDuringTheExportKeepsEveryFrameInItsPlace()
    {
        QFETCH(QString, button);
        Window w(m_clip);
        auto* b = w.form->findChild<QAbstractButton*>(button);
        QVERIFY(b);
        // Pressed at every chance the export gives.
        QTimer presser;
        // An interval of 0 makes the timer fire each time the event loop comes round.
        presser.setInterval(0);
        QString status;
        int pressed = 0;
        int told = 0;
        QObject::connect(&presser, &QTimer::timeout, w.form.get(), [&] {
            // Outside the export the buttons would really move the clip, so they are pressed only
            // while it runs.
            if (w.form->exporting()) {
                status = w.form->whereText();
                w.form->statusBar()->clearMessage();
                w.click(b);
                ++pressed;
                // Adds 1 for a press answered with the waiting text. told must equal pressed in
                // the end, so a single press without that answer fails the test.
                told += w.form->statusBar()->currentMessage() == QStringLiteral("Please wait for the export to finish.");
            }
        });
        presser.start();
        const QString path = out(QStringLiteral("pressed-") + button + QStringLiteral(".avi"));
        w.exportTo(path, codec("ffv1"));
        presser.stop();
        // The frames written are numbered 0 to 8, nine of the clip's ten.
        QVERIFY2(status.startsWith(QStringLiteral("Writing frame ")) && status.contains(QString::fromUtf8(" of 0\u20138")), qPrintable(status));
        QVERIFY(pressed > 0);
        QCOMPARE(told, pressed);
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        // ffv1 is lossless and nothing is masked, so each picture must equal the source frame of
        // the same number. Comparing by number shows a frame that was moved, left out or repeated,
        // which a count of frames alone might not.
        for (int i = 0; i < 9; ++i) {
            const QImage written = frameOf(path, i);
            const QImage source = frameOf(m_clip, i);
            QCOMPARE(written.size(), source.size());
            QVERIFY2(written == source, qPrintable(QStringLiteral("frame %1").arg(i)));
        }
    }

    // The export's label names the kind of file written.
    void theSavingLabelNamesTheContainer()
    {
        for (const auto& [name, label] : {std::pair{"named.avi", "Saving AVI File"}, std::pair{"named.mp4", "Saving MP4 File"},
                                          std::pair{"named.mkv", "Saving MKV File"}}) {
            Window w(m_silent);
            // The label is hidden again after the export, so its texts are collected by a timer
            // while the export runs.
            QStringList seen;
            QTimer watcher;
            watcher.setInterval(0);
            QObject::connect(&watcher, &QTimer::timeout, w.form.get(), [&] { seen << w.ui().feedbacklab->text(); });
            watcher.start();
            w.dialogs->confirmAnswers.push_back(true); // nothing is masked: written as it is
            // The AVI name goes with mjpeg, the MP4 and MKV names with libx264: each file needs a
            // compression it can hold.
            w.exportTo(out(QString::fromLatin1(name)), codec(QString::fromLatin1(name).endsWith(QLatin1String(".avi")) ? "mjpeg" : "libx264"));
            watcher.stop();
            QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
            QVERIFY2(seen.contains(QString::fromLatin1(label)), qPrintable(seen.join(u',')));
        }
    }

    // Commands that change what is painted wait for the export: every frame goes out disguised
    // as it was when Write was chosen, and the disguise and the track are as they were.
    void disguiseCommandsWaitForTheExport_data()
    {
        // Some names belong to buttons and some to menu actions; the test looks for both kinds and
        // uses the one it finds.
        QTest::addColumn<QString>("control");
        for (const char* name : {"radioClone", "radioPixellate", "BitBtn2", "BitBtn6", "SpeedButton1", "colourpannel",
                                 "FillGaps1", "ImportTrack1", "SearchBackBut"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void disguiseCommandsWaitForTheExport()
    {
        QFETCH(QString, control);
        Window w(m_clip);
        w.maskFrames();
        MyTargetImage& t = w.form->target;
        t.FrameX[8] = 38; // every written frame is masked: nothing is asked
        t.FrameY[8] = 20;
        t.FrameW[8] = 24;
        t.FrameH[8] = 16;
        // maskFrames queued an answer about an unmasked frame, a question that no longer comes up.
        w.dialogs->listAnswers.clear();
        auto* button = w.form->findChild<QAbstractButton*>(control);
        auto* action = w.form->findChild<QAction*>(control);
        QVERIFY(button || action);
        // A copy, to compare with the track after the export; a reference would follow each change
        // and prove nothing.
        const framearray track = t.FrameX;
        QTimer presser;
        presser.setInterval(0);
        int pressed = 0;
        int told = 0;
        QObject::connect(&presser, &QTimer::timeout, w.form.get(), [&] {
            if (!w.form->exporting())
                return;
            ++pressed;
            w.form->statusBar()->clearMessage();
            if (button)
                w.click(button);
            else
                action->trigger();
            told += w.form->statusBar()->currentMessage() == QStringLiteral("Please wait for the export to finish.");
        });
        presser.start();
        const QString path = out(QStringLiteral("held-") + control + QStringLiteral(".avi"));
        w.exportTo(path, codec("ffv1"));
        presser.stop();
        QVERIFY(pressed > 0);
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        QCOMPARE(told, pressed);
        // The effect, the track and the mask mode are as before, so none of the refused commands
        // took hold late, once the export had ended.
        QCOMPARE(w.form->effectIndex(), 0);
        QCOMPARE(t.FrameX, track);
        QVERIFY(!w.form->settingMask());
        // Looks at the middle of the mask in each frame, (42, 28) for frame 0 and (50, 28) for
        // frame 8, for the red chosen before the export.
        for (int i = 0; i < 9; ++i) {
            const QImage written = frameOf(path, i);
            QVERIFY2(written.pixelColor(30 + i + 12, 28).red() > 200 && written.pixelColor(30 + i + 12, 28).green() < 60,
                     qPrintable(QStringLiteral("frame %1").arg(i)));
        }
    }

    // What is handed to each encoder is in the range its file is tagged with: an unmasked
    // export looks as its source does, from limited- and full-range sources alike.
    void unmaskedExportKeepsTheSourcesLevels_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<bool>("lossless");
        // 320 x 240: at this size the scaler once copied limited-range levels into full-range
        // pictures unchanged (at 160 x 120 it did not).
        const QString limited = testclips::makeClip(QDir(m_dir.path()), "limited.avi", 6, 320, 240, false, "mpeg4");
        const QString full = testclips::makeClip(QDir(m_dir.path()), "full.avi", 6, 320, 240);
        QVERIFY(!limited.isEmpty() && !full.isEmpty());
        for (const VideoCodecOffer& o : videoCodecOffers()) {
            // Two rows for each encoder, one for either source.
            QTest::newRow(qPrintable(QStringLiteral("limited to ") + o.encoder)) << limited << o.encoder << o.lossless;
            QTest::newRow(qPrintable(QStringLiteral("full to ") + o.encoder)) << full << o.encoder << o.lossless;
        }
    }

    void unmaskedExportKeepsTheSourcesLevels()
    {
        QFETCH(QString, source);
        QFETCH(QString, encoder);
        QFETCH(bool, lossless);
        Window w(source);
        // Source and encoder are both in the name, so no row meets the file of another.
        const QString path = out(QStringLiteral("levels-%1-%2.avi").arg(QFileInfo(source).baseName(), encoder));
        w.exportTo(path, codec(encoder.toLatin1().constData()));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        for (int i = 0; i < 5; ++i) {
            const QImage written = frameOf(path, i);
            const QImage original = frameOf(source, i);
            QCOMPARE(written.size(), original.size());
            int worst = 0;
            // sum[0] adds up the written picture and sum[1] the original, channel by channel;
            // worst is the largest difference found in a single channel of a single pixel.
            double sum[2][3] = {};
            for (int y = 0; y < original.height(); ++y)
                for (int x = 0; x < original.width(); ++x) {
                    const QRgb a = written.pixel(x, y), b = original.pixel(x, y);
                    const int ca[3] = {qRed(a), qGreen(a), qBlue(a)}, cb[3] = {qRed(b), qGreen(b), qBlue(b)};
                    for (int c = 0; c < 3; ++c) {
                        worst = std::max(worst, std::abs(ca[c] - cb[c]));
                        sum[0][c] += ca[c];
                        sum[1][c] += cb[c];
                    }
                }
            const double n = double(original.width()) * original.height();
            // The errors of a lossy codec largely cancel out in the mean, whereas levels shifted
            // as a whole remain in it. The two means may differ by less than one level of 255.
            for (int c = 0; c < 3; ++c)
                QVERIFY2(std::abs(sum[0][c] - sum[1][c]) / n < 1.0,
                         qPrintable(QStringLiteral("frame %1 channel %2: mean %3 against %4").arg(i).arg(c)
                                        .arg(sum[0][c] / n).arg(sum[1][c] / n)));
            // Even a lossless codec may be off by 2 levels at a pixel, which leaves room for
            // rounding in the colour conversion.
            if (lossless)
                QVERIFY2(worst <= 2, qPrintable(QStringLiteral("frame %1: a pixel %2 levels off").arg(i).arg(worst)));
        }
    }

    void everyCorpusClipExportsWithItsSound_data()
    {
        QTest::addColumn<QString>("path");
        const QDir corpus(QStringLiteral(NIMBREL_CORPUS_DIR));
        // One row for each AVI file in the corpus folder, named after it, so a failure points to
        // the clip.
        for (const QString& name : corpus.entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name))
            QTest::newRow(name.toLatin1().constData()) << corpus.filePath(name);
        // A folder that is not there lists no files either, and the test is then skipped.
        if (corpus.entryList({QStringLiteral("*.avi")}).isEmpty())
            QSKIP("the corpus is not beside the repository");
    }

    void everyCorpusClipExportsWithItsSound()
    {
        QFETCH(QString, path);
        // The people in these real clips are left bare on purpose: the written file's face check
        // is not this test's matter, so it is off.
        Window w(path, testhive::makeHive(testhive::kStandardHive + "\"facecheck\"=dword:00000000\n"));
        if (!w.form->clipOpen())
            QSKIP("a clip that does not open is the open tests' matter");
        // lastframe is the index of the last frame and so also the number of frames before it: a
        // clip of ten frames has 9 here, and 9 is the packet count expected below.
        const int frames = w.form->lastframe;
        // A mask in the middle of every frame but the last, blurred.
        MyTargetImage& t = w.form->target;
        const QSize size(w.form->clip()->fileInfo().width, w.form->clip()->fileInfo().height);
        for (int f = 0; f < frames; ++f) {
            // The mask is half as wide and half as high as the picture and stands in its middle:
            // on 320 x 240 it is 160 x 120 at (80, 60).
            t.FrameX[f] = size.width() / 4;
            t.FrameY[f] = size.height() / 4;
            t.FrameW[f] = size.width() / 2;
            t.FrameH[f] = size.height() / 2;
        }
        w.click(w.ui().radioBlur);
        const QString target = out(QFileInfo(path).completeBaseName() + QStringLiteral("-out.avi"));
        w.exportTo(target, codec("mjpeg"));
        // Frames that cannot be decoded say so and are written as the picture before them.
        QCOMPARE(w.dialogs->messages.last(), QStringLiteral("Done"));
        // Each message before the final Done must be Error; another text among them fails the
        // test.
        QCOMPARE(w.dialogs->messages.count(QStringLiteral("Error")), w.dialogs->messages.size() - 1);
        const QList<probe::Stream> s = probe::streams(target);
        QVERIFY(!s.isEmpty());
        QCOMPARE(s[0].codec, QStringLiteral("mjpeg"));
        QCOMPARE(s[0].packets, frames);
        QCOMPARE(QSize(s[0].width, s[0].height), size);
        // A second stream is expected only where the window found sound in the clip, and it must
        // then have as many packets as the clip's own.
        QCOMPARE(s.size(), w.form->audiostream ? 2 : 1);
        if (w.form->audiostream)
            QCOMPARE(probe::audioPackets(target), probe::audioPackets(path));
        // Removed at once, so that the outputs of the whole corpus do not pile up in the temporary
        // folder.
        QFile::remove(target);
    }

    void compressionDialogOffersPreviewsAndRemembers()
    {
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(qRgb(10, 120, 240));
        {
            // The dialog is made here without being run, in a block of its own, so it is gone
            // before the real one opens below.
            CompressionDialog d(frame, ExportTarget{}, CompressionChoice{});
            QStringList encoders;
            for (int i = 0; i < d.codecBox()->count(); ++i)
                encoders << d.codecBox()->itemData(i).toString();
            for (const char* needed : {"rawvideo", "mjpeg", "mpeg4", "utvideo"})
                QVERIFY2(encoders.contains(QLatin1String(needed)), needed);
            // Not every FFmpeg build has libx264, so it is required only where the library knows
            // it.
            if (avcodec_find_encoder_by_name("libx264"))
                QVERIFY(encoders.contains(QStringLiteral("libx264")));
            QCOMPARE(d.choice().encoder, QStringLiteral("mjpeg"));
            QVERIFY(!d.copyButton()->isVisibleTo(&d)); // no sound: no audio choice
            d.showPreview();
            QVERIFY(!d.previewLabel()->pixmap().isNull());
            // A label's '&' marks its shortcut only where the label has a field to go to.
            for (const QLabel* label : d.findChildren<QLabel*>())
                if (label->text().contains(u'&'))
                    QVERIFY2(label->buddy(), qPrintable(label->text()));
        }
        // The real dialog seam: the choice made is offered again next time.
        UserDialogs real;
        // chooseCompression runs the dialog modally and returns only when it closes. The timer is
        // therefore set before the call and fires inside the dialog's own loop, where the lambda
        // finds it as the active modal widget, changes its controls and closes it.
        QTimer::singleShot(0, this, [] {
            auto* d = qobject_cast<CompressionDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            QVERIFY(d->copyButton()->isVisibleTo(d) && d->copyButton()->isChecked());
            d->codecBox()->setCurrentIndex(d->codecBox()->findData(QStringLiteral("mpeg4")));
            d->qualitySlider()->setValue(40);
            d->keyFrameCheck()->setChecked(true);
            d->keyFrameSpin()->setValue(10);
            d->pcmButton()->setChecked(true);
            // No one is named until a name is typed.
            QVERIFY(d->operatorEdit()->text().isEmpty());
            // Typed with spaces before and after and two in the middle; the name kept must come
            // out as Jo Smith.
            QTest::keyClicks(d->operatorEdit(), QStringLiteral(" Jo  Smith "));
            d->accept();
        });
        ExportTarget withSound;
        withSound.hasAudio = true;
        const std::optional<CompressionChoice> first = real.chooseCompression(nullptr, frame, withSound);
        QVERIFY(first.has_value());
        QCOMPARE(first->encoder, QStringLiteral("mpeg4"));
        QCOMPARE(first->quality, 40);
        QCOMPARE(first->keyFrameEvery, 10);
        QVERIFY(first->audioPcm);
        QCOMPARE(real.reportOperator(), QStringLiteral("Jo Smith"));
        // The second showing starts from the choice accepted in the first. The name is emptied and
        // the dialog rejected, so the check at the end can tell whether a cancel lets the edit
        // through.
        QTimer::singleShot(0, this, [] {
            auto* d = qobject_cast<CompressionDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            QCOMPARE(d->choice().encoder, QStringLiteral("mpeg4"));
            QCOMPARE(d->choice().keyFrameEvery, 10);
            QCOMPARE(d->operatorEdit()->text(), QStringLiteral("Jo Smith"));
            d->operatorEdit()->clear();
            d->reject();
        });
        QVERIFY(!real.chooseCompression(nullptr, frame, withSound).has_value());
        // A cancelled dialog changes nothing.
        QCOMPARE(real.reportOperator(), QStringLiteral("Jo Smith"));
    }

    // Clips from phones: shown upright, written into their own kind of file with every frame
    // upright and the sound, which is recompressed where the file cannot hold it as it is.
    void phoneClipExportsUprightIntoItsOwnKind_data()
    {
        QTest::addColumn<QString>("made");      // the clip
        QTest::addColumn<QStringList>("codecs"); // how it is made
        QTest::addColumn<QString>("saveAs");
        QTest::addColumn<QString>("offeredSuffix");
        QTest::addColumn<bool>("soundFits");
        QTest::addColumn<QString>("soundOut");
        QTest::newRow("portrait mp4") << "portrait.mp4" << QStringList{"-c:v", "libx264", "-c:a", "aac"} << "out.mp4"
                                      << "mp4" << true << "aac";
        QTest::newRow("pcm mov into mp4") << "pcm.mov" << QStringList{"-c:v", "libx264", "-c:a", "pcm_s16le"} << "pcm.mp4"
                                          << "mp4" << false << "aac";
        QTest::newRow("pcm mov into mkv") << "pcm2.mov" << QStringList{"-c:v", "libx264", "-c:a", "pcm_s16le"}
                                          << "pcm.mkv" << "mp4" << true << "pcm_s16le";
    }

    void phoneClipExportsUprightIntoItsOwnKind()
    {
        QFETCH(QString, made);
        QFETCH(QStringList, codecs);
        QFETCH(QString, saveAs);
        QFETCH(QString, offeredSuffix);
        QFETCH(bool, soundFits);
        QFETCH(QString, soundOut);
        // 160x120 stored, turned a quarter clockwise to be shown: 120x160.
        const QString plain = out(QStringLiteral("plain-") + made);
        // The clip is made in two steps: this plain file is encoded first, then the next command
        // copies its streams and sets only the rotate tag. The stored pictures stay 160 x 120, and
        // the turn is left to whoever shows them.
        QVERIFY(testclips::runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i",
                                                 "sine=sample_rate=22050", "-t", "1"}
                                     + codecs + QStringList{plain}));
        const QString clip = out(made);
        QVERIFY(testclips::runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=270", clip}));

        Window w(clip);
        QVERIFY(w.form->clipOpen());
        QCOMPARE(w.form->framebitmap.size(), QSize(120, 160));
        MyTargetImage& t = w.form->target;
        for (int f = 0; f < w.form->clip()->frameCount(); ++f) {
            // In upright coordinates: rows 100 to 139 reach past the 120 rows of the stored
            // picture, so a mask applied before the turn would land elsewhere.
            t.FrameX[f] = 20;
            t.FrameY[f] = 100;
            t.FrameW[f] = 30;
            t.FrameH[f] = 40;
        }
        w.dialogs->colours.push_back(QColor(255, 0, 0));
        w.click(w.ui().colourpannel);
        const QString path = out(saveAs);
        w.exportTo(path, codec("libx264"));
        QCOMPARE(w.dialogs->lastSaveSuffix, offeredSuffix);
        QVERIFY(w.dialogs->lastSaveFilter.startsWith(QStringLiteral("MP4 video|*.mp4")));
        // The compression dialog must be told the container that goes with the name just chosen
        // and whether the sound fits into it as it is.
        QCOMPARE(w.dialogs->lastTarget.container, containerForPath(saveAs));
        QCOMPARE(w.dialogs->lastTarget.audioCopyFits, soundFits);
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});

        // Every frame, upright, the disguise where it was painted, and the sound.
        std::unique_ptr<VideoClip> written;
        QCOMPARE(int(VideoClip::open(path, written).stage), int(VideoClip::OpenStage::Ok));
        // MP4 and MKV get every frame, where an AVI export leaves out the last.
        QCOMPARE(written->frameCount(), w.form->clip()->frameCount());
        // No turn is left to the player, because the pictures themselves are written upright; with
        // both, they would be shown turned twice.
        QCOMPARE(written->rotation(), 0);
        QImage frame;
        QCOMPARE(written->fetch(5, frame), 0u);
        QCOMPARE(frame.size(), QSize(120, 160));
        // (35, 120) is the middle of the mask, 20 + 15 and 100 + 20. The pixel (100, 20) below
        // lies well outside it and must not be red.
        const QRgb inside = frame.pixel(35, 120);
        QVERIFY2(qRed(inside) > 200 && qGreen(inside) < 60 && qBlue(inside) < 60, qPrintable(QString::number(inside, 16)));
        const QRgb outside = frame.pixel(100, 20);
        QVERIFY(!(qRed(outside) > 200 && qGreen(outside) < 60 && qBlue(outside) < 60));
        // codec() asks for the sound to be copied, so the aac expected when PCM goes into MP4 can
        // only come from the recompression the container forces.
        QCOMPARE(written->audioCodecName(), soundOut);
    }

    // The dialog lists what the chosen file can hold and starts at its usual compression; sound
    // that cannot go in as it is can only be recompressed, and the dialog says so.
    void compressionDialogListsWhatTheContainerHolds_data()
    {
        // first is the compression the list starts on, present and absent name encoders that must
        // and must not be offered, and recompressed is the text on the button for sound encoded
        // anew.
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<bool>("soundFits");
        QTest::addColumn<QString>("recompressed");
        QTest::newRow("avi") << "avi" << "mjpeg" << QStringList{"mjpeg", "rawvideo", "ffv1"} << QStringList{"libvpx-vp9"} << true
                             << "P&CM (uncompressed)";
        QTest::newRow("mp4 with pcm sound") << "mp4" << "libx264" << QStringList{"libx264", "mpeg4"}
                                            << QStringList{"mjpeg", "rawvideo", "ffv1", "utvideo"} << false << "A&AC";
        QTest::newRow("mov") << "mov" << "libx264" << QStringList{"libx264", "mjpeg"} << QStringList{"ffv1"} << true
                             << "P&CM (uncompressed)";
        QTest::newRow("matroska") << "matroska" << "libx264" << QStringList{"libx264", "libvpx-vp9", "ffv1", "mjpeg"}
                                  << QStringList{} << true << "P&CM (uncompressed)";
    }

    void compressionDialogListsWhatTheContainerHolds()
    {
        QFETCH(QString, container);
        QFETCH(QString, first);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(bool, soundFits);
        QFETCH(QString, recompressed);
        ExportTarget target;
        target.container = container;
        target.hasAudio = true;
        target.audioCopyFits = soundFits;
        target.audioCodec = QStringLiteral("pcm_s16le");
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(Qt::gray);
        UserDialogs real;
        // Set once the lambda has been through its checks, so the test cannot pass without the
        // dialog having been inspected.
        bool inspected = false;
        QTimer::singleShot(0, this, [&] {
            auto* d = qobject_cast<CompressionDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            QCOMPARE(d->codecBox()->currentData().toString(), first);
            // An encoder that this FFmpeg build does not have may be absent from the list; one it
            // has must be offered.
            for (const QString& e : present)
                QVERIFY2(d->codecBox()->findData(e) >= 0 || !avcodec_find_encoder_by_name(e.toLatin1().constData()), qPrintable(e));
            for (const QString& e : absent)
                QVERIFY2(d->codecBox()->findData(e) < 0, qPrintable(e));
            QCOMPARE(d->pcmButton()->text(), recompressed);
            QCOMPARE(d->copyButton()->isEnabled(), soundFits);
            // audioPcm stands for the second button whatever its text: in the MP4 row, where the
            // button reads A&AC, it is true as well.
            QCOMPARE(d->choice().audioPcm, !soundFits);
            QCOMPARE(d->audioNote()->isVisibleTo(d), !soundFits);
            // The note must name both the codec the sound has and the one it will be given.
            if (!soundFits)
                QVERIFY(d->audioNote()->text().contains(QStringLiteral("pcm_s16le")) && d->audioNote()->text().contains(QStringLiteral("AAC")));
            inspected = true;
            d->accept();
        });
        QVERIFY(real.chooseCompression(nullptr, frame, target).has_value());
        QVERIFY(inspected);
    }

    void keyFrameIntervalIsKept()
    {
        Window w(m_silent);
        CompressionChoice c = codec("mpeg4");
        // Five of the clip's six frames are written, so a key frame at every second one falls on
        // 0, 2 and 4.
        c.keyFrameEvery = 2;
        w.exportTo(out(QStringLiteral("keys.avi")), c);
        QProcess p;
        // ffprobe prints one line of flags for each video packet, and a K in it marks a key frame.
        p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("v"), QStringLiteral("-show_entries"), QStringLiteral("packet=flags"),
                                            QStringLiteral("-of"), QStringLiteral("csv=p=0"), out(QStringLiteral("keys.avi"))});
        QVERIFY(p.waitForFinished(60000));
        const QStringList flags = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(flags.size(), 5);
        QCOMPARE(flags.filter(QStringLiteral("K")).size(), 3); // frames 0, 2 and 4
    }

    void pcmAudioIsDecodedAndStored()
    {
        const QString source = QStringLiteral(NIMBREL_CORPUS_DIR "/filescraper_valid__mpeg2_mp3.avi");
        Window w(source);
        QVERIFY(w.form->clipOpen());
        // With pcm true the sound is decoded and stored as 16-bit samples, even though an AVI file
        // could have kept it compressed.
        w.exportTo(out(QStringLiteral("pcm.avi")), codec("mjpeg", true));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        const QList<probe::Stream> s = probe::streams(out(QStringLiteral("pcm.avi")));
        QCOMPARE(s.size(), 2);
        QCOMPARE(s[1].codec, QStringLiteral("pcm_s16le"));
        QVERIFY(s[1].packets > 0);
    }
};

// Starts the application and runs the test slots. The class has Q_OBJECT inside a .cpp file, so
// the moc output has to be included after it.
QTEST_MAIN(ExportTest)
#include "test_export.moc"
