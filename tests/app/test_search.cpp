#include "globals.h"
#include "matcher.h"
#include "movingobject.h"
#include "testclips.h"
#include "testwindow.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <limits>
#include <random>

using namespace nimbrel;
using testclips::movingObject;

namespace {

const QString kNoAccuracy = QStringLiteral("Can't find mask image with the required accuracy!\r\n"
                                           " Adjust Settings or Reselect Mask to continue");
} // namespace

class SearchTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_moving;   // 8 frames, the object moves by (3, 2) each frame
    QString m_vanishes; // the object is gone from frame 3 on
    QString m_movingMkv; // the same as m_moving, in Matroska

    struct Window : TestWindow {
        explicit Window(const QString& clip)
        {
            if (!clip.isEmpty())
                form->openavi(clip);
        }
        MyTargetImage& t() { return form->target; }
        // Marks the mask (x, y, w, h) on the shown frame with a real drag.
        void markMask(QRect r)
        {
            click(ui().SpeedButton1);
            QTest::mousePress(ui().aviimage, Qt::LeftButton, {}, r.topLeft());
            QTest::mouseMove(ui().aviimage, r.bottomRight());
            QTest::mouseRelease(ui().aviimage, Qt::LeftButton, {}, r.bottomRight() + QPoint(1, 1));
        }
        bool transportEnabled() { return ui().playbut->isEnabled() && ui().StepFBut->isEnabled(); }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_moving = testclips::makeClipFromImages(QDir(m_dir.path()), "moving.avi", movingObject(8));
        m_vanishes = testclips::makeClipFromImages(QDir(m_dir.path()), "vanishes.avi", movingObject(6, 3));
        m_movingMkv = testclips::makeClipFromImages(QDir(m_dir.path()), "moving.mkv", movingObject(8));
        QVERIFY(!m_movingMkv.isEmpty());
        QVERIFY(!m_moving.isEmpty() && !m_vanishes.isEmpty());
    }

    void init()
    {
        Coeff = 70;
        surround = 12;
        pixsize = 4;
        blur = 4;
        trackmode = 1;
        steadytrack = false;
    }

    // The object moves on over a shot change (frame 20 is another, darker background): a steady
    // run stops there and says so, not with the accuracy error; a new mask on frame 20 runs on;
    // the classic run carries on across as it always did.
    void aSteadyRunStopsAtAShotChange()
    {
        const QString clip = testclips::makeClipFromImages(QDir(m_dir.path()), "cut.avi",
                                                           testclips::movingAcrossAShotChange(30, 20));
        QVERIFY(!clip.isEmpty());
        {
            Window w(clip);
            steadytrack = true; // the window reads its settings as it opens
            w.markMask({40, 30, 24, 24});
            w.click(w.ui().SandDbut);
            QCOMPARE(w.dialogs->messages,
                     QStringList{QStringLiteral("The shot changes at frame 20: Object 1 was followed to frame 19.")});
            QCOMPARE(w.form->currentframe, 20);
            for (int f = 0; f < 20; ++f)
                QVERIFY(std::abs(w.t().FrameX[f] - (40 + 3 * f)) < 0.5);
            QVERIFY(!hasMask(w.t(), 20));
            // Marked again on the new shot's first frame, the run goes on to the end.
            w.markMask({100, 70, 24, 24});
            w.click(w.ui().SandDbut);
            QCOMPARE(w.dialogs->messages.size(), 1);
            for (int f = 20; f < 29; ++f)
                QVERIFY(std::abs(w.t().FrameX[f] - (40 + 3 * f)) < 0.5);
        }
        {
            // Back from the new shot, the run stops at the other side of the change; the cut into
            // the brighter shot is known some frames on, and the masks carried past it go.
            Window w(clip);
            steadytrack = true;
            w.form->goToFrame(28);
            w.markMask({124, 86, 24, 24});
            w.click(w.form->findChild<QPushButton*>(QStringLiteral("SearchBackBut")));
            QCOMPARE(w.dialogs->messages,
                     QStringList{QStringLiteral("The shot changes at frame 19: Object 1 was followed to frame 20.")});
            QCOMPARE(w.form->currentframe, 19);
            QVERIFY(std::abs(w.t().FrameX[20] - 100) < 0.5);
            for (int f = 0; f < 20; ++f)
                QVERIFY(!hasMask(w.t(), f));
        }
        Window w(clip);
        steadytrack = false;
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(w.t().FrameX[28], 40.0 + 3 * 28);
    }

    void tracksAMovingObjectToThePixelAndStopsBeforeTheLastFrame()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QVERIFY(w.dialogs->messages.isEmpty());
        for (int f = 0; f < 7; ++f) {
            QCOMPARE(w.t().FrameX[f], 40.0 + 3 * f);
            QCOMPARE(w.t().FrameY[f], 30.0 + 2 * f);
            QCOMPARE(w.t().FrameW[f], 24.0);
            QCOMPARE(w.t().FrameH[f], 24.0);
        }
        QCOMPARE(w.t().FrameX[7], kNoMask); // fetched, never processed
        QCOMPARE(w.form->currentframe, 7);
        QCOMPARE(w.ui().TrackBar1->value(), 7);
        // The run leaves the search state on until Stop Search.
        QVERIFY(w.form->searching);
        QVERIFY(!w.transportEnabled());
        // The view still shows frame 6 with its disguise (black, the colour at start).
        QCOMPARE(w.ui().aviimage->picture().pixel(58 + 12, 42 + 12), qRgb(0, 0, 0));
        QVERIFY(w.form->framebitmap.pixel(58 + 12, 42 + 12) != qRgb(0, 0, 0));
        w.click(w.ui().StopSearchBut);
        QVERIFY(!w.form->searching);
        QVERIFY(w.transportEnabled());
    }

    // The status bar says where the window is in the clip and what it is doing.
    void statusBarSaysWhereAndWhat()
    {
        Window w(m_moving);
        QCOMPARE(w.form->whereText(), QStringLiteral("Frame 0 of 0\u20137 \u00b7 00:00.00 / 00:00.80"));
        QCOMPARE(w.form->findChild<QLabel*>(QStringLiteral("fileLabel"))->text(), QStringLiteral("moving.avi"));
        w.markMask({40, 30, 24, 24});
        QString during;
        QTimer::singleShot(0, w.form.get(), [&] { during = w.form->whereText(); });
        w.click(w.ui().SandDbut);
        QVERIFY2(during.startsWith(QStringLiteral("Tracking frame ")) && during.endsWith(QStringLiteral(" of 0\u20137")),
                 qPrintable(during));
        w.click(w.ui().StopSearchBut);
        w.click(w.ui().stepbbut);
        w.click(w.ui().stepbbut);
        // The search's score of the frame shows beside its mask: the object moves unchanged.
        QCOMPARE(w.form->whereText(),
                 QStringLiteral("Frame 5 of 0\u20137 \u00b7 00:00.50 / 00:00.80 \u00b7 mask 55, 40, 24 x 24 \u00b7 score 100 %"));
        QVERIFY(w.form->statusBar()->isVisible());
        QVERIFY(w.form->statusBar()->height() >= w.form->fontMetrics().height());
        w.ui().Close1->trigger();
        QCOMPARE(w.form->whereText(), QString());
    }

    void masksAreShownDisguisedWithBlendedEdges()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        w.dialogs->colours.push_back(QColor(250, 0, 0));
        w.click(w.ui().colourpannel);
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        w.click(w.ui().stepbbut);
        w.click(w.ui().stepbbut); // frame 5 at (55, 40)
        const QImage& shown = w.ui().aviimage->picture();
        QCOMPARE(shown.pixel(55 + 12, 40 + 12), qRgb(250, 0, 0));
        QCOMPARE(shown.pixel(55 + 3, 40 + 12), qRgb(250, 0, 0));
        // The first column of the patch is averaged with the picture beside it.
        QVERIFY(shown.pixel(55, 40 + 12) != qRgb(250, 0, 0));
        QCOMPARE(shown.pixel(10, 10), w.form->framebitmap.pixel(10, 10));
        // A new effect shows on the next frame displayed.
        w.click(w.ui().radioPixellate);
        w.click(w.ui().stepbbut);
        QVERIFY(w.ui().aviimage->picture().pixel(52 + 12, 38 + 12) != qRgb(250, 0, 0));
        QVERIFY(w.ui().aviimage->picture().pixel(52 + 4, 38 + 4) == w.ui().aviimage->picture().pixel(52 + 5, 38 + 5));
    }

    void accuracyFailureEndsTheRunOnTheFailingFrame()
    {
        Window w(m_vanishes);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages, QStringList{kNoAccuracy});
        QCOMPARE(w.form->currentframe, 3);
        // The frame where the object was lost is the one shown and named.
        QVERIFY2(w.form->whereText().startsWith(QStringLiteral("Object lost on frame 3")), qPrintable(w.form->whereText()));
        QCOMPARE(w.ui().aviimage->picture(), w.form->framebitmap);
        QCOMPARE(w.t().FrameX[2], 46.0);
        QCOMPARE(w.t().FrameX[3], kNoMask); // keeps its position, gets the size
        QCOMPARE(w.t().FrameW[3], 24.0);
        QVERIFY(w.form->searching && !w.transportEnabled());

        // With accuracy 0 only a frame where every correlation is negative would fail.
        Coeff = 0;
        w.click(w.ui().StopSearchBut);
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages.size(), 1);
        QCOMPARE(w.form->currentframe, 5);
        QVERIFY(w.t().FrameX[4] != kNoMask);
    }

    void radiusZeroOrAccuracyAboveOneFailsAtOnce_data()
    {
        QTest::addColumn<int>("accuracy");
        QTest::addColumn<int>("radius");
        QTest::newRow("radius 0") << 70 << 0;
        QTest::newRow("negative radius") << 70 << -5;
        QTest::newRow("accuracy 101") << 101 << 12;
    }

    void radiusZeroOrAccuracyAboveOneFailsAtOnce()
    {
        QFETCH(int, accuracy);
        QFETCH(int, radius);
        Coeff = accuracy;
        surround = radius;
        Window w(m_moving);
        Coeff = accuracy; // the window loaded the hive's settings
        surround = radius;
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages, QStringList{kNoAccuracy});
        QCOMPARE(w.dialogs->titlesAsked, QStringList());
        QCOMPARE(w.form->currentframe, 0);
        QCOMPARE(w.t().FrameX[0], 40.0);
        QCOMPARE(w.t().FrameW[0], 24.0);
    }

    // A stored radius far past the frame once overflowed the search region's size and crashed.
    void aRadiusPastTheFrameSearchesTheWholeFrame_data()
    {
        QTest::addColumn<int>("radius");
        QTest::newRow("2^30") << 0x40000000;
        QTest::newRow("100000") << 100000;
        QTest::newRow("INT_MAX") << std::numeric_limits<int32_t>::max();
    }

    void aRadiusPastTheFrameSearchesTheWholeFrame()
    {
        QFETCH(int, radius);
        Window w(m_moving);
        surround = radius;
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        // The run goes on to the end or stops as any run does; the region it searched reached
        // the whole frame (and the blank round it, where the object is not).
        QVERIFY(w.dialogs->messages.isEmpty() || w.dialogs->messages == QStringList{kNoAccuracy});
        QVERIFY(w.form->currentframe >= 1);
        QCOMPARE(w.t().FrameW[0], 24.0);
        QVERIFY(w.t().FrameX[0] >= -160.0 && w.t().FrameX[0] <= 160.0);
    }

    // Clone with nothing to clone from once ran to the end and left the object in view.
    void cloneWithoutACloneAreaRefusesSearchAndExport()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().radioClone);
        w.click(w.ui().SandDbut);
        w.ui().Write1->trigger();
        QCOMPARE(w.dialogs->messages, (QStringList{QStringLiteral("Please select a clone area first."),
                                                   QStringLiteral("Please select a clone area first.")}));
        QCOMPARE(w.dialogs->titlesAsked, QStringList());
        QVERIFY(!w.form->searching);
        QCOMPARE(w.form->currentframe, 0);
        QCOMPARE(w.t().FrameX[1], kNoMask);

        // With a clone area selected by a real drag the run goes ahead and paints it.
        w.click(w.ui().SpeedButton2);
        QTest::mousePress(w.ui().aviimage, Qt::LeftButton, {}, QPoint(100, 80));
        QTest::mouseMove(w.ui().aviimage, QPoint(130, 110));
        QTest::mouseRelease(w.ui().aviimage, Qt::LeftButton, {}, QPoint(131, 111));
        QVERIFY(!w.ui().cloneimage->picture().isNull());
        w.dialogs->messages.clear();
        w.click(w.ui().SandDbut);
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(w.form->currentframe, 7);
    }

    void stopThenResumeTakesTheFrameBeforeAsReference()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        // Stop Search pressed while the first pass lets events run.
        QTimer::singleShot(0, w.form.get(), [&] { w.click(w.ui().StopSearchBut); });
        w.click(w.ui().SandDbut);
        QCOMPARE(w.form->currentframe, 1);
        QVERIFY(!w.form->searching);
        QCOMPARE(w.t().FrameX[1], kNoMask);
        w.click(w.ui().SandDbut);
        for (int f = 1; f < 7; ++f)
            QCOMPARE(w.t().FrameX[f], 40.0 + 3 * f);
    }

    // A clip in another container is written with all its frames: a run reaches the last one
    // and paints it, and the status bar names the frame in view.
    void aClipWrittenWholeIsTrackedToItsLastFrame()
    {
        Window w(m_movingMkv);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QVERIFY(w.dialogs->messages.isEmpty());
        for (int f = 0; f < 8; ++f)
            QCOMPARE(w.t().FrameX[f], 40.0 + 3 * f);
        QCOMPARE(w.form->currentframe, 7);
        QCOMPARE(w.ui().aviimage->picture().pixel(61 + 12, 44 + 12), qRgb(0, 0, 0));
        QVERIFY2(w.form->whereText().startsWith(QString::fromUtf8("Frame 7 of 0\u20137")), qPrintable(w.form->whereText()));

        // Backwards from the last frame to frame 0, every frame painted.
        Window back(m_movingMkv);
        back.go(7);
        back.markMask({61, 44, 24, 24});
        back.click(back.form->findChild<QPushButton*>(QStringLiteral("SearchBackBut")));
        for (int f = 0; f < 8; ++f)
            QCOMPARE(back.t().FrameX[f], 40.0 + 3 * f);
        QCOMPARE(back.form->currentframe, 0);
    }

    // An AVI clip's run ends as it always did, with the last frame fetched but not processed;
    // the status bar names the frame the view shows, the one processed last.
    void theStatusBarNamesTheFrameInView()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QCOMPARE(w.form->currentframe, 7);
        QCOMPARE(w.t().FrameX[7], kNoMask);
        QVERIFY2(w.form->whereText().startsWith(QString::fromUtf8("Frame 6 of 0\u20137")), qPrintable(w.form->whereText()));
        QVERIFY(w.form->whereText().contains(QStringLiteral("mask 58, 42, 24 x 24")));
    }

    // A marked frame holds the rectangle drawn and shows its disguise at once.
    void aMarkedFrameIsDisguisedAtOnce()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        QCOMPARE(w.t().FrameX[0], 40.0);
        QCOMPARE(w.t().FrameW[0], 24.0);
        QCOMPARE(w.t().FrameH[0], 24.0);
        QCOMPARE(w.ui().aviimage->picture().pixel(52, 42), qRgb(0, 0, 0));
        QVERIFY(w.form->whereText().contains(QStringLiteral("mask 40, 30, 24 x 24")));
        // The run searches the clip's own picture, not the disguise.
        w.click(w.ui().SandDbut);
        QCOMPARE(w.t().FrameX[3], 49.0);
    }

    // Another clip's object is not looked for; nothing is written unchanged unasked.
    void anotherClipStartsWithoutAMark()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        QVERIFY(w.form->openavi(m_vanishes));
        QVERIFY(w.ui().searchimage->picture().isNull());
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Please set a mask area first.")});
        QCOMPARE(w.t().FrameX[1], kNoMask);
        w.dialogs->confirmAnswers.push_back(false);
        w.ui().Write1->trigger();
        QCOMPARE(w.dialogs->questions.size(), 1);
        QVERIFY(w.dialogs->questions[0].contains(QStringLiteral("written unchanged")));
        QVERIFY(w.dialogs->titlesAsked.isEmpty()); // no save dialog
    }

    // A mask cleared while the run goes on is a step of its own: undoing it keeps the run.
    void aMaskClearedDuringARunIsUndoneAlone()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        QTimer clearer;
        clearer.setInterval(0);
        bool cleared = false;
        QObject::connect(&clearer, &QTimer::timeout, w.form.get(), [&] {
            if (!cleared && w.form->searchRunning() && w.form->currentframe == 6 && w.t().FrameX[6] != kNoMask) {
                cleared = true;
                w.click(w.ui().BitBtn2);
            }
        });
        clearer.start();
        w.click(w.ui().SandDbut);
        clearer.stop();
        QVERIFY(cleared);
        QCOMPARE(w.t().FrameX[6], kNoMask);
        w.click(w.ui().StopSearchBut);
        w.form->undoTrack(); // the clear alone
        QCOMPARE(w.t().FrameX[6], 58.0);
        QCOMPARE(w.t().FrameX[3], 49.0);
        w.form->undoTrack(); // the run
        QCOMPARE(w.t().FrameX[3], kNoMask);
        QCOMPARE(w.t().FrameX[0], 40.0); // the mark stays
    }

    void runOnTheLastFrameProcessesNothing()
    {
        Window w(m_moving);
        w.ui().TrackBar1->setValue(7);
        w.markMask({60, 40, 24, 24});
        w.click(w.ui().SandDbut);
        // The frame keeps what was marked: no search scored it.
        QCOMPARE(frameSource(w.t(), 7), MaskSource::Hand);
        QCOMPARE(frameScore(w.t(), 7), std::nullopt);
        QVERIFY(w.form->searching && !w.transportEnabled());
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    void notTrackingCarriesTheMaskForward()
    {
        Window w(m_moving);
        trackmode = 0;
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        for (int f = 0; f < 7; ++f) {
            QCOMPARE(w.t().FrameX[f], 40.0);
            QCOMPARE(w.t().FrameY[f], 30.0);
        }
    }

    void runWithoutMaskOrClipIsRefused()
    {
        Window none({});
        none.click(none.ui().SandDbut);
        QCOMPARE(none.dialogs->messages, QStringList{QStringLiteral("Please open a clip first.")});
        Window w(m_moving);
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Please set a mask area first.")});
        QVERIFY(!w.form->searching && w.transportEnabled());
    }

    void commandsThatChangeTheClipWaitForTheRunToStop()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        // Each is told in the status bar, not in a box that would hold the run until closed.
        QStringList said;
        QTimer::singleShot(0, w.form.get(), [&] {
            w.dialogs->answers.push_back(m_vanishes);
            for (const std::function<void()>& command : std::initializer_list<std::function<void()>>{
                     [&] { w.ui().Close1->trigger(); }, [&] { w.ui().Open1->trigger(); },
                     [&] { w.click(w.ui().SandDbut); }}) {
                w.form->statusBar()->clearMessage();
                command();
                said << w.form->statusBar()->currentMessage();
            }
        });
        w.click(w.ui().SandDbut);
        QCOMPARE(said, QStringList(3, QStringLiteral("Please stop the search first.")));
        QVERIFY(w.dialogs->messages.isEmpty());
        QVERIFY(w.form->clipOpen());
        QCOMPARE(w.form->avifilename, m_moving);
        QCOMPARE(w.t().FrameX[6], 58.0);
    }

    // A run that has ended by itself (Stop Search not pressed) is a changed track like any other:
    // closing asks to save it (Cancel keeps the window), and a frame the write questions go to is
    // shown although the slider was still the run's.
    void aRunThatEndedIsAskedAboutOnClosingAndGoToFrameShowsItsFrame()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QCOMPARE(w.form->currentframe, w.form->lastframe);
        QVERIFY(w.form->searching);
        // Frame 2 cleared: the question before writing offers to go there.
        w.form->target.FrameX[2] = kNoMask;
        w.dialogs->listAnswers = {{1, -1}};
        w.ui().Write1->trigger();
        QCOMPARE(w.form->currentframe, 2);
        QVERIFY(!w.form->searching);
        w.click(w.ui().SandDbut);
        QVERIFY(w.form->searching);
        w.dialogs->saveAnswers = {UserDialogs::SaveAnswer::Cancel};
        QVERIFY(!w.form->close());
        QCOMPARE(w.dialogs->questions.last(), QStringLiteral("Save the track of %1 as a project first?")
                                                  .arg(QFileInfo(m_moving).fileName()));
        QVERIFY(w.form->clipOpen());
    }

    void closingTheWindowEndsTheRun()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        QTimer::singleShot(0, w.form.get(), [&] { w.form->close(); });
        w.click(w.ui().SandDbut);
        QVERIFY(!w.form->clipOpen());
        QVERIFY(w.form->framebitmap.isNull());
        QCOMPARE(w.t().FrameX[1], kNoMask);
    }

    void trackOnARealClipIsTheReferenceMatchersChoice()
    {
        const QString path = QStringLiteral(NIMBREL_CORPUS_DIR "/opencvattic_divx.avi");
        Window w(path);
        QVERIFY(w.form->clipOpen());
        Coeff = 0;
        surround = 6;
        w.markMask({70, 50, 32, 28});
        const QImage firstTemplate = w.ui().searchimage->picture();
        w.click(w.ui().SandDbut);
        QVERIFY(w.dialogs->messages.isEmpty());
        const int last = w.form->lastframe;
        QCOMPARE(w.form->currentframe, last);

        std::unique_ptr<VideoClip> clip;
        QCOMPARE(int(VideoClip::open(path, clip).stage), int(VideoClip::OpenStage::Ok));
        const int s = 6;
        QImage templ = firstTemplate;
        for (int f = 0; f < last; ++f) {
            QImage frame;
            QCOMPARE(clip->fetch(f, frame), 0u);
            MyTargetImage t;
            t.Width = templ.width();
            t.Height = templ.height();
            t.Pixels.setSize(t.Width, t.Height);
            GreyFromBitmap(templ, 0, t.Width, 0, t.Height, t.Pixels);
            TargetStats(t);
            const double refX = f == 0 ? 70.0 : w.t().FrameX[f - 1];
            const double refY = f == 0 ? 50.0 : w.t().FrameY[f - 1];
            PixelArray region, map;
            region.setSize(t.Width + 2 * s, t.Height + 2 * s);
            const int x0 = int(std::nearbyint(refX - s));
            const int y0 = int(std::nearbyint(refY - s));
            GreyFromBitmap(frame, x0, x0 + t.Width + 2 * s, y0, y0 + t.Height + 2 * s, region);
            locationarray means, vars;
            const SearchResult r = searchReference(t, region, 2 * s, map, means, vars);
            QCOMPARE(w.t().FrameX[f], std::nearbyint(refX - s + r.bx));
            QCOMPARE(w.t().FrameY[f], std::nearbyint(refY - s + r.by));
            templ = frame.copy(int(w.t().FrameX[f]), int(w.t().FrameY[f]), t.Width, t.Height);
        }
    }
};

QTEST_MAIN(SearchTest)
#include "test_search.moc"
