#include "globals.h"
#include "movingobject.h"
#include "testclips.h"
#include "testwindow.h"
#include "trackstrip.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QMenuBar>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace nimbrel;
using testclips::movingObject;

// Reviewing and correcting a track: the run's scores and sources, the strip, weak frames, a run
// backwards, undo, Fill Gaps and the disguise a project keeps.
class ReviewTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_moving;   // 8 frames, the object at (40 + 3f, 30 + 2f)
    QString m_vanishes; // the object is gone from frame 3 on

    struct Window : TestWindow {
        explicit Window(const QString& clip)
        {
            form->openavi(clip);
        }
        MyTargetImage& t() { return form->target; }
        QPushButton* back() { return form->findChild<QPushButton*>(QStringLiteral("SearchBackBut")); }
        QAction* action(const char* name) { return form->findChild<QAction*>(QLatin1String(name)); }
        // The colour the strip shows at the middle of frame f's mark.
        QColor stripAt(int f)
        {
            TrackStrip* s = form->trackStrip();
            const QImage shot = s->grab().toImage();
            return shot.pixelColor((s->xOf(f) + s->xOf(f + 1)) / 2, shot.height() / 2);
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_moving = testclips::makeClipFromImages(QDir(m_dir.path()), "moving.avi", movingObject(8));
        m_vanishes = testclips::makeClipFromImages(QDir(m_dir.path()), "vanishes.avi", movingObject(6, 3));
        QVERIFY(!m_moving.isEmpty() && !m_vanishes.isEmpty());
    }

    void init()
    {
        Coeff = 70;
        surround = 12;
        pixsize = 4;
        blur = 4;
        trackmode = 1;
        handstop = false;
        fillgap = 12;
        steadytrack = false;
        followsize = false;
    }

    // Search Back runs from the shown frame towards frame 0 and stops, without a message, at
    // a frame whose mask the user set; from there it goes on to frame 0, which it tracks too.
    void searchBackStopsAtAHandSetFrameAndEndsOnFrameZero()
    {
        Window w(m_moving);
        w.go(2);
        w.markMask({46, 34, 24, 24});
        w.go(6);
        w.markMask({58, 42, 24, 24});
        w.click(w.back());
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(w.form->currentframe, 2);
        for (int f = 3; f <= 6; ++f) {
            QCOMPARE(w.t().FrameX[f], 40.0 + 3 * f);
            QCOMPARE(w.t().FrameY[f], 30.0 + 2 * f);
        }
        QCOMPARE(frameSource(w.t(), 6), MaskSource::Hand);
        QCOMPARE(frameSource(w.t(), 4), MaskSource::Tracked);
        QVERIFY(*frameScore(w.t(), 4) > 0.99);
        QCOMPARE(frameSource(w.t(), 2), MaskSource::Hand);
        QVERIFY(!hasMask(w.t(), 1));
        // The run holds the search state as the forward one does, until Stop Search.
        QVERIFY(w.form->searching);
        w.click(w.ui().StopSearchBut);
        w.click(w.back());
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(w.form->currentframe, 0);
        for (int f = 0; f <= 2; ++f)
            QCOMPARE(w.t().FrameX[f], 40.0 + 3 * f);
        QCOMPARE(frameSource(w.t(), 0), MaskSource::Tracked);
        QCOMPARE(frameSource(w.t(), 2), MaskSource::Hand); // where it started stays the user's
        w.click(w.ui().StopSearchBut);

        // A forward run passes over hand-set frames unless the setting says otherwise.
        w.go(0);
        w.markMask({40, 30, 24, 24});
        handstop = true;
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages.join(QLatin1Char('|')), QString());
        QCOMPARE(w.form->currentframe, 2);
        w.click(w.ui().StopSearchBut);
    }

    // A classic run carries the mask over a change of shot: the strip marks the change, the
    // frames past it are weak and W stops on the first of them.
    void framesCarriedAcrossAShotChangeAreWeak()
    {
        const QString clip = testclips::makeClipFromImages(QDir(m_dir.path()), "cut.avi",
                                                           testclips::movingAcrossAShotChange(30, 20));
        QVERIFY(!clip.isEmpty());
        Window w(clip);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        steadytrack = false;
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QVERIFY(w.dialogs->messages.isEmpty());
        w.click(w.ui().StopSearchBut);
        QVERIFY(hasMask(w.t(), 25));
        TrackStrip* strip = w.form->trackStrip();
        QCOMPARE(w.stripAt(19), TrackStrip::colourOf(FrameState::Good));
        QCOMPARE(w.stripAt(20), TrackStrip::colourOf(FrameState::Weak));
        QCOMPARE(w.stripAt(27), TrackStrip::colourOf(FrameState::Weak));
        QCOMPARE(strip->describe(20), QStringLiteral("Frame 20: carried across a shot change, score 100 %; a new shot begins"));
        // The change's tick along the top of the strip.
        const QImage shot = strip->grab().toImage();
        QCOMPARE(shot.pixelColor(strip->xOf(20), 1), QColor(0x30, 0x30, 0x30));
        QVERIFY(shot.pixelColor(strip->xOf(20) - 4, 1) != QColor(0x30, 0x30, 0x30));
        w.go(0);
        QTest::keyClick(w.form.get(), Qt::Key_W);
        QCOMPARE(w.form->currentframe, 20);
        // Marked again on the new shot, its frames are no longer carried across.
        w.markMask({100, 70, 24, 24});
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        QCOMPARE(w.stripAt(25), TrackStrip::colourOf(FrameState::Good));
        w.go(0);
        QTest::keyClick(w.form.get(), Qt::Key_W);
        QVERIFY(w.form->currentframe != 20);
    }

    // Before writing, the changes of shot a run found count: an object a run back lost only on
    // the shot before its first mask comes in with the new shot, and its frames before are not
    // asked about; without the change they are.
    void writingKnowsTheShotChangesARunFound()
    {
        const QString clip = testclips::makeClipFromImages(QDir(m_dir.path()), "cut-write.avi",
                                                           testclips::movingAcrossAShotChange(30, 20));
        QVERIFY(!clip.isEmpty());
        const auto comesInAt20 = [](MyTargetImage& t) {
            for (int f = 0; f < 30; ++f)
                t.FrameX[size_t(f)] = kNoMask;
            for (int f = 20; f < 30; ++f) {
                t.FrameX[size_t(f)] = 100;
                t.FrameY[size_t(f)] = 70;
                t.FrameW[size_t(f)] = t.FrameH[size_t(f)] = 24;
                setFrameOrigin(t, f, MaskSource::Tracked, 0.95);
            }
            setFrameOrigin(t, 19, MaskSource::None, 0.2); // the run back lost it on the old shot
        };
        // No change known: lost.
        {
            Window w(clip);
            w.markMask({40, 30, 24, 24});
            comesInAt20(w.form->target);
            w.dialogs->listAnswers.push_back({2, -1});
            w.ui().Write1->trigger();
            QCOMPARE(w.dialogs->lists.size(), 1);
            const QList<QStringList> rows{{QStringLiteral("Object 1"), QStringLiteral("0 to 19 (20 frames)"),
                                           QStringLiteral("the object was lost from frame 19")}};
            QCOMPARE(w.dialogs->lists[0].rows, rows);
        }
        // A classic run over the clip finds the change at frame 20: nothing is asked, the file's
        // name is.
        Window w(clip);
        steadytrack = false;
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        comesInAt20(w.form->target);
        w.ui().Write1->trigger();
        QVERIFY(w.dialogs->lists.isEmpty());
        QCOMPARE(w.dialogs->titlesAsked.size(), 1);
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    // The lost frame, weak frames and gaps show on the strip and are found by W and Shift+W;
    // a click on the strip goes to its frame.
    void theStripShowsTheTrackAndLeadsToWeakFrames()
    {
        Window w(m_vanishes);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        TrackStrip* strip = w.form->trackStrip();
        QCOMPARE(strip->frames(), 6);
        QCOMPARE(strip->width() > 100, true);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages.size(), 1); // lost on frame 3
        w.click(w.ui().StopSearchBut);
        QCOMPARE(w.stripAt(0), TrackStrip::colourOf(FrameState::Hand));
        QCOMPARE(w.stripAt(1), TrackStrip::colourOf(FrameState::Good));
        QCOMPARE(w.stripAt(3), TrackStrip::colourOf(FrameState::Lost));
        QCOMPARE(w.stripAt(4), TrackStrip::colourOf(FrameState::Unmasked));
        QVERIFY(strip->describe(3).startsWith(QStringLiteral("Frame 3: object lost, score ")));
        QCOMPARE(strip->describe(1), QStringLiteral("Frame 1: tracked, score 100 %"));

        // Raising the accuracy past frame 2's score makes it weak... and lost beyond it.
        w.go(0);
        QTest::keyClick(w.form.get(), Qt::Key_W);
        QCOMPARE(w.form->currentframe, 3);
        QTest::keyClick(w.form.get(), Qt::Key_W, Qt::ShiftModifier);
        QCOMPARE(w.form->currentframe, 3); // nothing weak before it
        w.go(1);
        w.ui().BitBtn2->click(); // Clear frame Mask: a gap inside the track
        QCOMPARE(w.stripAt(1), TrackStrip::colourOf(FrameState::Gap));
        QTest::keyClick(w.form.get(), Qt::Key_W, Qt::ShiftModifier);
        QCOMPARE(w.form->currentframe, 1);

        // A click on the strip goes to the frame under it.
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->xOf(4) + 1, 5));
        QCOMPARE(w.form->currentframe, 4);
        QCOMPARE(w.ui().TrackBar1->value(), 4);

        // Fill Gaps closes the gap and says so on the strip.
        w.action("FillGaps1")->trigger();
        QCOMPARE(w.t().FrameX[1], 43.0);
        QCOMPARE(frameSource(w.t(), 1), MaskSource::Filled);
        QCOMPARE(w.stripAt(1), TrackStrip::colourOf(FrameState::Filled));
        w.action("FillGaps1")->trigger();
        QCOMPARE(w.dialogs->messages.last(), QStringLiteral("There are no gaps of up to 12 frames between masks to fill."));
    }

    // Undo takes back a whole run in one step, and the mask before it in the next; Redo brings
    // them back.
    void undoTakesBackAWholeRun()
    {
        Window w(m_moving);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QVERIFY(!w.action("Undo1")->isEnabled());
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        QVERIFY(hasMask(w.t(), 6));
        QVERIFY(w.action("Undo1")->isEnabled());
        QTest::keyClick(w.form.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(hasMask(w.t(), 0));
        for (int f = 1; f < 8; ++f)
            QVERIFY(!hasMask(w.t(), f));
        QCOMPARE(frameSource(w.t(), 0), MaskSource::Hand);
        // The shown frame (the run ended on 7) is repainted without a mask.
        QCOMPARE(w.ui().aviimage->picture(), w.form->framebitmap);
        w.action("Undo1")->trigger();
        QVERIFY(!hasMask(w.t(), 0));
        QVERIFY(!w.action("Undo1")->isEnabled());
        QTest::keyClick(w.form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(w.form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        for (int f = 0; f < 7; ++f)
            QCOMPARE(w.t().FrameX[f], 40.0 + 3 * f);
        QVERIFY(!w.action("Redo1")->isEnabled());
        // Clear All Masks is one step too.
        w.ui().BitBtn6->click();
        QVERIFY(!hasMask(w.t(), 3));
        w.action("Undo1")->trigger();
        QCOMPARE(w.t().FrameX[3], 49.0);
    }

    // On a masked frame, a drag inside the rectangle moves it and a drag at an edge or corner
    // resizes it, the pointer saying which; the frame is then set by hand, shown disguised at
    // once, and a run from it searches for what it now holds. Undo puts the rectangle back.
    // Edit > Undo and Redo name the step they take back or do again, whichever command made it.
    void undoAndRedoNameTheirStep()
    {
        Window w(m_moving);
        const auto texts = [&] { return QStringList{w.action("Undo1")->text(), w.action("Redo1")->text()}; };
        QCOMPARE(texts(), (QStringList{"&Undo", "&Redo"}));
        w.markMask({40, 30, 24, 24});
        QCOMPARE(texts(), (QStringList{"&Undo Set Mask", "&Redo"}));
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        QCOMPARE(texts(), (QStringList{"&Undo Search Run", "&Redo"}));
        w.go(3); // the object at (49, 36)
        ImageView* view = w.ui().aviimage;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(60, 48));
        QTest::mouseMove(view, QPoint(70, 53));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(70, 53));
        QCOMPARE(texts(), (QStringList{"&Undo Move Mask", "&Redo"}));
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(82, 64)); // the bottom-right corner
        QTest::mouseMove(view, QPoint(88, 60));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(88, 60));
        QCOMPARE(texts(), (QStringList{"&Undo Resize Mask", "&Redo"}));
        w.click(w.ui().BitBtn2);
        QCOMPARE(texts(), (QStringList{"&Undo Clear Frame Mask", "&Redo"}));
        w.click(w.ui().BitBtn6);
        QCOMPARE(texts(), (QStringList{"&Undo Clear All Masks", "&Redo"}));
        w.action("Undo1")->trigger();
        QCOMPARE(texts(), (QStringList{"&Undo Clear Frame Mask", "&Redo Clear All Masks"}));
        w.action("Undo1")->trigger();
        w.action("Undo1")->trigger();
        w.action("Undo1")->trigger();
        QCOMPARE(texts(), (QStringList{"&Undo Search Run", "&Redo Move Mask"}));
        w.action("Undo1")->trigger();
        QCOMPARE(texts(), (QStringList{"&Undo Set Mask", "&Redo Search Run"}));
        w.action("Redo1")->trigger();
        QCOMPARE(texts(), (QStringList{"&Undo Search Run", "&Redo Move Mask"}));
        // A gap filled: frames 2 to 5 cleared between masked frames.
        for (int f = 2; f <= 5; ++f) {
            w.go(f);
            w.click(w.ui().BitBtn2);
        }
        w.action("FillGaps1")->trigger();
        QCOMPARE(texts(), (QStringList{"&Undo Fill Gaps", "&Redo"}));
    }

    void dragsMoveAndResizeTheMask()
    {
        Window w(m_moving);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        w.go(3); // the object at (49, 36), tracked
        QCOMPARE(frameSource(w.t(), 3), MaskSource::Tracked);
        ImageView* view = w.ui().aviimage;
        // The hover cursor: inside, at the right edge, at the bottom-left corner, outside (where
        // a drag draws a new mask).
        QTest::mouseMove(view, QPoint(60, 48));
        QCOMPARE(view->cursor().shape(), Qt::SizeAllCursor);
        QTest::mouseMove(view, QPoint(72, 48));
        QCOMPARE(view->cursor().shape(), Qt::SizeHorCursor);
        QTest::mouseMove(view, QPoint(49, 59));
        QCOMPARE(view->cursor().shape(), Qt::SizeBDiagCursor);
        QTest::mouseMove(view, QPoint(120, 100));
        QCOMPARE(view->cursor().shape(), Qt::CrossCursor);

        // A click without a move changes nothing, and is no step to undo.
        w.action("Undo1")->trigger(); // the run
        w.action("Redo1")->trigger();
        QVERIFY(!w.action("Redo1")->isEnabled());
        const QImage templ = w.ui().searchimage->picture();
        QCOMPARE(templ.size(), QSize(24, 24)); // what frame 3's mask holds
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(60, 48));
        QCOMPARE(frameSource(w.t(), 3), MaskSource::Tracked);
        QCOMPARE(w.ui().searchimage->picture(), templ);
        w.action("Undo1")->trigger();
        QVERIFY(!hasMask(w.t(), 3)); // the click was no step: Undo took back the run
        w.action("Redo1")->trigger();
        QCOMPARE(w.t().FrameX[3], 49.0);

        // Move by (+10, +5).
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(60, 48));
        QTest::mouseMove(view, QPoint(65, 50));
        QTest::mouseMove(view, QPoint(70, 53));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(70, 53));
        QCOMPARE(w.t().FrameX[3], 59.0);
        QCOMPARE(w.t().FrameY[3], 41.0);
        QCOMPARE(frameSource(w.t(), 3), MaskSource::Hand);
        QCOMPARE(view->picture().pixel(59 + 12, 41 + 12), qRgb(0, 0, 0)); // disguised at the new place
        QVERIFY(view->picture().pixel(49 + 2, 36 + 2) != qRgb(0, 0, 0));  // the old place shows again
        // Resize from the bottom-right corner (82, 64) by (+6, -4).
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(82, 64));
        QTest::mouseMove(view, QPoint(88, 60));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(88, 60));
        QCOMPARE(w.t().FrameW[3], 30.0);
        QCOMPARE(w.t().FrameH[3], 20.0);
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(30, 20)); // the template follows

        // Undo steps back through the resize and the move, and the template with them: a run
        // from here would look for the rectangle as it is again.
        w.action("Undo1")->trigger();
        QCOMPARE(w.t().FrameW[3], 24.0);
        QCOMPARE(w.t().FrameX[3], 59.0);
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(24, 24));
        w.action("Redo1")->trigger();
        QCOMPARE(w.ui().searchimage->picture().size(), QSize(30, 20));
        w.action("Undo1")->trigger();
        w.action("Undo1")->trigger();
        QCOMPARE(w.t().FrameX[3], 49.0);
        QCOMPARE(frameSource(w.t(), 3), MaskSource::Tracked);
    }

    // Before an export, unmasked frames inside the track are named: "Go to frame" goes there and
    // writes nothing, "Write anyway" writes.
    void anExportOverAGapAsksFirst()
    {
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        w.go(2);
        w.ui().BitBtn2->click();
        w.go(4);
        w.ui().BitBtn2->click();
        w.go(0);
        const QString out = m_dir.filePath(QStringLiteral("gaps.avi"));
        w.dialogs->listAnswers.push_back({1, -1});
        w.ui().Write1->trigger();
        const QList<QStringList> rows{{QStringLiteral("Object 1"), QStringLiteral("2 to 4 (2 frames)"),
                                       QStringLiteral("no mask between its first and last masked frames")}};
        QCOMPARE(w.dialogs->lists.last().rows, rows);
        QCOMPARE(w.form->currentframe, 2);
        QCOMPARE(w.dialogs->compressionDialogs, 0);
        QVERIFY(!QFileInfo::exists(out));
        w.dialogs->listAnswers.push_back({0, -1});
        w.dialogs->answers.push_back(out);
        w.dialogs->compressions.push_back(CompressionChoice{QStringLiteral("mjpeg"), 75, 0, false});
        w.ui().Write1->trigger();
        QCOMPARE(w.dialogs->questions.size(), 2);
        QTRY_VERIFY(QFileInfo(out).size() > 0);
    }

    // Export Track writes CSV (or JSON by its name) and Import Track reads it back, as masks set
    // by hand, in one step Undo takes back; a broken file changes nothing and says why.
    void theTrackGoesOutAndComesBackAsCsv()
    {
        const QString csv = m_dir.filePath(QStringLiteral("track.csv"));
        const QString json = m_dir.filePath(QStringLiteral("track.json"));
        Window w(m_moving);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        w.dialogs->answers.push_back(csv);
        w.action("ExportTrack1")->trigger();
        w.dialogs->answers.push_back(json);
        w.action("ExportTrack1")->trigger();
        QFile text(csv);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = text.readAll().split('\n');
        QCOMPARE(lines.first(), QByteArray("frame,x,y,w,h,score,source"));
        QVERIFY(lines.at(1).startsWith("0,40,30,24,24,"));
        QVERIFY(lines.at(1).endsWith(",hand"));
        QVERIFY(lines.at(4).startsWith("3,49,36,24,24,"));
        QVERIFY(lines.at(4).endsWith(",tracked"));
        QFile structured(json);
        QVERIFY(structured.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(structured.readAll()).object().value(QStringLiteral("masks")).toArray().size(), 7);

        Window other(m_moving);
        other.dialogs->answers.push_back(csv);
        other.action("ImportTrack1")->trigger();
        QVERIFY(other.dialogs->messages.isEmpty());
        for (int f = 0; f < 7; ++f) {
            QCOMPARE(other.t().FrameX[f], 40.0 + 3 * f);
            QCOMPARE(frameSource(other.t(), f), MaskSource::Hand);
        }
        QCOMPARE(other.ui().aviimage->picture().pixel(52, 42), qRgb(0, 0, 0)); // frame 0 shown disguised
        other.action("Undo1")->trigger();
        QVERIFY(!hasMask(other.t(), 3));

        const QString broken = m_dir.filePath(QStringLiteral("broken.csv"));
        QFile b(broken);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("frame,x,y,w,h\n1,2,3,4,5\n99,1,1,1,1\n");
        b.close();
        other.dialogs->answers.push_back(broken);
        other.action("ImportTrack1")->trigger();
        QCOMPARE(other.dialogs->messages, QStringList{QStringLiteral("The track broken.csv could not be imported.")});
        QCOMPARE(other.dialogs->details.last(), QStringLiteral("Line 3: the clip has no frame 99 (it has frames 0 to 7)."));
        QVERIFY(!hasMask(other.t(), 1));
    }

    // Settings > Tracking > Steady runs in the window: the dialog sets it, and the run finds the
    // moving object to a fraction of a pixel, with the same stop on a lost object.
    void steadyTrackingRunsInTheWindow()
    {
        Window w(m_vanishes);
        Tsettingsform* dialog = w.form->settingsform();
        dialog->show();
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxScale"))->isEnabled());
        dialog->findChild<QRadioButton*>(QStringLiteral("RadioSteady"))->click();
        QVERIFY(dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxScale"))->isEnabled());
        dialog->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click(); // OK
        QVERIFY(steadytrack);
        QVERIFY(!followsize);
        w.markMask({40, 30, 24, 24});
        w.click(w.ui().SandDbut);
        QCOMPARE(w.dialogs->messages.size(), 1); // lost on frame 3, as the classic run is
        for (int f = 0; f < 3; ++f) {
            QVERIFY(std::abs(w.t().FrameX[f] - (40 + 3 * f)) < 0.5);
            QVERIFY(std::abs(w.t().FrameY[f] - (30 + 2 * f)) < 0.5);
            QCOMPARE(w.t().FrameW[f], 24.0);
        }
        QCOMPARE(w.form->currentframe, 3);
        QVERIFY(!hasMask(w.t(), 3));
        QVERIFY(frameScore(w.t(), 3).has_value());
        w.click(w.ui().StopSearchBut);
        steadytrack = false;
    }

    // A project keeps the disguise it was saved with: re-opened in a window set to another
    // effect, it paints what was saved.
    void aReopenedProjectPaintsItsOwnDisguise()
    {
        const QString project = m_dir.filePath(QStringLiteral("pixellated.nmd"));
        {
            Window w(m_moving);
            w.ui().radioPixellate->click();
            pixsize = 6;
            w.markMask({40, 30, 24, 24});
            w.click(w.ui().SandDbut);
            w.click(w.ui().StopSearchBut);
            w.dialogs->answers.push_back(project);
            w.ui().SaveWork1->trigger();
            QVERIFY(w.dialogs->messages.isEmpty());
        }
        pixsize = 4;
        Window again(m_vanishes);
        QVERIFY(again.ui().radioColour->isChecked());
        again.dialogs->answers.push_back(project);
        again.ui().OpenProject1->trigger();
        QVERIFY(again.dialogs->messages.isEmpty());
        QVERIFY(again.ui().radioPixellate->isChecked());
        QCOMPARE(pixsize, 6);
        QCOMPARE(frameSource(again.t(), 0), MaskSource::Hand);
        QVERIFY(frameScore(again.t(), 3).has_value());
        again.click(again.ui().StepFBut);
        // Frame 1's object is pixellated in cells of 6, not filled black.
        const QImage shown = again.ui().aviimage->picture();
        const QRgb cell = shown.pixel(43 + 6, 32 + 6);
        QVERIFY(cell != qRgb(0, 0, 0));
        QCOMPARE(shown.pixel(43 + 6 + 5, 32 + 6 + 5), cell);
        QVERIFY(shown.pixel(43 + 6 + 6, 32 + 6) != cell);
    }
};

QTEST_MAIN(ReviewTest)
#include "test_review.moc"
