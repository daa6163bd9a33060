#include "facefinder.h"
#include "fakedialogs.h"
#include "globals.h"
#include "markedfaces.h"
#include "movingobject.h"
#include "objectbar.h"
#include "projectfile.h"
#include "testclips.h"
#include "testwindow.h"
#include "trackstrip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QTreeWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>

#include <algorithm>

using namespace nimbrel;

using testclips::squareA;
using testclips::squareB;
using testclips::twoSquares;

// Several objects in one clip: each tracked and painted with its own disguise, hidden, removed,
// inverted, saved and re-opened, and undone across.
class ObjectsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    QList<QImage> m_frames;

    struct Window : TestWindow {
        explicit Window(const QString& clip) { form->openavi(clip); }
        ObjectBar* bar() { return form->objectBar(); }
        // Marks the object on frame 0 and tracks it to the end.
        void trackFrom0(QRect r)
        {
            go(0);
            markMask(r);
            click(ui().SandDbut);
            click(ui().StopSearchBut);
        }
        // Chooses an object as a user does: the list opens and its row is clicked.
        void choose(int k)
        {
            QComboBox* list = bar()->list();
            list->showPopup();
            QAbstractItemView* view = list->view();
            QVERIFY(QTest::qWaitForWindowExposed(view->window()));
            const QRect row = view->visualRect(list->model()->index(k, 0));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
            QTRY_COMPARE(form->selectedObject(), k);
        }
        QRgb at(QPoint p) { return form->framebitmap.pixel(p); }
        // The bar's menu opened with a click, Merge With with its M, and its row-th object
        // taken with the arrow keys and Enter.
        void mergeThroughMenu(int row)
        {
            bool done = false;
            QTimer::singleShot(0, [&] {
                QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(open);
                QTest::keyClick(open, Qt::Key_M);
                QMenu* merge = bar()->mergeMenu();
                QTRY_VERIFY(merge->isVisible());
                for (int k = 0; k < row; ++k)
                    QTest::keyClick(merge, Qt::Key_Down);
                QTest::keyClick(merge, Qt::Key_Return);
                done = true;
            });
            click(bar()->menuButton());
            QTRY_VERIFY(done);
            QTRY_VERIFY(!QApplication::activePopupWidget());
        }
        // The picture beside object k's name, as the list shows it.
        QImage picture(int k) { return bar()->list()->itemIcon(k).pixmap(QSize(96, 32)).toImage(); }
    };

    // Whether `picture` shows square A's texture (full-range noise) rather than a flat colour
    // or the quieter ground, whose channels keep between 60 and 120: many bright pixels, and
    // dark ones.
    static bool showsTexture(const QImage& picture)
    {
        int bright = 0, dark = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                bright += std::max({qRed(p), qGreen(p), qBlue(p)}) > 150;
                dark += std::min({qRed(p), qGreen(p), qBlue(p)}) < 40;
            }
        const int all = picture.width() * picture.height();
        return bright > all / 4 && dark > all / 32;
    }

    static bool oneCell(const QImage& img, QRect cell)
    {
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (img.pixel(x, y) != img.pixel(cell.topLeft()))
                    return false;
        return true;
    }

    QString file(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

private slots:
    // Find Faces notes the changes of shot it read past: the strip marks them.
    void findFacesTellsTheStripWhereTheShotChanges()
    {
        const QString one = testclips::facesDir() + QStringLiteral("/2008_001322.jpg");
        const QString two = testclips::facesDir() + QStringLiteral("/2008_001009.jpg");
        if (!QFile::exists(one) || !QFile::exists(two))
            QSKIP("the marked faces are not beside the repository");
        const QString clip = file("two-shots.avi");
        QVERIFY(testclips::runFfmpeg({"-loop", "1", "-i", one, "-loop", "1", "-i", two, "-filter_complex",
                                      "[0]scale=320:240,setsar=1,trim=end_frame=8[a];[1]scale=320:240,setsar=1,"
                                      "trim=end_frame=8[b];[a][b]concat=n=2[v]",
                                      "-map", "[v]", "-c:v", "mpeg4", "-q:v", "2", clip}));
        Window w(clip);
        QVERIFY(!w.form->trackStrip()->describe(8).contains(QStringLiteral("new shot")));
        w.dialogs->findSettings.push_back(FindSettings{});
        w.ui().FindFaces1->trigger();
        QVERIFY2(w.form->trackStrip()->describe(8).endsWith(QStringLiteral("; a new shot begins")),
                 qPrintable(w.form->trackStrip()->describe(8)));
        QVERIFY(!w.form->trackStrip()->describe(7).contains(QStringLiteral("new shot")));
    }

    // Tools > Find Faces and Plates: the three faces of a photograph become three objects of the
    // list, found by the detector and followed between, each disguised strongly enough for its
    // size, and the empty object in hand gives way to them; Cancel in the dialog finds nothing.
    // With the neural model missing, the window says why before what the detector standing in found.
    void findFacesSaysWhenAnotherDetectorLooks()
    {
        const QString photo = testclips::facesDir() + QStringLiteral("/2008_001322.jpg");
        if (!QFile::exists(photo))
            QSKIP("the marked faces are not beside the repository");
        const QString clip = file("faces.avi");
        QVERIFY(testclips::runFfmpeg({"-loop", "1", "-i", photo, "-vf", "crop=496:372:0:0", "-frames:v", "6", "-c:v",
                                      "mpeg4", "-q:v", "2", clip}));
        const QByteArray was = qgetenv("NIMBREL_FULL_RANGE_FACE_MODEL");
        const bool had = qEnvironmentVariableIsSet("NIMBREL_FULL_RANGE_FACE_MODEL");
        qputenv("NIMBREL_FULL_RANGE_FACE_MODEL", file("no-such-model.tflite").toLocal8Bit());
        Window w(clip);
        FindSettings asked;
        asked.detect.minSize = 40;
        w.dialogs->findSettings.push_back(asked);
        w.ui().FindFaces1->trigger();
        if (had)
            qputenv("NIMBREL_FULL_RANGE_FACE_MODEL", was);
        else
            qunsetenv("NIMBREL_FULL_RANGE_FACE_MODEL");
        QVERIFY2(w.dialogs->messages.size() >= 2, qPrintable(w.dialogs->messages.join(u'|')));
        QVERIFY2(w.dialogs->messages.at(w.dialogs->messages.size() - 2).contains(QStringLiteral("no-such-model.tflite")),
                 qPrintable(w.dialogs->messages.join(u'|')));
        QVERIFY(w.dialogs->messages.last().startsWith(QStringLiteral("Found ")));
    }
    void findFacesMakesAnObjectOfEachFace()
    {
        const QString photo = testclips::facesDir() + QStringLiteral("/2008_001322.jpg");
        if (!QFile::exists(photo))
            QSKIP("the marked faces are not beside the repository");
        const QString clip = file("faces.avi");
        QVERIFY(testclips::runFfmpeg({"-loop", "1", "-i", photo, "-vf", "crop=496:372:0:0", "-frames:v", "12", "-c:v",
                                      "mpeg4", "-q:v", "2", clip}));
        Window w(clip);
        w.click(w.ui().radioPixellate);
        w.dialogs->findSettings.push_back(std::nullopt);
        w.ui().FindFaces1->trigger();
        QCOMPARE(w.form->objects().size(), size_t(1));
        FindSettings asked;
        asked.every = 5;
        asked.detect.minSize = 40;
        w.dialogs->findSettings.push_back(asked);
        w.ui().FindFaces1->trigger();
        const std::vector<TrackObject>& objects = w.form->objects();
        QCOMPARE(objects.size(), size_t(3)); // the empty Object 1 is not left in the list
        for (int i = 1; i <= 3; ++i) {
            const TrackObject& face = objects[size_t(i - 1)];
            QCOMPARE(face.name, QStringLiteral("Face %1").arg(i));
            QCOMPARE(frameSource(face.track, 5), MaskSource::Found);
            QVERIFY(hasMask(face.track, 0) && hasMask(face.track, 11));
            QVERIFY(face.disguise);
            QCOMPARE(face.disguise->effect, 1);
            QVERIFY(face.disguise->pixsize >= 5); // faces of 40 pixels and more
        }
        QCOMPARE(w.dialogs->messages.last(), QStringLiteral("Found 3 objects: Face 1, Face 2, Face 3. Each is an object of "
                                                            "its own: the strip shows where each was found and followed."));
        QCOMPARE(w.form->selectedObject(), 0); // Face 1, in place of the empty Object 1
        // The dialog starts again on what it was last asked; cancelled, it adds nothing.
        w.ui().FindFaces1->trigger();
        QCOMPARE(w.dialogs->findStarts.size(), 3);
        QCOMPARE(w.dialogs->findStarts.last().every, 5);
        // The smallest size offered first follows the clip's picture (372 lines: 31 pixels); the
        // one the user set stays.
        QCOMPARE(w.dialogs->findStarts.first().detect.minSize, minSizeFor(QSize(496, 372)));
        QCOMPARE(w.dialogs->findStarts.last().detect.minSize, 40);
        QCOMPARE(w.form->objects().size(), size_t(3));

        // Written with Face 3 hidden (an AVI clip is written without its last frame), the file is
        // searched for faces after it is read back: the
        // frames showing it are said with Go to frame and Keep, not "Done", and the report tells.
        w.choose(2);
        w.click(w.bar()->shownBox());
        const QString out = file("faces-out.avi");
        w.dialogs->answers.push_back(out);
        w.dialogs->compressions.push_back(CompressionChoice{QStringLiteral("mjpeg"), 75, 0, false});
        w.dialogs->choices = {0};
        const int said = w.dialogs->messages.size();
        w.ui().Write1->trigger();
        QTRY_VERIFY(QFileInfo(out).size() > 0);
        QCOMPARE(w.dialogs->messages.size(), said);
        QCOMPARE(w.dialogs->questions.last(), QStringLiteral("The file was written. Look at these frames before you "
                                                             "publish it:\nFrames 0 to 10 may still show a face."));
        QCOMPARE(w.form->currentframe, 0);
        QFile report(out + QStringLiteral(".report.json"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QJsonObject told = QJsonDocument::fromJson(report.readAll()).object();
        QCOMPARE(told.value(QStringLiteral("objects_left_out")).toArray().toVariantList(),
                 QVariantList{QStringLiteral("Face 3: hidden")});
        QStringList reported;
        for (const QJsonValue& o : told.value(QStringLiteral("objects")).toArray())
            reported << o.toObject().value(QStringLiteral("name")).toString();
        QCOMPARE(reported, (QStringList{"Face 1", "Face 2"})); // no empty Object 1 among them
        const QJsonObject check = told.value(QStringLiteral("face_check")).toObject();
        QVERIFY(check.value(QStringLiteral("ran")).toBool());
        QVERIFY(!check.value(QStringLiteral("passed")).toBool(true));
        // Go to frame shows the frame with the face's box drawn over it: the first run's box, on
        // Face 3; the next frame shown has none.
        const QJsonArray bare = check.value(QStringLiteral("bare_faces")).toArray();
        QVERIFY(!bare.isEmpty());
        QCOMPARE(bare[0].toObject().value(QStringLiteral("first")).toInt(), 0);
        const QJsonObject box = bare[0].toObject().value(QStringLiteral("box")).toObject();
        const QRect face = QRectF(box.value(QStringLiteral("x")).toDouble(), box.value(QStringLiteral("y")).toDouble(),
                                  box.value(QStringLiteral("w")).toDouble(), box.value(QStringLiteral("h")).toDouble())
                               .toAlignedRect();
        QCOMPARE(w.ui().aviimage->mark(), face);
        const QRectF third = testclips::markedFaces().value(QStringLiteral("2008_001322.jpg")).at(2); // Face 3
        QVERIFY(overlapOfSmaller(face, third) > 0.5);
        const auto reds = [&w] {
            const QImage shown = w.ui().aviimage->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int n = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    n += shown.pixel(x, y) == qRgb(255, 0, 0);
            return n;
        };
        QVERIFY2(reds() >= face.width() * w.ui().aviimage->scale(), qPrintable(QString::number(reds())));
        w.go(3);
        QVERIFY(w.ui().aviimage->mark().isNull());
        QCOMPARE(reds(), 0);
        // Shown again, every face is covered: "Done".
        w.click(w.bar()->shownBox());
        w.dialogs->answers.push_back(file("faces-all.avi"));
        w.dialogs->compressions.push_back(CompressionChoice{QStringLiteral("mjpeg"), 75, 0, false});
        w.ui().Write1->trigger();
        QTRY_VERIFY(QFileInfo(file("faces-all.avi")).size() > 0);
        QCOMPARE(w.dialogs->messages.last(), QStringLiteral("Done"));
    }

    // One face found is said as one; an object in hand with a mask, or a name of the user's, stays,
    // the face after it.
    void oneFaceFoundIsSaidAsOne()
    {
        const QString photo = testclips::facesDir() + QStringLiteral("/2008_001322.jpg");
        if (!QFile::exists(photo))
            QSKIP("the marked faces are not beside the repository");
        const QString clip = file("one-face.avi");
        // The face marked at (104, 162), 76 pixels wide, alone in the picture.
        QVERIFY(testclips::runFfmpeg({"-loop", "1", "-i", photo, "-vf", "crop=200:200:0:100", "-frames:v", "6", "-c:v",
                                      "mpeg4", "-q:v", "2", clip}));
        FindSettings asked;
        asked.every = 5;
        asked.detect.minSize = 40;
        {
            Window w(clip);
            w.dialogs->findSettings.push_back(asked);
            w.ui().FindFaces1->trigger();
            QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Found one object: Face 1. It is an object of its own: "
                                                                     "the strip shows where it was found and followed.")});
            QCOMPARE(w.form->objects().size(), size_t(1));
            QCOMPARE(w.form->objects()[0].name, QStringLiteral("Face 1"));
        }
        {
            // Named by the user before it was marked, the object in hand stays for them to mark.
            Window w(clip);
            QLineEdit* name = w.bar()->nameField();
            QTest::mouseDClick(name, Qt::LeftButton);
            QTest::keyClicks(name, QStringLiteral("Plate"));
            QTest::keyClick(name, Qt::Key_Return);
            w.dialogs->findSettings.push_back(asked);
            w.ui().FindFaces1->trigger();
            QCOMPARE(w.form->objects().size(), size_t(2));
            QCOMPARE(w.form->objects()[0].name, QStringLiteral("Plate"));
            QCOMPARE(w.form->objects()[1].name, QStringLiteral("Face 1"));
            QCOMPARE(w.form->selectedObject(), 1);
        }
        Window w(clip);
        w.markMask({150, 10, 30, 30});
        w.dialogs->findSettings.push_back(asked);
        w.ui().FindFaces1->trigger();
        QCOMPARE(w.form->objects().size(), size_t(2));
        QCOMPARE(w.form->objects()[0].name, QStringLiteral("Object 1"));
        QCOMPARE(w.form->objects()[1].name, QStringLiteral("Face 1"));
        QCOMPARE(w.form->selectedObject(), 0);
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_frames = twoSquares(8);
        m_clip = testclips::makeClipFromImages(QDir(m_dir.path()), "two.avi", m_frames);
        QVERIFY(!m_clip.isEmpty());
    }

    void init()
    {
        Coeff = 70;
        surround = 12;
        pixsize = 4;
        blur = 4;
        trackmode = 1;
        handstop = false;
        steadytrack = false;
        followsize = false;
    }

    // An object chosen again on a frame it has a mask on can be searched for and given a clone
    // area at once, without marking it anew.
    void anObjectChosenAgainIsSearchedFromItsMask()
    {
        Window w(m_clip);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.go(0);
        w.markMask(squareA(0));
        w.click(w.bar()->addButton());
        QCOMPARE(w.form->selectedObject(), 1);
        w.choose(0);
        QCOMPARE(w.ui().searchimage->picture().size(), squareA(0).size());
        w.click(w.ui().SandDbut);
        w.click(w.ui().StopSearchBut);
        QVERIFY2(w.dialogs->messages.isEmpty(), qPrintable(w.dialogs->messages.join(u'|')));
        const std::vector<TrackObject>& objects = w.form->objects();
        QCOMPARE(objects[0].track.FrameX[5], double(squareA(5).x()));
        QCOMPARE(objects[0].track.FrameY[5], double(squareA(5).y()));

        // The clone area takes the mask's size, and the clone covers the object.
        w.go(0);
        w.click(w.ui().radioClone);
        w.click(w.ui().SpeedButton2);
        const QPoint corner(120, 60);
        QTest::mouseMove(w.ui().aviimage, corner);
        QTest::mouseClick(w.ui().aviimage, Qt::LeftButton, {}, corner);
        QCOMPARE(w.ui().cloneimage->picture().size(), squareA(0).size());
        w.go(1);
        w.go(0);
        const QPoint inside = squareA(0).center();
        const QPoint cloned = inside - squareA(0).bottomRight() - QPoint(1, 1) + corner;
        QCOMPARE(w.form->framebitmap.pixel(inside), m_frames[0].pixel(cloned));
    }

    // Two objects tracked one after the other, each painted with its own effect; hiding one
    // shows its square clean, removing one asks first when it has masks.
    void eachObjectIsTrackedAndPaintedWithItsOwnDisguise()
    {
        Window w(m_clip);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QCOMPARE(w.bar()->names(), QStringList{QStringLiteral("Object 1")});
        QVERIFY(!w.bar()->removeButton()->isEnabled());
        w.click(w.ui().radioColour);
        w.trackFrom0(squareA(0));

        w.click(w.bar()->addButton());
        QCOMPARE(w.bar()->names(), (QStringList{QStringLiteral("Object 1"), QStringLiteral("Object 2")}));
        QCOMPARE(w.form->selectedObject(), 1);
        QVERIFY(w.bar()->removeButton()->isEnabled());
        w.click(w.ui().radioPixellate);
        w.trackFrom0(squareB(0));
        QVERIFY(w.dialogs->messages.isEmpty());

        const std::vector<TrackObject>& objects = w.form->objects();
        QCOMPARE(objects.size(), size_t(2));
        QCOMPARE(objects[0].track.FrameX[5], double(squareA(5).x()));
        QCOMPARE(objects[0].track.FrameY[5], double(squareA(5).y()));
        QCOMPARE(objects[1].track.FrameX[5], double(squareB(5).x()));
        QCOMPARE(objects[1].track.FrameY[5], double(squareB(5).y()));

        // Frame 5: A filled black, B pixellated in whole 4x4 cells, the ground between clean.
        w.go(5);
        const QImage shown = w.form->framebitmap;
        QCOMPARE(shown.pixel(squareA(5).center()), qRgb(0, 0, 0));
        const QRect b = squareB(5);
        QVERIFY(oneCell(shown, QRect(b.x() + 4, b.y() + 4, 4, 4)));
        QVERIFY(shown.pixel(b.center()) != m_frames[5].pixel(b.center()) || oneCell(shown, QRect(b.x() + 8, b.y() + 8, 4, 4)));
        QCOMPARE(shown.pixel(100, 75), m_frames[5].pixel(100, 75));
        // Only the chosen object is outlined.
        QCOMPARE(w.ui().aviimage->outline(), b);

        // Object 1 chosen again brings its own effect back to the controls.
        w.choose(0);
        QVERIFY(w.ui().radioColour->isChecked());
        QCOMPARE(w.ui().aviimage->outline(), squareA(5));

        // Hidden, Object 1's square shows as the clip has it.
        w.click(w.bar()->shownBox());
        QVERIFY(!w.form->objects()[0].visible);
        for (const QPoint p : {squareA(5).center(), squareA(5).topLeft() + QPoint(3, 3)})
            QCOMPARE(w.at(p), m_frames[5].pixel(p));
        QVERIFY(oneCell(w.form->framebitmap, QRect(b.x() + 4, b.y() + 4, 4, 4)));
        w.click(w.bar()->shownBox());
        QCOMPARE(w.at(squareA(5).center()), qRgb(0, 0, 0));

        // Removing an object with masks asks; No keeps it, Yes takes it and its disguise away.
        w.choose(1);
        w.dialogs->confirmAnswers = {false};
        w.click(w.bar()->removeButton());
        QCOMPARE(w.dialogs->questions.last(), QStringLiteral("Remove Object 2 and its masks?"));
        QCOMPARE(w.form->objects().size(), size_t(2));
        w.dialogs->confirmAnswers = {true};
        w.click(w.bar()->removeButton());
        QCOMPARE(w.bar()->names(), QStringList{QStringLiteral("Object 1")});
        QCOMPARE(w.form->selectedObject(), 0);
        QCOMPARE(w.form->target.FrameX[5], double(squareA(5).x()));
        QCOMPARE(w.at(b.center()), m_frames[5].pixel(b.center()));
        QCOMPARE(w.at(squareA(5).center()), qRgb(0, 0, 0));
        QCOMPARE(w.ui().aviimage->outline(), QRect()); // one object: nothing outlined
        // An object without masks goes without a question.
        const int asked = w.dialogs->questions.size();
        w.click(w.bar()->addButton());
        w.click(w.bar()->removeButton());
        QCOMPARE(w.dialogs->questions.size(), asked);
        QCOMPARE(w.form->objects().size(), size_t(1));
    }

    // Disguise everything except this object: the frame takes the effect, the object's own
    // square stays clean; frames without its mask are left alone.
    void theInverseDisguisesAllButTheObject()
    {
        Window w(m_clip);
        w.click(w.ui().radioColour);
        w.trackFrom0(squareA(0));
        w.go(4);
        w.dialogs->confirmAnswers = {true};
        w.click(w.ui().BitBtn2); // Clear frame Mask
        QVERIFY(!hasMask(w.form->target, 4));
        QMenu* menu = w.bar()->menuButton()->menu();
        QVERIFY(menu->actions().contains(w.bar()->inverseAction()));
        QVERIFY(!w.bar()->inverseAction()->isChecked());
        w.bar()->inverseAction()->trigger();
        QVERIFY(w.form->objects()[0].inverse);
        w.go(3);
        const QRect a = squareA(3);
        QCOMPARE(w.at(a.center()), m_frames[3].pixel(a.center()));
        QCOMPARE(w.at(a.topLeft() + QPoint(4, 4)), m_frames[3].pixel(a.topLeft() + QPoint(4, 4)));
        for (const QPoint p : {QPoint(0, 0), QPoint(199, 149), QPoint(100, 100), a.topLeft() - QPoint(6, 6)})
            QCOMPARE(w.at(p), qRgb(0, 0, 0));
        w.go(4); // no mask here: the frame as the clip has it
        QCOMPARE(w.at(QPoint(100, 100)), m_frames[4].pixel(100, 100));
    }

    // Three objects with their names, effects and showing survive a save and a re-open; the
    // records a reader of the classic layout sees are Object 1's.
    void threeObjectsComeBackFromTheProject()
    {
        const QString project = file("three.nmd");
        {
            Window w(m_clip);
            w.click(w.ui().radioColour);
            w.trackFrom0(squareA(0));
            w.click(w.bar()->addButton());
            w.click(w.ui().radioBlur);
            w.trackFrom0(squareB(0));
            w.click(w.bar()->addButton());
            w.click(w.ui().radioPixellate);
            w.go(2);
            w.markMask({90, 60, 16, 12});
            w.click(w.bar()->shownBox()); // hidden
            // Renamed in place: double-click, type, Enter.
            QLineEdit* name = w.bar()->nameField();
            QTest::mouseDClick(name, Qt::LeftButton);
            QCOMPARE(name->selectedText(), QStringLiteral("Object 3"));
            QTest::keyClicks(name, QStringLiteral("Plate"));
            QTest::keyClick(name, Qt::Key_Return);
            QCOMPARE(w.bar()->names().last(), QStringLiteral("Plate"));
            QVERIFY(!name->hasFocus()); // Space plays again, W finds weak frames
            // A name another object has is refused.
            QTest::mouseDClick(name, Qt::LeftButton);
            QTest::keyClicks(name, QStringLiteral("Object 1"));
            QTest::keyClick(name, Qt::Key_Return);
            QCOMPARE(w.dialogs->messages.last(), QStringLiteral("There is already an object called Object 1."));
            QCOMPARE(w.bar()->names().last(), QStringLiteral("Plate"));
            QCOMPARE(w.form->selectedObject(), 2);
            w.dialogs->answers.push_back(project);
            w.ui().SaveWork1->trigger();
            QCOMPARE(w.dialogs->messages.size(), 1);
        }

        // The classic layout: the head, N, then N records of Object 1's rectangles.
        QFile raw(project);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        const int32_t n = qFromLittleEndian<int32_t>(bytes.constData() + 256);
        QCOMPARE(n, 7);
        for (int f = 0; f < n; ++f) {
            const char* r = bytes.constData() + 260 + 32 * f;
            QCOMPARE(qFromLittleEndian<double>(r), double(squareA(f).x()));
            QCOMPARE(qFromLittleEndian<double>(r + 8), double(squareA(f).y()));
            QCOMPARE(qFromLittleEndian<double>(r + 16), 24.0);
        }

        Window back(m_clip);
        back.dialogs->answers.push_back(project);
        back.ui().OpenProject1->trigger();
        QCOMPARE(back.dialogs->messages, QStringList());
        QCOMPARE(back.bar()->names(), (QStringList{QStringLiteral("Object 1"), QStringLiteral("Object 2"),
                                                   QStringLiteral("Plate")}));
        const std::vector<TrackObject>& objects = back.form->objects();
        QCOMPARE(objects[1].track.FrameX[6], double(squareB(6).x()));
        QCOMPARE(objects[1].disguise->effect, int(EffectBlur));
        QCOMPARE(objects[2].disguise->effect, int(EffectPixellate));
        QCOMPARE(objects[2].track.FrameX[2], 90.0);
        QVERIFY(!hasMask(objects[2].track, 3));
        QVERIFY(!objects[2].visible);
        QVERIFY(objects[1].visible);
        QVERIFY(back.ui().radioColour->isChecked());
        back.choose(1);
        QVERIFY(back.ui().radioBlur->isChecked());
        QCOMPARE(back.form->target.FrameY[6], double(squareB(6).y()));
        // Nothing changed since the open: closing asks nothing.
        back.form->close();
        QVERIFY(back.dialogs->questions.isEmpty());
    }

    // Before writing, every shown object's gaps are asked about in one question, a row each, in
    // the real dialog: Go to frame chooses the object of the row clicked and shows its gap,
    // writing nothing; Cancel writes nothing; Write anyway goes on to ask for the file's name. A
    // hidden object's gaps do not matter.
    void writingAsksAboutTheGapsOfEveryShownObjectInOneQuestion()
    {
        Window w(m_clip);
        w.trackFrom0(squareA(0));
        w.click(w.bar()->addButton());
        w.trackFrom0(squareB(0));
        w.dialogs->confirmAnswers = {true, true};
        w.go(3);
        w.click(w.ui().BitBtn2); // Clear frame Mask of Object 2
        w.choose(0);
        w.go(2);
        w.click(w.ui().BitBtn2); // and of Object 1 on frame 2
        w.go(5);
        w.dialogs->realLists = true;
        // Clicks row `row` (none when -1) of the list question when it shows, then the button
        // named `answer`; the rows it showed are kept.
        QStringList shownRows;
        const auto answerWith = [&](int row, const QString& answer) {
            bool done = false;
            QTimer watch;
            watch.setInterval(0);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                QDialog* box = nullptr;
                for (QWidget* t : QApplication::topLevelWidgets())
                    if (t->objectName() == QLatin1String("listQuestion") && t->isVisible())
                        box = qobject_cast<QDialog*>(t);
                if (!box || done)
                    return;
                done = true;
                auto* rows = box->findChild<QTreeWidget*>(QStringLiteral("listQuestionRows"));
                QVERIFY(rows);
                shownRows.clear();
                for (int i = 0; i < rows->topLevelItemCount(); ++i) {
                    const QTreeWidgetItem* item = rows->topLevelItem(i);
                    shownRows << item->text(0) + u'|' + item->text(1) + u'|' + item->text(2);
                }
                if (row >= 0)
                    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                                      rows->visualItemRect(rows->topLevelItem(row)).center());
                if (answer == QLatin1String("Escape"))
                    QTest::keyClick(box, Qt::Key_Escape);
                for (QPushButton* b : box->findChildren<QPushButton*>())
                    if (b->text().remove(u'&') == answer)
                        QTest::mouseClick(b, Qt::LeftButton);
                if (box->isVisible())
                    box->reject(); // no such button: the test fails on what follows
            });
            watch.start();
            w.ui().Write1->trigger();
        };
        const QString between = QStringLiteral("no mask between its first and last masked frames");
        answerWith(1, QStringLiteral("Go to frame"));
        QCOMPARE(w.dialogs->lists.size(), 1); // one question for both objects
        QCOMPARE(shownRows, (QStringList{QStringLiteral("Object 1|frame 2|") + between,
                                         QStringLiteral("Object 2|frame 3|") + between}));
        QCOMPARE(w.form->selectedObject(), 1);
        QCOMPARE(w.form->currentframe, 3);
        QVERIFY(w.dialogs->titlesAsked.isEmpty()); // no file asked for
        QCOMPARE(w.dialogs->compressionDialogs, 0);
        // No row chosen: Go to frame goes to the first row's gap.
        answerWith(-1, QStringLiteral("Go to frame"));
        QCOMPARE(w.form->selectedObject(), 0);
        QCOMPARE(w.form->currentframe, 2);
        // Cancel stays where it is and writes nothing.
        w.go(6);
        answerWith(0, QStringLiteral("Cancel"));
        QCOMPARE(w.dialogs->lists.size(), 3);
        QCOMPARE(w.form->currentframe, 6);
        QCOMPARE(w.form->selectedObject(), 0);
        QVERIFY(w.dialogs->titlesAsked.isEmpty());
        QCOMPARE(w.dialogs->compressionDialogs, 0);
        // Escape is Cancel.
        answerWith(1, QStringLiteral("Escape"));
        QCOMPARE(w.dialogs->lists.size(), 4);
        QCOMPARE(w.form->currentframe, 6);
        QCOMPARE(w.form->selectedObject(), 0);
        QVERIFY(w.dialogs->titlesAsked.isEmpty());
        QVERIFY(w.dialogs->messages.isEmpty());
        // Object 2 hidden, only Object 1's gap is asked about; Write anyway goes on to ask for
        // the file's name (cancelled here).
        w.choose(1);
        w.click(w.bar()->shownBox());
        answerWith(-1, QStringLiteral("Write anyway"));
        QCOMPARE(shownRows, QStringList{QStringLiteral("Object 1|frame 2|") + between});
        QCOMPARE(w.dialogs->titlesAsked.size(), 1);
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    // Ctrl+Z and Ctrl+Shift+Z where the focus is in the name field, after an object was chosen
    // from the list, undo and redo the track; a name being typed is undone in the field itself.
    void undoKeysInTheNameFieldGoToTheTrack()
    {
        Window w(m_clip);
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        w.click(w.bar()->addButton());
        w.go(2);
        w.markMask(squareA(2));
        w.choose(0);
        QLineEdit* name = w.bar()->nameField();
        name->setFocus();
        QTRY_VERIFY(name->hasFocus());
        QTest::keyClick(name, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.form->selectedObject(), 1); // the step undone was Object 2's
        QVERIFY(!hasMask(w.form->objects()[1].track, 2));
        w.bar()->nameField()->setFocus();
        QTest::keyClick(w.bar()->nameField(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(hasMask(w.form->objects()[1].track, 2));
        // Typing in the field: its own Undo takes the typing back, the track stays.
        name = w.bar()->nameField();
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("xy"));
        QTest::keyClick(name, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!name->text().endsWith(QStringLiteral("xy")));
        QVERIFY(hasMask(w.form->objects()[1].track, 2));
    }

    // A window that goes while a name is being typed in the bar (the focus leaving the field as
    // it goes) goes cleanly: the half-typed name reaches nothing that has gone already.
    void aWindowGoingWhileANameIsTypedGoesCleanly()
    {
        auto w = std::make_unique<Window>(m_clip);
        QVERIFY(QTest::qWaitForWindowActive(w->form.get()));
        QLineEdit* name = w->bar()->nameField();
        name->setFocus();
        QTRY_VERIFY(name->hasFocus());
        QTest::keyClicks(name, QStringLiteral(" typed"));
        w.reset();
    }

    // The same square marked as two objects on different frames (a face found twice) merged
    // through the bar's menu: one object is left with both ranges, each shown with its picture
    // taken from the clip and not from the disguise; Undo brings the chosen one's track back.
    void mergingTakesTheOtherObjectIntoTheChosenOne()
    {
        Window w(m_clip);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.click(w.ui().radioColour); // black: a picture of the painted frame would be flat
        for (const int f : {0, 1}) {
            w.go(f);
            w.markMask(squareA(f));
        }
        QVERIFY(!w.bar()->mergeMenu()->menuAction()->isEnabled()); // one object: nothing to merge
        w.click(w.bar()->addButton());
        for (const int f : {4, 5}) {
            w.go(f);
            w.markMask(squareA(f));
        }
        QCOMPARE(w.at(squareA(5).center()), qRgb(0, 0, 0));
        w.choose(0);
        for (const int k : {0, 1}) {
            const QImage p = w.picture(k);
            QCOMPARE(p.size(), QSize(32, 32));
            QVERIFY2(showsTexture(p), qPrintable(QStringLiteral("Object %1").arg(k + 1)));
        }
        QCOMPARE(w.bar()->mergeMenu()->actions().size(), 1);
        QVERIFY(!w.bar()->mergeMenu()->actions().first()->icon().isNull());

        // No keeps both; Yes leaves Object 1 with both ranges, still chosen, with the effect
        // chosen for it since it was chosen.
        w.click(w.ui().radioPixellate);
        w.dialogs->confirmAnswers = {false};
        w.mergeThroughMenu(0);
        QCOMPARE(w.dialogs->questions.last(), QStringLiteral("Merge Object 2 into Object 1? Object 2 is removed; Undo will not bring it back."));
        QCOMPARE(w.form->objects().size(), size_t(2));
        w.dialogs->confirmAnswers = {true};
        w.mergeThroughMenu(0);
        QCOMPARE(w.dialogs->questions.size(), 2);
        QCOMPARE(w.bar()->names(), QStringList{QStringLiteral("Object 1")});
        QCOMPARE(w.form->selectedObject(), 0);
        QVERIFY(w.ui().radioPixellate->isChecked());
        w.click(w.ui().radioColour);
        for (const int f : {0, 1, 4, 5}) {
            QVERIFY2(hasMask(w.form->target, f), qPrintable(QString::number(f)));
            QCOMPARE(w.form->target.FrameX[size_t(f)], double(squareA(f).x()));
        }
        QVERIFY(!hasMask(w.form->target, 3));
        QVERIFY(showsTexture(w.picture(0)));
        QVERIFY(!w.bar()->mergeMenu()->menuAction()->isEnabled());
        w.go(4);
        QCOMPARE(w.at(squareA(4).center()), qRgb(0, 0, 0));

        // Undo: Object 1 as before the merge; the frame Object 2 masked shows clean.
        w.form->undoTrack();
        QCOMPARE(w.form->objects().size(), size_t(1));
        QVERIFY(hasMask(w.form->target, 1));
        QVERIFY(!hasMask(w.form->target, 4) && !hasMask(w.form->target, 5));
        QCOMPARE(w.at(squareA(4).center()), m_frames[4].pixel(squareA(4).center()));
        w.form->redoTrack();
        QVERIFY(hasMask(w.form->target, 5));
        QCOMPARE(w.at(squareA(4).center()), qRgb(0, 0, 0));
    }

    // Undo takes back the last step whichever object it changed, choosing that object again.
    void undoGoesBackAcrossObjects()
    {
        Window w(m_clip);
        w.go(2);
        w.markMask(squareA(2));
        w.click(w.bar()->addButton());
        w.go(3);
        w.markMask(squareB(3));
        QVERIFY(hasMask(w.form->target, 3));
        w.form->undoTrack();
        QCOMPARE(w.form->selectedObject(), 1);
        QVERIFY(!hasMask(w.form->target, 3));
        w.form->undoTrack();
        QCOMPARE(w.form->selectedObject(), 0);
        QVERIFY(!hasMask(w.form->target, 2));
        w.form->redoTrack();
        QCOMPARE(w.form->selectedObject(), 0);
        QCOMPARE(w.form->target.FrameX[2], double(squareA(2).x()));
        w.form->redoTrack();
        QCOMPARE(w.form->selectedObject(), 1);
        QCOMPARE(w.form->target.FrameX[3], double(squareB(3).x()));
        QVERIFY(!hasMask(w.form->objects()[0].track, 3));
    }
};

QTEST_MAIN(ObjectsTest)
#include "test_objects.moc"
