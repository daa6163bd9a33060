#include "testwindow.h"
#include "masterform.h"
#include "testclips.h"
#include "testhive.h"
#include "ui_masterform.h"

#include <QTemporaryDir>
#include <QTimer>
#include "objectbar.h"
#include "trackobjects.h"
#include <QToolButton>
#include <QTest>

using namespace nimbrel;

class SelectionTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip; // 10 frames, 160x120

    struct Window : TestWindow {
        // An empty path leaves the window without a clip, the state in which the mask commands
        // have nothing to work on.
        explicit Window(const QString& clip)
        {
            if (!clip.isEmpty())
                form->openavi(clip);
        }
        ImageView* view() { return ui().aviimage; }
        // This is the picture in the view, including a band being drawn; form->framebitmap is the
        // frame without it.
        const QImage& shown() { return ui().aviimage->picture(); }
        void press(QPoint p) { QTest::mousePress(view(), Qt::LeftButton, {}, p); }
        void move(QPoint p) { QTest::mouseMove(view(), p); }
        void release(QPoint p) { QTest::mouseRelease(view(), Qt::LeftButton, {}, p); }
        // A drag on the clip view through a point on the way.
        void drag(QPoint from, QPoint to)
        {
            press(from);
            // The halfway move makes the band be drawn once and then replaced before the release.
            // For (20,30) to (60,50) it falls on (40,40).
            move((from + to) / 2);
            move(to);
            release(to);
        }
        // The button is a toggle, so it must be up on entry: a click on a button already down
        // would disarm the mode and the drag would mark nothing.
        void markMask(QPoint from, QPoint to)
        {
            click(ui().SpeedButton1);
            drag(from, to);
        }
    };

    // Converting to RGB32 makes images of different formats comparable. At four bytes a pixel the
    // rows have no padding, so 40x20 gives 3200 bytes of pixels. The dimensions are not part of
    // the result and a null image gives an empty array, so check the size separately where it
    // matters.
    static QByteArray pixels(const QImage& i)
    {
        const QImage c = i.convertToFormat(QImage::Format_RGB32);
        return QByteArray(reinterpret_cast<const char*>(c.constBits()), int(c.sizeInBytes()));
    }

private slots:
    // Qt Test skips the remaining tests if a check fails here, so they can rely on m_clip naming a
    // clip.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = testclips::makeClip(QDir(m_dir.path()), "ten.avi", 10);
        QVERIFY(!m_clip.isEmpty());
    }

    void dragInEitherDirectionMarksTheSameMask()
    {
        Window w(m_clip);
        w.click(w.ui().StepFBut);
        w.click(w.ui().StepFBut);
        // Taken before the mark, because marking paints the disguise into framebitmap and the
        // patch has to be compared with the untouched pixels.
        const QImage frame = w.form->framebitmap.copy();
        w.markMask({20, 30}, {60, 50});
        QCOMPARE(w.form->target.MaskFrame, 2);
        QCOMPARE(w.form->target.FrameX[2], 20.0);
        QCOMPARE(w.form->target.FrameY[2], 30.0);
        const QImage first = w.ui().searchimage->picture();
        // The far corner is exclusive: 60 - 20 = 40 wide and 50 - 30 = 20 high.
        QCOMPARE(first.size(), QSize(40, 20));
        QCOMPARE(pixels(first), pixels(frame.copy(20, 30, 40, 20)));
        QVERIFY(!w.ui().SpeedButton1->isChecked());
        QVERIFY(!w.form->settingMask());

        // With the first patch gone, the equal pixels below can come only from the second drag,
        // which runs from the lower right corner to the upper left.
        w.ui().searchimage->clearPicture();
        w.markMask({60, 50}, {20, 30});
        QCOMPARE(pixels(w.ui().searchimage->picture()), pixels(first));
        QCOMPARE(w.form->target.FrameX[2], 20.0);
        QCOMPARE(w.form->target.FrameY[2], 30.0);
        // Width and height of the frame are the run's to set.
        QCOMPARE(w.form->target.Width, 0);
    }

    // The band has to be taken out again at each move and at the release. Comparing the view with
    // the frame bitmap at the end shows any line left over from the wider bands before.
    void rubberBandIsDrawnIntoTheViewOnlyAndLeavesNoTrace()
    {
        Window w(m_clip);
        const QByteArray frame = pixels(w.form->framebitmap);
        w.click(w.ui().SpeedButton1);
        w.press({10, 10});
        QCOMPARE(pixels(w.shown()), frame); // nothing is drawn at the press
        w.move({70, 40});
        QVERIFY(pixels(w.shown()) != frame);
        QCOMPARE(pixels(w.form->framebitmap), frame);
        w.move({5, 90}); // back across the press point: the band turns over
        QVERIFY(pixels(w.shown()) != frame);
        w.move({30, 30});
        w.release({30, 30});
        // The view shows the frame with the marked object's disguise, and no band.
        QCOMPARE(pixels(w.shown()), pixels(w.form->framebitmap));
        // The final rectangle runs from (10,10) to (30,30), so (22,22) lies inside it and has the
        // black fill in the frame bitmap itself.
        QVERIFY(w.form->framebitmap.pixel(22, 22) == qRgb(0, 0, 0));
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(20, 20));
    }

    void clicksAndFlatDragsMarkNothing()
    {
        Window w(m_clip);
        w.click(w.ui().SpeedButton1);
        w.press({40, 40});
        w.release({40, 40});
        QVERIFY(w.ui().searchimage->picture().isNull());
        QCOMPARE(w.form->target.FrameX[0], kNoMask);
        QVERIFY(!w.ui().SpeedButton1->isChecked());

        // Nothing armed: a click, or one whose pointer shook a pixel, marks nothing.
        w.click(w.ui().SpeedButton1);
        w.click(w.ui().SpeedButton1); // up again before the click
        QVERIFY(!w.form->settingMask());
        w.drag({10, 10}, {10, 10});
        w.drag({10, 10}, {11, 11});
        QVERIFY(w.ui().searchimage->picture().isNull());
        QCOMPARE(w.form->target.FrameX[0], kNoMask);
        // A flat drag marks nothing either.
        w.markMask({10, 10}, {50, 10});
        QVERIFY(w.ui().searchimage->picture().isNull());
        QCOMPARE(w.form->hintText(), QStringLiteral("To mark the object, drag a box around it in the picture."));
    }

    // With nothing armed, a drag that starts outside every mask draws a new mask for the chosen
    // object, as Set Mask Area would; one that starts on a mask corrects it (the chosen one's) or
    // does nothing (another's); during a run a drag draws nothing. The status bar says how to mark
    // until something is marked.
    void aDragWithNothingArmedDrawsANewMaskOutsideEveryMask()
    {
        Window w(m_clip);
        QCOMPARE(w.form->hintText(), QStringLiteral("To mark the object, drag a box around it in the picture."));
        const QImage frame = w.form->framebitmap.copy();
        w.drag({20, 30}, {60, 50});
        QCOMPARE(maskRect(w.form->target, 0), QRect(20, 30, 40, 20));
        QCOMPARE(pixels(w.ui().searchimage->picture()), pixels(frame.copy(20, 30, 40, 20)));
        QVERIFY(!w.form->settingMask() && !w.ui().SpeedButton1->isChecked());
        QCOMPARE(w.form->hintText(), QString());
        // From inside the mask the drag moves it.
        w.drag({30, 35}, {40, 45});
        QCOMPARE(maskRect(w.form->target, 0), QRect(30, 40, 40, 20));
        // From outside it, a new one replaces it on this frame.
        w.drag({100, 70}, {130, 100});
        QCOMPARE(maskRect(w.form->target, 0), QRect(100, 70, 30, 30));

        // A second object: a drag from the first one's mask draws nothing for it, one from
        // outside both marks it.
        w.click(w.form->objectBar()->addButton());
        QCOMPARE(w.form->selectedObject(), 1);
        w.drag({110, 80}, {20, 20});
        QCOMPARE(maskRect(w.form->target, 0), QRect());
        w.drag({10, 10}, {40, 30});
        QCOMPARE(maskRect(w.form->target, 0), QRect(10, 10, 30, 20));
        QCOMPARE(w.form->objects().at(0).track.FrameX[0], 100.0);

        // During a search run, a drag from outside every mask draws nothing.
        int dragged = 0;
        QTimer::singleShot(0, w.form.get(), [&] {
            ++dragged;
            w.drag({140, 100}, {155, 115});
        });
        w.click(w.ui().SandDbut);
        QCOMPARE(dragged, 1);
        for (int f = 0; f <= w.form->lastframe; ++f)
            QVERIFY2(maskRect(w.form->target, f) != QRect(140, 100, 15, 15), qPrintable(QString::number(f)));
    }

    // On the 160x120 frame the first drag keeps x 150 to 160 and y 110 to 120, which is 10x10.
    void dragReachingOutOfTheFrameIsCutToIt()
    {
        Window w(m_clip);
        w.markMask({150, 110}, {220, 190});
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(10, 10));
        QCOMPARE(w.form->target.FrameX[0], 150.0);
        // Here x is cut to 0 to 5 and y to 100 to 120, which gives 5x20. The stored position is
        // that of the cut rectangle, 0 and not -30.
        w.markMask({-30, 100}, {5, 130});
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(5, 20));
        QCOMPARE(w.form->target.FrameX[0], 0.0);
        QCOMPARE(w.form->target.FrameY[0], 100.0);
        QCOMPARE(pixels(w.shown()), pixels(w.form->framebitmap));
    }

    // There is one patch and one MaskFrame for the target, but a position for each frame: marking
    // frame 1 replaces the patch with one of 8x4 and leaves 10 in FrameX[0].
    void secondMaskReplacesTheTargetAndKeepsTheFormerPosition()
    {
        Window w(m_clip);
        w.markMask({10, 10}, {30, 30});
        w.click(w.ui().StepFBut);
        w.markMask({50, 60}, {58, 64});
        QCOMPARE(w.form->target.MaskFrame, 1);
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(8, 4));
        QCOMPARE(w.form->target.FrameX[0], 10.0);
        QCOMPARE(w.form->target.FrameX[1], 50.0);
    }

    void effectChoiceShowsItsControlsOnly()
    {
        Window w(m_clip);
        w.markMask({10, 10}, {30, 30});
        const framearray track = w.form->target.FrameX;
        struct Expect {
            QRadioButton* radio;
            bool colour, clone;
        };
        for (const Expect& e : {Expect{w.ui().radioClone, false, true}, Expect{w.ui().radioBlur, false, false},
                                Expect{w.ui().radioPixellate, false, false}, Expect{w.ui().radioColour, true, false}}) {
            w.click(e.radio);
            QCOMPARE(w.ui().colourpannel->isVisible(), e.colour);
            QCOMPARE(w.ui().SpeedButton2->isVisible(), e.clone);
            QCOMPARE(w.ui().ClonePannel->isVisible(), e.clone);
            // The frame shows the effect chosen at once: black only under the colour.
            QCOMPARE(w.shown().pixel(20, 20) == qRgb(0, 0, 0), e.colour);
        }
        QCOMPARE(w.form->effectIndex(), 0);
        QCOMPARE(w.form->target.FrameX, track);
    }

    // The clone area takes its size from the mask patch. Without a patch there is no band to draw
    // and nothing to copy, yet the release still ends the placement and lifts the button.
    void clonePatchBeforeAnyMaskIsEmpty()
    {
        Window w(m_clip);
        w.click(w.ui().radioClone);
        w.click(w.ui().SpeedButton2);
        QVERIFY(w.form->selectingClone());
        w.move({50, 50});
        QCOMPARE(pixels(w.shown()), pixels(w.form->framebitmap));
        w.press({50, 50});
        w.release({50, 50});
        QVERIFY(w.ui().cloneimage->picture().isNull());
        QVERIFY(!w.ui().SpeedButton2->isChecked());
        QVERIFY(!w.form->selectingClone());
    }

    // Unlike the mask button, the clone button does not disarm on a second click, and the
    // placement follows moves made with no mouse button held.
    void clonePlacementFollowsThePointerAndCopiesOnRelease()
    {
        Window w(m_clip);
        w.markMask({10, 20}, {30, 30}); // 20 x 10
        w.click(w.ui().radioClone);
        w.click(w.ui().SpeedButton2);
        w.click(w.ui().SpeedButton2); // a second click leaves it armed
        QVERIFY(w.ui().SpeedButton2->isChecked());
        QVERIFY(w.form->selectingClone());
        const QByteArray frame = pixels(w.form->framebitmap);
        w.move({40, 40});
        QVERIFY(pixels(w.shown()) != frame);
        w.move({100, 80});
        w.press({100, 80}); // a press does nothing for the placement
        QVERIFY(w.form->selectingClone());
        w.release({100, 80});
        QCOMPARE(pixels(w.shown()), frame);
        // The pointer marks the lower right corner of the area: a 20x10 patch released at (100,80)
        // starts at 100 - 20 = 80 and 80 - 10 = 70.
        QCOMPARE(pixels(w.ui().cloneimage->picture()), pixels(w.form->framebitmap.copy(80, 70, 20, 10)));
        QVERIFY(!w.ui().SpeedButton2->isChecked());
        // Moves after the placement draw nothing.
        w.move({60, 60});
        QCOMPARE(pixels(w.shown()), frame);
    }

    void armingOnePlacementEndsTheOtherWithoutLeavingABand()
    {
        Window w(m_clip);
        w.markMask({10, 20}, {30, 30});
        w.click(w.ui().radioClone);
        const QByteArray frame = pixels(w.form->framebitmap); // shown as the clone would write it
        w.click(w.ui().SpeedButton2);
        w.move({70, 70});
        QVERIFY(pixels(w.shown()) != frame);
        w.click(w.ui().SpeedButton1);
        QVERIFY(!w.form->selectingClone() && !w.ui().SpeedButton2->isChecked());
        QCOMPARE(pixels(w.shown()), frame);
        w.press({40, 40});
        w.move({60, 70});
        w.click(w.ui().SpeedButton2); // in the middle of a drag
        QVERIFY(!w.form->settingMask() && !w.ui().SpeedButton1->isChecked());
        w.release({60, 70});
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(20, 10)); // the drag was dropped
    }

    // A new frame replaces the picture the band was drawn on. The next move must therefore forget
    // the old band, since restoring the pixels under it would put parts of the former frame into
    // the new one.
    void moveAfterTheFrameChangedDoesNotEraseIntoTheNewFrame()
    {
        Window w(m_clip);
        w.markMask({10, 20}, {30, 30});
        w.click(w.ui().radioClone);
        w.click(w.ui().SpeedButton2);
        w.move({70, 70});
        w.click(w.ui().StepFBut); // the band goes with the old picture
        w.move({90, 90});
        w.release({90, 90});
        QCOMPARE(pixels(w.shown()), pixels(w.form->framebitmap));
    }

    void clearFrameMaskAndClearAllMasks()
    {
        Window w(m_clip);
        w.markMask({10, 20}, {30, 30});
        w.click(w.ui().StepFBut);
        w.click(w.ui().StepFBut);
        w.markMask({40, 50}, {48, 58});
        // A reference, so the checks below see what the buttons do to the form's own target.
        MyTargetImage& t = w.form->target;
        // Sizes are not set by marking, so they are put in by hand to show that clearing leaves
        // them alone.
        t.FrameW[2] = 8;
        t.FrameH[2] = 8;
        const QImage patch = w.ui().searchimage->picture();

        // Clearing a frame resets FrameX to kNoMask and keeps the other values, so FrameX alone
        // tells whether a frame has a mask. Frame 0 and the slider position are untouched.
        w.click(w.ui().BitBtn2);
        QCOMPARE(t.FrameX[2], kNoMask);
        QCOMPARE(t.FrameY[2], 50.0);
        QCOMPARE(t.FrameW[2], 8.0);
        QCOMPARE(t.FrameX[0], 10.0);
        QCOMPARE(w.ui().TrackBar1->value(), 2);
        QCOMPARE(pixels(w.shown()), pixels(w.form->framebitmap));
        w.click(w.ui().BitBtn2); // a frame without a mask is just shown again
        QCOMPARE(t.FrameX[2], kNoMask);

        // Clearing the masks of the whole clip resets FrameX for its frames but keeps the patch
        // and MaskFrame, so the target itself remains.
        w.click(w.ui().BitBtn6);
        for (double x : t.FrameX)
            QCOMPARE(x, kNoMask);
        QCOMPARE(t.FrameY[0], 20.0);
        QCOMPARE(t.MaskFrame, 2);
        QCOMPARE(pixels(w.ui().searchimage->picture()), pixels(patch));
    }

    void colourPanelTakesAConfirmedColourOnly()
    {
        Window w(m_clip);
        QCOMPARE(w.form->fillColour(), QColor(Qt::black));
        // The test dialogs answer from this list. With nothing queued, as at the second click, the
        // choice counts as cancelled and the former colour stays.
        w.dialogs->colours.push_back(QColor(200, 10, 30));
        w.click(w.ui().colourpannel);
        QCOMPARE(w.form->fillColour(), QColor(200, 10, 30));
        w.click(w.ui().colourpannel); // cancelled
        QCOMPARE(w.form->fillColour(), QColor(200, 10, 30));
        w.dialogs->colours.push_back(QColor(Qt::green));
        // A double click must open a single dialog; the count of 3 below is one for each of the
        // two clicks and one for this.
        QTest::mouseDClick(w.ui().colourpannel, Qt::LeftButton);
        QCOMPARE(w.form->fillColour(), QColor(Qt::green));
        QCOMPARE(w.dialogs->colourDialogs, 3);
    }

    // With no frame to work on, the commands have to return quietly: no patch and no message.
    void withoutAClipTheMaskCommandsDoNothing()
    {
        Window w({});
        w.markMask({10, 10}, {40, 40});
        QVERIFY(w.ui().searchimage->picture().isNull());
        w.click(w.ui().BitBtn2);
        w.click(w.ui().BitBtn6);
        QVERIFY(w.dialogs->messages.isEmpty());
    }
};

QTEST_MAIN(SelectionTest)
#include "test_selection.moc"
