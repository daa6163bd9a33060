#include "testwindow.h"
#include "userdialogs.h"
#include "objectbar.h"
#include "trackstrip.h"
#include "globals.h"
#include "masterform.h"
#include "projectfile.h"
#include "autosavefile.h"
#include "files.h"
#include "objectlist.h"
#include "testclips.h"
#include "testhive.h"
#include "ui_masterform.h"

#include <QSlider>
#include <QBuffer>
#include <QMenu>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMenuBar>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <optional>
#include <sys/stat.h>

using namespace nimbrel;

class MasterformTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_tenFrames;   // 10 frames, 160x120
    QString m_otherClip;   // 4 frames, 96x64, with sound
    QString m_oneFrame;

    struct Window : TestWindow {
        using TestWindow::TestWindow;
        // File > Open AVI through the menu, answering the dialog with `path`.
        void openThroughMenu(const QString& path)
        {
            dialogs->answers.push_back(path);
            ui().Open1->trigger();
        }
        int64_t fetches() const { return form->clip() ? form->clip()->fetchCount() : -1; }
    };

    static QByteArray pixels(const QImage& i)
    {
        return QByteArray(reinterpret_cast<const char*>(i.constBits()), int(i.sizeInBytes()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tenFrames = testclips::makeClip(QDir(m_dir.path()), "ten.avi", 10);
        m_otherClip = testclips::makeClip(QDir(m_dir.path()), "other.avi", 4, 96, 64, true);
        m_oneFrame = testclips::makeClip(QDir(m_dir.path()), "one.avi", 1);
        QVERIFY(!m_tenFrames.isEmpty() && !m_otherClip.isEmpty() && !m_oneFrame.isEmpty());
    }

    // A clip whose pictures take a while to index shows its progress, and Cancel leaves the clip
    // open before as it was, with no message; an index that takes no time shows nothing.
    void aLongIndexShowsProgressAndCancelKeepsTheClipBefore()
    {
        // MPEG-4 video in a transport stream is numbered by decoding it whole at open, telling its
        // progress many times on the way.
        const QString slow = QDir(m_dir.path()).filePath(QStringLiteral("slow.ts"));
        QVERIFY(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "400", "-c:v",
                                      "mpeg4", "-q:v", "12", slow}));
        Window w;
        w.openThroughMenu(m_tenFrames);
        QVERIFY(w.form->clip());
        // The index's clock: a tenth of a second passes each time it is read.
        int64_t now = 0;
        w.form->setIndexClock([&] { return now += 100; });
        int seen = 0;
        int cancels = 0;
        bool cancelling = true;
        QTimer watch; // runs whenever the open lets the window's events run
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QProgressDialog* d : w.form->findChildren<QProgressDialog*>()) {
                if (!d->isVisible() || d->wasCanceled())
                    continue;
                ++seen;
                if (QPushButton* cancel = d->findChild<QPushButton*>(); cancel && cancelling) {
                    QTest::mouseClick(cancel, Qt::LeftButton);
                    ++cancels;
                }
            }
        });
        watch.start();
        w.openThroughMenu(slow);
        QCOMPARE(cancels, 1);
        QVERIFY(w.form->clip());
        QCOMPARE(w.form->clip()->path(), m_tenFrames);
        QCOMPARE(w.form->clip()->frameCount(), 10);
        QVERIFY(w.dialogs->messages.isEmpty());
        QVERIFY(w.form->findChildren<QProgressDialog*>().isEmpty());
        // Opened again, with time standing still, it shows nothing and opens whole.
        w.form->setIndexClock([] { return int64_t(0); });
        seen = 0;
        cancelling = false;
        w.openThroughMenu(slow);
        watch.stop();
        QCOMPARE(seen, 0);
        QCOMPARE(w.form->clip()->path(), slow);
        QCOMPARE(w.form->clip()->frameCount(), 400);
        // Without Cancel, a long index goes on to the end.
        now = 0;
        w.form->setIndexClock([&] { return now += 100; });
        watch.start();
        w.openThroughMenu(m_tenFrames);
        w.openThroughMenu(slow);
        watch.stop();
        QVERIFY(seen > 0);
        QCOMPARE(w.form->clip()->frameCount(), 400);
        QVERIFY(w.form->findChildren<QProgressDialog*>().isEmpty());
    }

    // A small clip followed by 64 GB of zeros (sparse): the demuxer searches the zeros for more and
    // hands over no picture meanwhile, yet the progress shows and Cancel stops the open.
    void aClipPaddedWithZerosShowsProgressAndCancels()
    {
        const QString padded = QDir(m_dir.path()).filePath(QStringLiteral("padded.mkv"));
        QVERIFY(!testclips::makeClip(QDir(m_dir.path()), QStringLiteral("padded.mkv"), 20).isEmpty());
        QFile file(padded);
        QVERIFY(file.resize(int64_t(64) << 30));
        Window w;
        w.openThroughMenu(m_tenFrames);
        QVERIFY(w.form->clip());
        int64_t now = 0;
        w.form->setIndexClock([&] { return now += 100; });
        int cancels = 0;
        QTimer watch; // runs whenever the open lets the window's events run
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QProgressDialog* d : w.form->findChildren<QProgressDialog*>()) {
                if (!d->isVisible() || d->wasCanceled())
                    continue;
                if (QPushButton* cancel = d->findChild<QPushButton*>()) {
                    QTest::mouseClick(cancel, Qt::LeftButton);
                    ++cancels;
                }
            }
        });
        watch.start();
        w.openThroughMenu(padded);
        watch.stop();
        QCOMPARE(cancels, 1);
        QCOMPARE(w.form->clip()->path(), m_tenFrames);
        QVERIFY(w.dialogs->messages.isEmpty());
        QVERIFY(w.form->findChildren<QProgressDialog*>().isEmpty());
    }

    // Find Faces and Plates reads the clip with a reader of its own, indexed again: where the clip
    // has grown a long tail of zeros since it opened, that index shows its progress too, and
    // Cancel stops it with nothing found and nothing said.
    void findFacesOnAClipPaddedWithZerosShowsProgressAndCancels()
    {
        const QString padded = QDir(m_dir.path()).filePath(QStringLiteral("grown.mkv"));
        QVERIFY(!testclips::makeClip(QDir(m_dir.path()), QStringLiteral("grown.mkv"), 20).isEmpty());
        Window w;
        w.openThroughMenu(padded);
        QVERIFY(w.form->clip());
        QFile file(padded);
        QVERIFY(file.resize(int64_t(64) << 30));
        int64_t now = 0;
        w.form->setIndexClock([&] { return now += 100; });
        QStringList cancelled;
        QTimer watch; // runs whenever the index lets the window's events run
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QProgressDialog* d : w.form->findChildren<QProgressDialog*>()) {
                if (!d->isVisible() || d->wasCanceled())
                    continue;
                if (QPushButton* cancel = d->findChild<QPushButton*>()) {
                    cancelled << d->windowTitle();
                    QTest::mouseClick(cancel, Qt::LeftButton);
                }
            }
        });
        const size_t before = w.form->objects().size();
        w.dialogs->findSettings.push_back(FindSettings{});
        watch.start();
        w.ui().FindFaces1->trigger();
        watch.stop();
        QCOMPARE(cancelled, QStringList{QStringLiteral("Opening clip")});
        QCOMPARE(w.form->objects().size(), before);
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(w.form->clip()->path(), padded);
        QVERIFY(w.form->findChildren<QProgressDialog*>().isEmpty());
    }

    // The keys of a player: Right and Left step, Home rewinds, Space plays and stops; Ctrl+O opens.
    void keysStepPlayRewindAndOpen()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.dialogs->answers.push_back(m_tenFrames);
        QTest::keyClick(w.form.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(w.form->clipOpen());
        QCOMPARE(w.dialogs->titlesAsked, QStringList{QStringLiteral("Open AVI ....")});
        QTest::keyClick(w.form.get(), Qt::Key_Right);
        QTest::keyClick(w.form.get(), Qt::Key_Right);
        QTest::keyClick(w.form.get(), Qt::Key_Right);
        QCOMPARE(w.form->currentframe, 3);
        QCOMPARE(w.ui().TrackBar1->value(), 3);
        QTest::keyClick(w.form.get(), Qt::Key_Left);
        QCOMPARE(w.form->currentframe, 2);
        QTest::keyClick(w.form.get(), Qt::Key_Home);
        QCOMPARE(w.form->currentframe, 0);
        // Space during the playback stops it at once.
        QTimer::singleShot(0, w.form.get(), [&] { QTest::keyClick(w.form.get(), Qt::Key_Space); });
        QTest::keyClick(w.form.get(), Qt::Key_Space);
        QVERIFY(!w.form->playing);
        QVERIFY(w.form->currentframe >= 1 && w.form->currentframe < 9);
        // Space alone plays to the end.
        QTest::keyClick(w.form.get(), Qt::Key_Home);
        QTest::keyClick(w.form.get(), Qt::Key_Space);
        QCOMPARE(w.form->currentframe, 9);
        // Space plays wherever the focus is: a button holding it (Set Mask Area after File >
        // Open) is not pressed by it, even when the key reaches the button itself.
        QTest::keyClick(w.form.get(), Qt::Key_Home);
        w.ui().SpeedButton1->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(w.ui().SpeedButton1, &press);
        QApplication::sendEvent(w.ui().SpeedButton1, &release);
        QCOMPARE(w.form->currentframe, 9);
        QVERIFY(!w.form->settingMask() && !w.ui().SpeedButton1->isChecked());
    }

    // Escape on a question never gives an answer that goes on: it is Cancel where offered, and
    // nothing otherwise (the box stays until answered or closed).
    void escapeOnAQuestionNeverGoesOn()
    {
        const auto box = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    return b;
            return static_cast<QMessageBox*>(nullptr);
        };
        nimbrel::UserDialogs real;
        // Escape pressed on the box, then the box closed without an answer if it is still there:
        // each by a watch that lives as long as its own question.
        const auto askWithEscape = [&](const QStringList& buttons) {
            bool escaped = false;
            QTimer watch;
            watch.setInterval(0);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                QMessageBox* b = box();
                if (!b)
                    return;
                if (!escaped) {
                    escaped = true;
                    QTest::keyClick(b, Qt::Key_Escape);
                } else {
                    b->done(0); // Escape did nothing: closed without an answer
                }
            });
            watch.start();
            return real.choose(nullptr, QStringLiteral("3 frames have no mask."), buttons);
        };
        QCOMPARE(askWithEscape({QStringLiteral("Go to frame"), QStringLiteral("Write anyway"), QStringLiteral("Cancel")}), 2);
        // The question as Write once asked it: Escape took "Write anyway".
        const int answer = askWithEscape({QStringLiteral("Go to frame"), QStringLiteral("Write anyway")});
        QCOMPARE(answer, -1);
    }

    // Each answer of a question takes Alt and a letter of its own, shown underlined.
    void questionsAnswerToAltAndTheirLetter_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        const QStringList gaps{"Go to frame", "Write anyway", "Cancel"};
        QTest::newRow("Write anyway") << gaps << QStringList{"&Go to frame", "&Write anyway", "&Cancel"} << int(Qt::Key_W) << 1;
        QTest::newRow("Go to frame") << gaps << QStringList{"&Go to frame", "&Write anyway", "&Cancel"} << int(Qt::Key_G) << 0;
        QTest::newRow("Keep mine") << QStringList{"Use cells of 10 pixels", "Keep mine", "Cancel"}
                                   << QStringList{"&Use cells of 10 pixels", "&Keep mine", "&Cancel"} << int(Qt::Key_K) << 1;
        QTest::newRow("Discard") << QStringList{"Restore", "Keep for Later", "Discard"}
                                 << QStringList{"&Restore", "&Keep for Later", "&Discard"} << int(Qt::Key_D) << 2;
        // Two answers that start alike: the second takes the first letter of another word.
        QTest::newRow("alike") << QStringList{"Keep", "Keep all"} << QStringList{"&Keep", "Keep &all"} << int(Qt::Key_A) << 1;
    }
    void questionsAnswerToAltAndTheirLetter()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, labels);
        QFETCH(int, key);
        QFETCH(int, answer);
        nimbrel::UserDialogs real;
        QStringList shown;
        bool pressed = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QMessageBox* b = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible())
                    b = m;
            if (!b || pressed || !b->isActiveWindow())
                return;
            pressed = true;
            for (QAbstractButton* button : b->buttons())
                shown << button->text();
            QTest::keyClick(b, Qt::Key(key), Qt::AltModifier);
            // A key that pressed no button closes the box without an answer.
            const QList<QAbstractButton*> buttons = b->buttons();
            if (std::none_of(buttons.begin(), buttons.end(), [](QAbstractButton* x) { return x->isDown(); }))
                b->done(0);
        });
        watch.start();
        QCOMPARE(real.choose(nullptr, QStringLiteral("A question"), answers), answer);
        for (const QString& label : labels)
            QVERIFY2(shown.contains(label), qPrintable(shown.join(u'|')));
    }

    // Save, Discard and Cancel before work is thrown away take Alt and their first letter.
    void theSaveQuestionAnswersToAltAndALetter()
    {
        nimbrel::UserDialogs real;
        bool pressed = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible() && m->isActiveWindow() && !pressed) {
                    pressed = true;
                    QTest::keyClick(m, Qt::Key_D, Qt::AltModifier);
                    if (!m->button(QMessageBox::Discard)->isDown())
                        m->done(0); // the key pressed nothing
                }
        });
        watch.start();
        QCOMPARE(real.askSave(nullptr, QStringLiteral("Save the track of ten.avi as a project first?")),
                 nimbrel::UserDialogs::SaveAnswer::Discard);
    }

    // A clip dropped on the window opens; anything else dropped is not taken.
    void aDroppedClipOpens()
    {
        Window w;
        auto drop = [&](const QList<QUrl>& urls) {
            QMimeData data;
            data.setUrls(urls);
            QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w.form.get(), &enter);
            if (!enter.isAccepted())
                return false;
            QDropEvent dropped(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w.form.get(), &dropped);
            return true;
        };
        QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/clip.avi"))}));
        QVERIFY(!drop({QUrl::fromLocalFile(m_tenFrames), QUrl::fromLocalFile(m_otherClip)}));
        QVERIFY(!w.form->clipOpen());
        QVERIFY(drop({QUrl::fromLocalFile(m_tenFrames)}));
        QVERIFY(w.form->clipOpen());
        QCOMPARE(w.form->clip()->path(), m_tenFrames);
        QCOMPARE(w.form->lastframe, 9);
        // A file that is not a clip says so as File > Open AVI does, and the clip stays.
        QVERIFY(drop({QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.avi")))}));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("open error")});
        QCOMPARE(w.form->clip()->path(), m_tenFrames);
    }

    // Play shows each frame at its time in the clip, on the clock it is given, and passes over
    // frames that are already late when fetching is slower than the clip; with "Play as fast as
    // possible" it shows every frame without waiting.
    void playKeepsTheClipsTimeAndPassesOverLateFrames()
    {
        const QString thirty = testclips::makeClip(QDir(m_dir.path()), "thirty.avi", 30); // 10 a second
        Window w;
        QVERIFY(w.form->openavi(thirty));
        int64_t now = 0;
        int64_t fetchCost = 0;
        QList<int> shown;
        w.form->setPlaybackClock([&] { return now; }, [&](int64_t micros) { now += micros; });
        connect(w.ui().TrackBar1, &QSlider::valueChanged, this, [&](int v) {
            shown << v;
            now += fetchCost;
        });
        struct Case {
            bool fast;
            int64_t cost;
        };
        for (const Case c : {Case{false, 0}, Case{false, 250000}, Case{true, 250000}}) {
            w.click(w.ui().rewbut);
            shown.clear();
            now = 0;
            fetchCost = c.cost;
            playfast = c.fast;
            w.click(w.ui().playbut);
            QCOMPARE(w.form->currentframe, 29);
            QCOMPARE(shown.last(), 29);
            for (int i = 1; i < shown.size(); ++i)
                QVERIFY(shown[i] > shown[i - 1]);
            if (c.fast) {
                QCOMPARE(shown.size(), 29); // every frame, one fetch after another
                QCOMPARE(now, 29 * c.cost);
            } else if (c.cost == 0) {
                QCOMPARE(shown.size(), 29);
                QCOMPARE(now, int64_t(2900000)); // the clip's 2.9 seconds from frame 0 to frame 29
            } else {
                // A quarter second a frame: about one frame in three, and still on time.
                QVERIFY2(shown.size() >= 10 && shown.size() <= 13, qPrintable(QString::number(shown.size())));
                // The last frame comes at its time, or within one fetch of it, then costs its fetch.
                QVERIFY2(now >= 2900000 + c.cost && now <= 2900000 + 2 * c.cost, qPrintable(QString::number(now)));
            }
        }
        playfast = false;
    }

    // A track changed since it was saved or loaded is offered for saving before Open AVI, Close,
    // Exit and Re-Open Project drop it: Save writes the project and goes on, Discard goes on,
    // Cancel leaves everything as it was. An unchanged track is dropped without a question.
    void changedTrackIsOfferedBeforeItIsDropped_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        for (const char* action : {"open", "close", "exit", "reopen project"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, save").arg(QLatin1String(action)))) << action << int(UserDialogs::SaveAnswer::Save);
            QTest::newRow(qPrintable(QStringLiteral("%1, discard").arg(QLatin1String(action)))) << action << int(UserDialogs::SaveAnswer::Discard);
            QTest::newRow(qPrintable(QStringLiteral("%1, cancel").arg(QLatin1String(action)))) << action << int(UserDialogs::SaveAnswer::Cancel);
        }
    }
    void changedTrackIsOfferedBeforeItIsDropped()
    {
        QFETCH(QString, action);
        QFETCH(int, answer);
        const auto a = UserDialogs::SaveAnswer(answer);
        const QString project = m_dir.filePath(QStringLiteral("kept.nmd"));
        QFile::remove(project);
        const QString other = m_dir.filePath(QStringLiteral("other.nmd"));
        Window w;
        w.openThroughMenu(m_tenFrames);
        if (action == QLatin1String("reopen project")) {
            w.dialogs->answers.push_back(other); // a project of the clip, to re-open
            w.ui().SaveWork1->trigger();
        }
        auto act = [&] {
            if (action == QLatin1String("open"))
                w.openThroughMenu(m_otherClip);
            else if (action == QLatin1String("close"))
                w.ui().Close1->trigger();
            else if (action == QLatin1String("exit"))
                w.ui().Exit1->trigger();
            else {
                w.dialogs->answers.push_back(other);
                w.ui().OpenProject1->trigger();
            }
        };
        // Unchanged: no question.
        if (action != QLatin1String("exit")) {
            act();
            QVERIFY(w.dialogs->questions.isEmpty());
            w.openThroughMenu(m_tenFrames);
        }
        w.form->target.FrameX[3] = 5.0;
        w.form->target.FrameY[3] = 6.0;
        w.form->target.FrameW[3] = 7.0;
        w.form->target.FrameH[3] = 8.0;
        w.dialogs->saveAnswers.push_back(a);
        if (a == UserDialogs::SaveAnswer::Save)
            w.dialogs->answers.push_back(project);
        act();
        QCOMPARE(w.dialogs->questions, QStringList{QStringLiteral("Save the track of ten.avi as a project first?")});
        QCOMPARE(QFile::exists(project), a == UserDialogs::SaveAnswer::Save);
        const bool wentOn = a != UserDialogs::SaveAnswer::Cancel;
        if (action == QLatin1String("open"))
            QCOMPARE(w.form->clip()->path(), wentOn ? m_otherClip : m_tenFrames);
        else if (action == QLatin1String("close"))
            QCOMPARE(w.form->clipOpen(), !wentOn);
        else if (action == QLatin1String("exit"))
            QCOMPARE(w.form->isVisible(), !wentOn);
        else
            QCOMPARE(w.form->target.FrameX[3], wentOn ? -1.0 : 5.0); // the project's track, or ours
        if (!wentOn)
            QCOMPARE(w.form->target.FrameW[3], 7.0);
    }

    void clearAllMasksAsksFirst()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        w.click(w.ui().BitBtn6); // nothing to clear: no question
        QVERIFY(w.dialogs->questions.isEmpty());
        w.form->target.FrameX[2] = 4.0;
        w.dialogs->confirmAnswers = {false, true};
        w.click(w.ui().BitBtn6);
        QCOMPARE(w.form->target.FrameX[2], 4.0);
        w.click(w.ui().BitBtn6);
        QCOMPARE(w.form->target.FrameX[2], -1.0);
        QCOMPARE(w.dialogs->questions, (QStringList{QStringLiteral("Clear the masks of every frame?"),
                                                    QStringLiteral("Clear the masks of every frame?")}));
    }

    // File > Recent Clips: the clips opened last, newest first, kept for the user and opened
    // from the menu; without anything opened yet there is no such menu.
    void recentClipsAreKeptForTheUserAndOpen()
    {
        QTemporaryDir home;
        const QString user = home.filePath(QStringLiteral("nimbrel/user.reg"));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("nimbrel"))));
        const QString hive = testhive::standardHive();
        const auto open = [](TestWindow& w, const QString& path) {
            w.dialogs->answers.push_back(path);
            w.ui().Open1->trigger();
        };
        {
            TestWindow w(hive, user);
            QVERIFY(!w.form->recentMenu());
            open(w, m_tenFrames);
            open(w, m_otherClip);
            open(w, m_tenFrames);
            QCOMPARE(w.form->recentClips(), (QStringList{m_tenFrames, m_otherClip}));
            QVERIFY(w.form->recentMenu());
            QStringList texts;
            for (QAction* a : w.form->recentMenu()->actions())
                texts << a->text();
            QCOMPARE(texts, (QStringList{QStringLiteral("&1 ten.avi"), QStringLiteral("&2 ") + QFileInfo(m_otherClip).fileName()}));
        }
        TestWindow again(hive, user);
        QVERIFY(again.form->recentMenu());
        QCOMPARE(again.form->recentClips(), (QStringList{m_tenFrames, m_otherClip}));
        again.form->recentMenu()->actions().at(1)->trigger();
        QVERIFY(again.form->clipOpen());
        QCOMPARE(again.form->clip()->path(), m_otherClip);
        QCOMPARE(again.form->recentClips(), (QStringList{m_otherClip, m_tenFrames}));
    }

    // A clip larger than the view opens fitted and a drag marks the clip's own pixels; View >
    // Actual Size and Fit to Window switch, the view follows the window's size, and the zoom
    // chosen, the window's size and the dialogs' places are there at the next start.
    void bigClipsOpenFittedAndTheMouseMapsToClipPixels()
    {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("nimbrel"))));
        const QString user = home.filePath(QStringLiteral("nimbrel/user.reg"));
        const QString big = testclips::makeClip(QDir(m_dir.path()), "big.avi", 2, 1600, 1200);
        QVERIFY(!big.isEmpty());
        const QString project = home.filePath(QStringLiteral("saved.nmd"));
        QSize enlarged;
        {
            Window w(testhive::standardHive(), user);
            QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
            w.openThroughMenu(m_tenFrames);
            QVERIFY(!w.form->zoomFitted());
            QCOMPARE(w.ui().aviimage->size(), QSize(160, 120));
            QCOMPARE(w.form->zoomText(), QStringLiteral("100 %"));

            w.openThroughMenu(big);
            QVERIFY(w.form->zoomFitted());
            const double scale = w.ui().aviimage->scale();
            QVERIFY2(scale > 0.2 && scale < 0.7, qPrintable(QString::number(scale)));
            const QSize room = w.ui().aviscroll->viewport()->size();
            QVERIFY(w.ui().aviimage->width() <= room.width() && w.ui().aviimage->height() <= room.height());
            QVERIFY(w.ui().aviimage->width() == room.width() || w.ui().aviimage->height() == room.height());
            QCOMPARE(w.form->zoomText(), QStringLiteral("%1 %").arg(std::lround(scale * 100)));

            // A real drag on the scaled view marks the clip's pixels under the mouse.
            w.click(w.ui().SpeedButton1);
            QTest::mousePress(w.ui().aviimage, Qt::LeftButton, {}, QPoint(100, 80));
            QTest::mouseMove(w.ui().aviimage, QPoint(130, 110));
            QTest::mouseRelease(w.ui().aviimage, Qt::LeftButton, {}, QPoint(160, 140));
            QCOMPARE(w.form->target.FrameX[0], std::floor(100 / scale));
            QCOMPARE(w.form->target.FrameY[0], std::floor(80 / scale));
            QCOMPARE(w.ui().searchimage->picture().width(), int(std::floor(160 / scale) - std::floor(100 / scale)));
            QCOMPARE(w.ui().searchimage->picture().height(), int(std::floor(140 / scale) - std::floor(80 / scale)));

            // Ctrl+1 shows it 1:1 with scroll bars, Ctrl+0 fits it again.
            QTest::keyClick(w.form.get(), Qt::Key_1, Qt::ControlModifier);
            QVERIFY(!w.form->zoomFitted());
            QCOMPARE(w.ui().aviimage->size(), QSize(1600, 1200));
            QCOMPARE(w.form->zoomText(), QStringLiteral("100 %"));
            QTest::keyClick(w.form.get(), Qt::Key_0, Qt::ControlModifier);
            QVERIFY(w.form->zoomFitted());
            QCOMPARE(w.ui().aviimage->scale(), scale);

            // A larger window gives the fitted clip more room.
            w.form->resize(w.form->width() + 300, w.form->height() + 200);
            enlarged = w.form->size();
            QTRY_VERIFY(w.ui().aviimage->scale() > scale);

            w.dialogs->answers.push_back(project);
            w.ui().SaveWork1->trigger();
            QVERIFY(QFileInfo::exists(project));
            w.form->close();
        }
        TestWindow again(testhive::standardHive(), user);
        QCOMPARE(again.form->size(), enlarged);
        QCOMPARE(again.dialogs->offeredSaveName(QStringLiteral("nmd")), project);
        // Fit to Window was the last choice: even a small clip fills the view.
        again.dialogs->answers.push_back(m_tenFrames);
        again.ui().Open1->trigger();
        QVERIFY(again.form->zoomFitted());
        QVERIFY(again.ui().aviimage->scale() > 1.0);
    }

    // The clip view has scroll bars only while there is something to scroll: none in the empty
    // window or for a clip that fits, both for a big clip at 1:1, none again once it is closed.
    void theClipViewScrollsOnlyWhatIsLargerThanIt()
    {
        const QString big = testclips::makeClip(QDir(m_dir.path()), "wide.avi", 1, 1600, 1200);
        QVERIFY(!big.isEmpty());
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QScrollArea* area = w.ui().aviscroll;
        auto bars = [&] {
            QCoreApplication::processEvents();
            return QPair<bool, bool>(area->horizontalScrollBar()->isVisible(), area->verticalScrollBar()->isVisible());
        };
        const QPair<bool, bool> none(false, false), both(true, true);
        QCOMPARE(bars(), none);
        w.openThroughMenu(m_tenFrames);
        QCOMPARE(bars(), none);
        w.openThroughMenu(big);
        QTest::keyClick(w.form.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(bars(), both);
        w.ui().Close1->trigger();
        QVERIFY(!w.form->clipOpen());
        QCOMPARE(bars(), none);
    }

    // A changed track is kept in the autosave until it is saved or dropped; one a crash left
    // behind is offered at the next start, restored as unsaved work or dropped.
    void anUnsavedTrackSurvivesACrash()
    {
        QTemporaryDir home;
        const QString autosave = home.filePath(QStringLiteral("data/nimbrel/autosave.nmd"));
        const auto mark = [](Window& w, QPoint from, QPoint to) {
            w.click(w.ui().SpeedButton1);
            QTest::mousePress(w.ui().aviimage, Qt::LeftButton, {}, from);
            QTest::mouseMove(w.ui().aviimage, to);
            QTest::mouseRelease(w.ui().aviimage, Qt::LeftButton, {}, to);
        };
        {
            Window w;
            w.form->setAutosave(autosave, 20);
            w.openThroughMenu(m_tenFrames);
            w.form->autosaveNow();
            QVERIFY(!QFileInfo::exists(autosave)); // nothing changed yet
            mark(w, {30, 20}, {60, 50});
            w.form->autosaveNow(); // as the autosave timer does, at once
            QVERIFY(QFileInfo::exists(autosave));
            // Saved as a project, the autosave goes; a change brings it back.
            w.dialogs->answers.push_back(home.filePath(QStringLiteral("kept.nmd")));
            w.ui().SaveWork1->trigger();
            QVERIFY(!QFileInfo::exists(autosave));
            w.click(w.ui().StepFBut);
            mark(w, {40, 30}, {70, 60});
            w.form->autosaveNow(); // as the autosave timer does, at once
            QVERIFY(QFileInfo::exists(autosave));
            // The program dies here: no close, no question.
        }
        ProjectReader reader;
        QCOMPARE(reader.open(autosave), QString());
        QCOMPARE(reader.clipPath(), m_tenFrames);
        {
            Window w;
            w.form->setAutosave(autosave, 20);
            w.dialogs->choices.push_back(0); // Restore
            w.form->offerAutosave();
            QCOMPARE(w.dialogs->questions,
                     QStringList{QStringLiteral("Nimbrel was closed without saving the track of ten.avi. Restore it?")});
            QVERIFY(w.form->clipOpen());
            QCOMPARE(w.form->target.FrameX[0], 30.0);
            QCOMPARE(w.form->target.FrameX[1], 40.0);
            QCOMPARE(w.form->target.FrameY[1], 30.0);
            QVERIFY(QFileInfo::exists(autosave)); // still unsaved work
            // Restored work is unsaved work: closing asks, and Discard drops the autosave.
            w.form->close();
            QCOMPARE(w.dialogs->questions.size(), 2);
            QVERIFY(!QFileInfo::exists(autosave));
        }
        {
            // Discarded, it is gone and nothing opens.
            QVERIFY(QFile::copy(home.filePath(QStringLiteral("kept.nmd")), autosave));
            Window w;
            w.form->setAutosave(autosave, 20);
            w.dialogs->choices.push_back(2); // Discard
            w.form->offerAutosave();
            QCOMPARE(w.dialogs->questions.size(), 1);
            QVERIFY(!w.form->clipOpen());
            QVERIFY(!QFileInfo::exists(autosave));
            w.form->offerAutosave();
            QCOMPARE(w.dialogs->questions.size(), 1);
        }
        {
            // A clip that cannot be opened now (a drive not there yet) keeps the track for the
            // next start.
            MyTargetImage t;
            resetTrack(t, 3);
            QCOMPARE(writeProject(autosave, home.filePath(QStringLiteral("gone.avi")), 2, t), QString());
            Window w;
            w.form->setAutosave(autosave, 20);
            w.dialogs->choices.push_back(0);
            w.form->offerAutosave();
            QCOMPARE(w.dialogs->messages,
                     QStringList{QStringLiteral("open error\r\n%1 does not exist.").arg(home.filePath(QStringLiteral("gone.avi")))});
            QVERIFY(!w.form->clipOpen());
            QVERIFY(QFileInfo::exists(autosave));
            // The window keeps its own work elsewhere from now on: opening a clip, which drops
            // the window's autosave, leaves the kept track alone.
            QVERIFY(w.form->autosavePath() != autosave);
            w.openThroughMenu(m_tenFrames);
            QVERIFY(w.form->clipOpen());
            QVERIFY(QFileInfo::exists(autosave));
        }
    }

    // A track left behind by a crash, as a window that dies leaves it: a mask on frame 0 of
    // ten.avi at (30, 20).
    void leaveTrack(const QString& autosave)
    {
        Window w;
        w.form->setAutosave(autosave, 20);
        w.openThroughMenu(m_tenFrames);
        w.markMask(QRect(30, 20, 30, 30));
        w.form->autosaveNow(); // as the autosave timer does, at once
        QVERIFY(QFileInfo::exists(autosave));
    }

    // `nimbrel CLIP` with a track left from a crash: the track is offered first; restored, it is
    // unsaved work, and the named clip opens only as File > Open would, after the unsaved-work
    // question. No answer but the user's throws either away.
    void aClipNamedAtStartNeverThrowsARestoredTrackAway()
    {
        QTemporaryDir home;
        const QString autosave = home.filePath(QStringLiteral("data/nimbrel/autosave.nmd"));
        const QString left = home.filePath(QStringLiteral("left.nmd"));
        leaveTrack(autosave);
        QVERIFY(QFile::rename(autosave, left));
        const QString restoreQuestion = QStringLiteral("Nimbrel was closed without saving the track of ten.avi. Restore it?");
        const QString saveQuestion = QStringLiteral("Save the track of ten.avi as a project first?");
        struct Row {
            const char* name;
            int restore;                       // the answer to the restore question
            std::optional<UserDialogs::SaveAnswer> save; // the answer to the unsaved-work one
            bool namesTheRestoredClip;
            bool restoredShows;                // the restored track stays in the window
            bool trackKept;                    // the left track is still on disk afterwards
        };
        for (const Row& r : {Row{"restored, then Cancel", 0, UserDialogs::SaveAnswer::Cancel, false, true, true},
                             Row{"restored, then Discard", 0, UserDialogs::SaveAnswer::Discard, false, false, false},
                             Row{"restored, then Save", 0, UserDialogs::SaveAnswer::Save, false, false, false},
                             Row{"restored, its own clip named", 0, std::nullopt, true, true, true},
                             Row{"kept for later", 1, std::nullopt, false, false, true},
                             Row{"question closed", -1, std::nullopt, false, false, true}}) {
            QFile::remove(autosave);
            QVERIFY(QFile::copy(left, autosave));
            Window w;
            w.form->setAutosave(autosave, 20);
            w.dialogs->choices.push_back(r.restore);
            if (r.save)
                w.dialogs->saveAnswers.push_back(*r.save);
            const QString saved = home.filePath(QStringLiteral("saved.nmd"));
            QFile::remove(saved);
            w.dialogs->answers.push_back(saved);
            w.form->startUp({QStringLiteral("nimbrel"), r.namesTheRestoredClip ? m_tenFrames : m_otherClip});
            QStringList asked{restoreQuestion};
            if (r.save)
                asked << saveQuestion;
            QVERIFY2(w.dialogs->questions == asked, r.name);
            QVERIFY2(w.form->clipOpen(), r.name);
            QVERIFY2(w.form->clip()->path() == (r.restoredShows ? m_tenFrames : m_otherClip), r.name);
            if (r.restoredShows)
                QVERIFY2(w.form->target.FrameX[0] == 30.0, r.name);
            QVERIFY2(QFileInfo::exists(autosave) == r.trackKept, r.name);
            if (r.save == UserDialogs::SaveAnswer::Save) {
                ProjectReader reader;
                QVERIFY2(reader.open(saved).isEmpty() && reader.clipPath() == m_tenFrames, r.name);
            }
        }
    }

    // A second copy of the program, started while the first has unsaved work, neither offers
    // nor drops the first one's autosave: it keeps its own beside it. Once the first copy is
    // gone, its track is offered. The lock is the system's: a copy in another process that
    // holds it counts as running until it ends.
    void aSecondCopyLeavesTheAutosaveOfARunningCopyAlone()
    {
        QTemporaryDir home;
        const QString autosave = home.filePath(QStringLiteral("data/nimbrel/autosave.nmd"));
        auto first = std::make_unique<Window>();
        first->form->setAutosave(autosave, 20);
        first->openThroughMenu(m_tenFrames);
        first->markMask(QRect(30, 20, 30, 30));
        first->form->autosaveNow(); // as the autosave timer does, at once
        QVERIFY(QFileInfo::exists(autosave));
        {
            Window second;
            second.form->setAutosave(autosave, 20);
            second.form->startUp({QStringLiteral("nimbrel")});
            QCOMPARE(second.dialogs->questions, QStringList());
            QVERIFY(!second.form->clipOpen());
            QVERIFY(QFileInfo::exists(autosave));
            const QString own = second.form->autosavePath();
            QVERIFY(!own.isEmpty() && own != autosave);
            second.openThroughMenu(m_otherClip);
            second.markMask(QRect(10, 10, 20, 20));
            second.form->autosaveNow(); // as the autosave timer does, at once
            QVERIFY(QFileInfo::exists(own));
            ProjectReader reader;
            QCOMPARE(reader.open(autosave), QString());
            QCOMPARE(reader.clipPath(), m_tenFrames); // the first copy's track, not written over
            second.form->close(); // Discard: the second copy's own track goes, and only that
            QVERIFY(!QFileInfo::exists(own));
            QVERIFY(QFileInfo::exists(autosave));
        }
        first.reset(); // the first copy dies without a word
        {
            // Another process holds the first place: the copy there is alive.
            QProcess holder;
            // The shell takes the lock on a descriptor that the sleep it becomes keeps.
            holder.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                QStringLiteral("exec 9>>\"$0\" && flock -n 9 && exec sleep 60"),
                                                autosave + QStringLiteral(".lock")});
            QVERIFY(holder.waitForStarted());
            QTRY_VERIFY([&] {
                AutosaveFile probe;
                return probe.claim(autosave) != autosave;
            }());
            Window third;
            third.form->setAutosave(autosave, 20);
            third.form->offerAutosave();
            QCOMPARE(third.dialogs->questions, QStringList());
            QVERIFY(QFileInfo::exists(autosave));
            holder.kill();
            holder.waitForFinished();
        }
        Window fourth;
        fourth.form->setAutosave(autosave, 20);
        fourth.dialogs->choices.push_back(0);
        fourth.form->offerAutosave();
        QCOMPARE(fourth.dialogs->questions,
                 QStringList{QStringLiteral("Nimbrel was closed without saving the track of ten.avi. Restore it?")});
        QVERIFY(fourth.form->clipOpen());
        QCOMPARE(fourth.form->target.FrameX[0], 30.0);
        QVERIFY(QFileInfo::exists(autosave));
    }

    // A window killed while it restored a track left it set aside: the next start offers it,
    // and a track written again from the restored one wins over the copy set aside.
    void aTrackSetAsideByARestoreCutShortIsOfferedAgain()
    {
        QTemporaryDir home;
        const QString autosave = home.filePath(QStringLiteral("data/nimbrel/autosave.nmd"));
        const QString aside = autosave + QStringLiteral(".restoring");
        leaveTrack(autosave);
        for (const bool written : {false, true}) {
            QFile::remove(aside);
            QVERIFY(QFile::copy(autosave, aside));
            if (!written)
                QVERIFY(QFile::remove(autosave));
            Window w;
            w.form->setAutosave(autosave, 20);
            w.dialogs->choices.push_back(0);
            w.form->offerAutosave();
            QCOMPARE(w.dialogs->questions.size(), 1);
            QVERIFY(w.form->clipOpen());
            QCOMPARE(w.form->target.FrameX[0], 30.0);
            QVERIFY(!QFileInfo::exists(aside));
            QVERIFY(QFileInfo::exists(autosave));
        }
    }

    // A track kept for a clip that has changed since (30 frames cut to 10) is not laid on it
    // without a word: Restore and Re-Open Project ask first, naming what the clip was and is.
    // Declined, the kept track and the project stay as they were, byte for byte; restored all
    // the same, the track as it was still stays for a later start, where it is offered again.
    void aChangedClipIsNamedBeforeAKeptTrackGoesOnIt()
    {
        QTemporaryDir home;
        const QDir dir(home.path());
        const QString longer = testclips::makeClip(dir, QStringLiteral("long.avi"), 30);
        const QString shorter = testclips::makeClip(dir, QStringLiteral("short.avi"), 10);
        QVERIFY(!longer.isEmpty() && !shorter.isEmpty());
        const QString clip = home.filePath(QStringLiteral("clip.avi"));
        const QString autosave = home.filePath(QStringLiteral("data/nimbrel/autosave.nmd"));
        const QString project = home.filePath(QStringLiteral("clip.nmd"));
        QVERIFY(QFile::copy(longer, clip));
        const auto masked = [](const QString& file, int f) {
            ProjectReader reader;
            if (!reader.open(file).isEmpty())
                return false;
            const ProjectObjects read = readProjectObjects(reader, reader.storedCount(), QSize());
            return hasMask(read.objects[0].track, f);
        };
        {
            Window w;
            w.form->setAutosave(autosave, 20);
            w.openThroughMenu(clip);
            w.markMask(QRect(30, 20, 30, 30));
            w.go(25);
            w.markMask(QRect(40, 30, 30, 30));
            w.dialogs->answers.push_back(project);
            w.ui().SaveWork1->trigger();
            QVERIFY(masked(project, 25));
            w.go(26);
            w.markMask(QRect(50, 30, 30, 30));
            w.form->autosaveNow(); // as the autosave timer does, at once
            QVERIFY(masked(autosave, 26));
            // The program dies here, and the clip is cut short.
        }
        QVERIFY(QFile::remove(clip) && QFile::copy(shorter, clip));
        const QByteArray kept = testfiles::readAll(autosave);
        const QByteArray saved = testfiles::readAll(project);
        const QString restoreQuestion = QStringLiteral("Nimbrel was closed without saving the track of clip.avi. Restore it?");
        const QString change = QStringLiteral("it had 30 frames of 160 x 120 pixels, 3.00 s, and has 10 frames of 160 x 120 "
                                              "pixels, 1.00 s now; the track's frames 10 to 29 lie past its end.");
        const QString restoreChanged = QStringLiteral("The clip clip.avi has changed since its track was kept: ") + change
                                       + QStringLiteral("\n\nRestore Anyway lays the track on the clip as it is, and keeps "
                                                        "the track as it was for a later start.");
        const QString openChanged = QStringLiteral("The clip clip.avi has changed since the project was saved: ") + change
                                    + QStringLiteral("\n\nOpen the project on the clip as it is? The project file stays as "
                                                     "it was.");
        struct Row {
            const char* name;
            bool restore;   // the kept track restored, else the project re-opened
            int answer;     // to the question about the clip: 0 goes on, 1 declines, -1 closes it
        };
        for (const Row& r : {Row{"restore, kept for later", true, 1}, Row{"restore, question closed", true, -1},
                             Row{"restore anyway", true, 0}, Row{"re-open, cancelled", false, 1},
                             Row{"re-open anyway", false, 0}}) {
            Window w;
            w.form->setAutosave(autosave, 20);
            QStringList asked;
            if (r.restore) {
                w.dialogs->choices = {0, r.answer};
                w.form->offerAutosave();
                asked = QStringList{restoreQuestion, restoreChanged};
            } else {
                w.dialogs->choices = {1}; // the kept track waits
                w.form->offerAutosave();
                w.dialogs->choices = {r.answer};
                w.dialogs->answers.push_back(project);
                w.ui().OpenProject1->trigger();
                asked = QStringList{restoreQuestion, openChanged};
            }
            QVERIFY2(w.dialogs->questions == asked, qPrintable(w.dialogs->questions.join(u'|')));
            QVERIFY2(w.form->clipOpen() && w.form->clip()->frameCount() == 10, r.name);
            // Gone on, the track lies on the clip as it is; declined, the clip shows no mask.
            QVERIFY2(hasMask(w.form->target, 0) == (r.answer == 0), r.name);
            if (r.answer == 0 && r.restore) {
                QVERIFY2(w.form->autosavePath() != autosave, r.name);
                w.form->autosaveNow(); // as the autosave timer does, at once
                QVERIFY2(QFileInfo::exists(w.form->autosavePath()), r.name); // the work on the clip as it is
            }
            w.form->close();
            QVERIFY2(testfiles::readAll(autosave) == kept, r.name);
            QVERIFY2(testfiles::readAll(project) == saved, r.name);
            QVERIFY2(!QFileInfo::exists(AutosaveFile::asidePath(autosave)), r.name);
        }
        // The right clip back, the kept track restores whole, its frames past 10 included.
        QVERIFY(QFile::remove(clip) && QFile::copy(longer, clip));
        Window w;
        w.form->setAutosave(autosave, 20);
        w.form->offerAutosave();
        QCOMPARE(w.dialogs->questions, QStringList{restoreQuestion});
        QCOMPARE(w.form->clip()->frameCount(), 30);
        QVERIFY(hasMask(w.form->target, 25) && hasMask(w.form->target, 26));
    }

    // The autosave (the clip's path, the masks, the clone patches) and the state file (the
    // user's clips and folders) are the user's alone, also when rewritten after a restore and
    // when an earlier state file was readable by others.
    void theAutosaveAndTheStateAreTheUsersAlone()
    {
        struct Umask {
            mode_t old = ::umask(022);
            ~Umask() { ::umask(old); }
        } usual;
        const auto mode = [](const QString& path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        QTemporaryDir home;
        const QString user = home.filePath(QStringLiteral("nimbrel/user.reg"));
        const QString state = home.filePath(QStringLiteral("nimbrel/state.ini"));
        const QString autosave = home.filePath(QStringLiteral("data/nimbrel/autosave.nmd"));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("nimbrel"))));
        QFile earlier(state);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.close();
        QCOMPARE(mode(state), 0644);
        {
            Window w(testhive::standardHive(), user);
            w.form->setAutosave(autosave, 20);
            w.openThroughMenu(m_tenFrames);
            QCOMPARE(mode(state), 0600);
            w.click(w.ui().SpeedButton1);
            QTest::mousePress(w.ui().aviimage, Qt::LeftButton, {}, QPoint(30, 20));
            QTest::mouseMove(w.ui().aviimage, QPoint(60, 50));
            QTest::mouseRelease(w.ui().aviimage, Qt::LeftButton, {}, QPoint(60, 50));
            w.form->autosaveNow(); // as the autosave timer does, at once
            QVERIFY(QFileInfo::exists(autosave));
            QCOMPARE(mode(autosave), 0600);
            // The program dies here.
        }
        QFile::remove(state);
        Window w(testhive::standardHive(), user);
        w.form->setAutosave(autosave, 20);
        w.dialogs->choices.push_back(0);
        w.form->offerAutosave();
        QVERIFY(w.form->clipOpen());
        QCOMPARE(w.form->target.FrameX[0], 30.0);
        QVERIFY(QFileInfo::exists(autosave)); // written again from the restored track
        QCOMPARE(mode(autosave), 0600);
        QCOMPARE(mode(state), 0600);
    }

    // `nimbrel CLIP` (a file manager's "Open with") opens the clip, an MP4 as well as an AVI.
    void aClipNamedOnTheCommandLineOpens()
    {
        const QString mp4 = m_dir.filePath(QStringLiteral("named.mp4"));
        QVERIFY(testclips::runFfmpeg({"-i", m_tenFrames, "-c:v", "libx264", mp4}));
        Window w;
        w.form->openFromArguments({QStringLiteral("nimbrel")});
        QVERIFY(!w.form->clipOpen());
        QVERIFY(w.dialogs->messages.isEmpty());
        w.form->openFromArguments({QStringLiteral("nimbrel"), mp4});
        QVERIFY(w.form->clipOpen());
        QCOMPARE(w.form->clip()->path(), mp4);
        QCOMPARE(w.form->lastframe, 9);
        QCOMPARE(w.ui().TrackBar1->maximum(), 9);
        // A name that is no clip says so, as File > Open AVI does.
        Window other;
        other.form->openFromArguments({QStringLiteral("nimbrel"), m_dir.filePath(QStringLiteral("nothing.mp4"))});
        QVERIFY(!other.form->clipOpen());
        QCOMPARE(other.dialogs->messages, QStringList{QStringLiteral("open error")});
    }

    void windowHasItsCaptionControlsAndMenus()
    {
        Window w;
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Nimbrel V0.9 (Tarsewell)"));
        QCOMPARE(w.form->size(), QSize(926, 683));
        auto& u = w.ui();
        QCOMPARE(u.SandDbut->text(), QStringLiteral("Search and Disguise"));
        QCOMPARE(u.SpeedButton1->text(), QStringLiteral("Set Mask Area"));
        QCOMPARE(u.StopSearchBut->text(), QStringLiteral("Stop Search"));
        QCOMPARE(u.BitBtn6->text(), QStringLiteral("Clear All Masks"));
        QCOMPARE(u.BitBtn2->text(), QStringLiteral("Clear frame Mask"));
        QCOMPARE(u.RadioGroup1->title(), QStringLiteral("Effect"));
        QVERIFY(u.radioColour->isChecked());
        QCOMPARE(u.colourpannel->text(), QStringLiteral("Select Colour"));
        QVERIFY(!u.Panel5->isVisible());
        QVERIFY(!u.ClonePannel->isVisible());
        QVERIFY(!u.Gauge1->isVisible());
        QCOMPARE(u.Panel1->width(), 205);
        QCOMPARE(u.trackpannel->height(), 41);
        QCOMPARE(u.TrackBar1->maximum(), 10);
        QCOMPARE(u.pannel->geometry(), QRect(8, 32, 185, 117));
        QCOMPARE(u.rewbut->geometry(), QRect(97, 1, 21, 21));
        QCOMPARE(u.TrackBar1->x(), 224);
        QVERIFY(!u.playbut->icon().isNull());

        QStringList menus;
        QStringList added;
        for (QAction* a : w.form->menuBar()->actions()) {
            QStringList items;
            for (QAction* i : a->menu()->actions()) {
                // The track as text is the program's addition to File.
                if (i->objectName() == QLatin1String("ExportTrack1") || i->objectName() == QLatin1String("ImportTrack1"))
                    added << i->text();
                else
                    items << (i->isSeparator() ? QStringLiteral("-") : i->text());
            }
            const QString menu = a->text() + QLatin1Char(':') + items.join(QLatin1Char(','));
            // Edit (the track's review) and View (the zoom) are the program's additions, between
            // File and Tools.
            if ((a->text() == QLatin1String("&Edit") || a->text() == QLatin1String("&View")) && menus.size() == 1)
                added << menu;
            else
                menus << menu;
        }
        QCOMPARE(menus, QStringList({"&File:&Open AVI,&Write AVI...,-,Re-Open &Project,&Save as Project,-,&Close,E&xit",
                                     "&Tools:&Settings", "&Help:Contents,&About"}));
        QCOMPARE(added, QStringList({"&Export Track...", "&Import Track...", "&Edit:&Undo,&Redo,-,&Next Weak Frame,&Previous Weak Frame,-,&Fill Gaps,-,&Find Faces and Plates...",
                                     "&View:&Fit to Window,&Actual Size"}));
    }

    void openShowsFrameZeroAtItsSizeAndClearsTheTrack()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        QCOMPARE(w.dialogs->titlesAsked, QStringList{"Open AVI ...."});
        QVERIFY(w.dialogs->messages.isEmpty());
        QVERIFY(w.form->clipOpen());
        QCOMPARE(w.form->currentframe, 0);
        QCOMPARE(w.form->lastframe, 9);
        QCOMPARE(w.ui().aviimage->size(), QSize(160, 120));
        QCOMPARE(w.ui().aviimage->picture().size(), QSize(160, 120));
        QCOMPARE(pixels(w.ui().aviimage->picture()), pixels(w.form->framebitmap));
        QCOMPARE(w.ui().TrackBar1->maximum(), 9);
        QCOMPARE(w.ui().TrackBar1->minimum(), 0);
        QCOMPARE(w.fetches(), int64_t(1));
        QVERIFY(!w.form->audiostream);
        QCOMPARE(w.form->avifilename, m_tenFrames);

        // Masks of the first clip do not survive into the second, nor its target and clone
        // patches (a mask marked next would be painted with the other clip's pixels).
        w.form->target.FrameX[3] = 20.0;
        w.form->target.FrameY[3] = 7.0;
        w.ui().searchimage->setPicture(w.form->framebitmap.copy(0, 0, 8, 8));
        w.ui().cloneimage->setPicture(w.form->framebitmap.copy(8, 8, 8, 8));
        w.openThroughMenu(m_otherClip);
        QVERIFY(w.ui().searchimage->picture().isNull());
        QVERIFY(w.ui().cloneimage->picture().isNull());
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(w.form->lastframe, 3);
        QVERIFY(w.form->audiostream);
        QCOMPARE(w.form->target.FrameX.size(), size_t(4));
        for (double x : w.form->target.FrameX)
            QCOMPARE(x, -1.0);
        QCOMPARE(w.form->target.FrameY[3], 7.0);

        // Cancelling the dialog changes nothing.
        w.openThroughMenu(QString());
        QCOMPARE(w.form->avifilename, m_otherClip);
    }

    void failedOpenKeepsTheClipBeforeAndItsTrack_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details"); // what Show Details... says, in plain words
        QTest::newRow("missing") << "missing.avi" << QByteArray() << "open error" << "missing.avi does not exist.";
        QTest::newRow("not an avi") << "text.avi" << QByteArray("hello\n") << "open error"
                                    << "text.avi is not an AVI clip, or it is cut short or damaged before its first pictures.";
        QTest::newRow("empty") << "empty.avi" << QByteArray("") << "open error" << "empty.avi is empty.";
        QTest::newRow("no video stream") << "fate_duck_sop-audio-only.avi" << QByteArray() << "Get Stream error"
                                         << "fate_duck_sop-audio-only.avi holds no video stream (only sound, or nothing Nimbrel can show).";
        QTest::newRow("zero frames") << "exiftool_RIFF.avi" << QByteArray() << "Error" << "exiftool_RIFF.avi holds no pictures.";
        const QString notAClip = QStringLiteral(" is not a video clip Nimbrel can open (AVI, MP4, MOV, Matroska, WebM, MPEG), or "
                                                "it is cut short or damaged before its first pictures.");
        QTest::newRow("text named mp4") << "text.mp4" << QByteArray("hello\n") << "open error" << "text.mp4" + notAClip;
        // A still picture is no clip, whatever FFmpeg could make of it.
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImage still(32, 24, QImage::Format_RGB32);
            still.fill(Qt::blue);
            still.save(&buffer, "PNG");
        }
        QTest::newRow("picture named mkv") << "photo.mkv" << png << "open error" << "photo.mkv" + notAClip;
    }
    void failedOpenKeepsTheClipBeforeAndItsTrack()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(QString, details);
        QString path = m_dir.filePath(file);
        if (file.startsWith("fate_") || file.startsWith("exiftool_")) {
            path = QStringLiteral(NIMBREL_CORPUS_DIR "/") + file;
            if (!QFile::exists(path))
                QSKIP("corpus not present");
        } else if (file != "missing.avi") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Window w;
        w.openThroughMenu(m_tenFrames);
        w.click(w.ui().StepFBut);
        w.form->target.FrameX[1] = 5.0;
        const QByteArray before = pixels(w.form->framebitmap);

        w.openThroughMenu(path);
        QCOMPARE(w.dialogs->messages, QStringList{message});
        QCOMPARE(w.dialogs->details.value(0).replace(path, QFileInfo(path).fileName()), details);
        QCOMPARE(w.form->avifilename, m_tenFrames);
        QCOMPARE(w.form->lastframe, 9);
        QCOMPARE(w.form->currentframe, 1);
        QCOMPARE(w.form->target.FrameX[1], 5.0);
        QCOMPARE(pixels(w.form->framebitmap), before);
        w.click(w.ui().StepFBut);
        QCOMPARE(w.form->currentframe, 2);
    }

    // The real box keeps the short message and offers the plain words under Show Details....
    void theMessageBoxOffersTheDetails()
    {
        UserDialogs real;
        QString shown, detailed;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            detailed = box->detailedText();
            box->accept();
        });
        real.message(nullptr, QStringLiteral("open error"), UserDialogs::Kind::Information, {},
                     QStringLiteral("text.avi is not an AVI clip."));
        QCOMPARE(shown, QStringLiteral("open error"));
        QCOMPARE(detailed, QStringLiteral("text.avi is not an AVI clip."));
    }

    void stepsFetchTwiceWhenTheThumbMovesAndOnceWhenItStays()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        auto& u = w.ui();
        int64_t f = w.fetches();
        w.click(u.StepFBut);
        QCOMPARE(w.form->currentframe, 1);
        QCOMPARE(u.TrackBar1->value(), 1);
        QCOMPARE(w.fetches(), f + 2);

        w.click(u.stepbbut);
        QCOMPARE(w.form->currentframe, 0);
        w.click(u.stepbbut); // stays on 0: one fetch
        f = w.fetches();
        w.click(u.stepbbut);
        QCOMPARE(w.form->currentframe, 0);
        QCOMPARE(w.fetches(), f + 1);

        u.TrackBar1->setFocus();
        QTest::keyClick(u.TrackBar1, Qt::Key_End);
        QCOMPARE(w.form->currentframe, 9);
        f = w.fetches();
        w.click(u.StepFBut); // on the last frame
        QCOMPARE(w.form->currentframe, 9);
        QCOMPARE(w.fetches(), f + 1);

        const QByteArray last = pixels(w.form->framebitmap);
        w.click(u.rewbut);
        QCOMPARE(w.form->currentframe, 0);
        QCOMPARE(u.TrackBar1->value(), 0);
        QVERIFY(pixels(w.form->framebitmap) != last);

        QTest::keyClick(u.TrackBar1, Qt::Key_Right);
        QCOMPARE(w.form->currentframe, 1);
        QCOMPARE(pixels(u.aviimage->picture()), pixels(w.form->framebitmap));
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    void playRunsToTheLastFrameAndLeavesSearchDisabledUntilStop()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        auto& u = w.ui();
        QSignalSpy moves(u.TrackBar1, &QSlider::valueChanged);
        w.click(u.playbut);
        QCOMPARE(w.form->currentframe, 9);
        QCOMPARE(u.TrackBar1->value(), 9);
        QVERIFY(!w.form->playing);
        QCOMPARE(moves.count(), 9);
        QVERIFY(!u.SandDbut->isEnabled());
        QVERIFY(!u.StopSearchBut->isEnabled());
        QVERIFY(u.playbut->isEnabled());

        w.click(u.playbut); // on the last frame: shows it once more and ends
        QCOMPARE(w.form->currentframe, 9);
        // Search Back follows Search and Disguise: off while playing, and refused if reached.
        auto* back = w.form->findChild<QPushButton*>(QStringLiteral("SearchBackBut"));
        QVERIFY(!back->isEnabled());
        w.form->playing = true;
        w.form->searchBackClick();
        w.form->playing = false;
        QCOMPARE(w.form->statusBar()->currentMessage(), QStringLiteral("Please stop playing first."));
        QVERIFY(w.dialogs->messages.isEmpty());
        QVERIFY(!w.form->searchRunning() && !w.form->searching);
        w.click(u.StopBut);
        QVERIFY(u.SandDbut->isEnabled());
        QVERIFY(u.StopSearchBut->isEnabled());
        QVERIFY(back->isEnabled());
    }

    void stopPressedDuringPlaybackEndsItAfterThePass()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        auto& u = w.ui();
        int passes = 0;
        // The click lands while the loop lets events run.
        connect(u.TrackBar1, &QSlider::valueChanged, w.form.get(), [&](int v) {
            if (++passes == 3 && v == 3)
                QMetaObject::invokeMethod(u.StopBut, [&] { QTest::mouseClick(u.StopBut, Qt::LeftButton); },
                                          Qt::QueuedConnection);
        });
        w.click(u.playbut);
        QVERIFY(!w.form->playing);
        QCOMPARE(w.form->currentframe, 4);
        QCOMPARE(u.TrackBar1->value(), 4);
        QVERIFY(u.SandDbut->isEnabled());
    }

    void oneFrameClipShowsFrameZeroForEveryMove()
    {
        Window w;
        w.openThroughMenu(m_oneFrame);
        auto& u = w.ui();
        QCOMPARE(w.form->lastframe, 0);
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(u.playbut), static_cast<QAbstractButton*>(u.StepFBut),
                                   static_cast<QAbstractButton*>(u.stepbbut), static_cast<QAbstractButton*>(u.rewbut)}) {
            w.click(b);
            QCOMPARE(w.form->currentframe, 0);
        }
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    void trackBarIsIgnoredWhileSearching()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        w.form->searching = true;
        const QByteArray shown = pixels(w.ui().aviimage->picture());
        w.ui().TrackBar1->setValue(5);
        QCOMPARE(w.form->currentframe, 0);
        QCOMPARE(pixels(w.ui().aviimage->picture()), shown);
        w.click(w.ui().StopSearchBut);
        QVERIFY(!w.form->searching);
        QVERIFY(w.form->stopsearch);
        w.ui().TrackBar1->setValue(6);
        QCOMPARE(w.form->currentframe, 6);
    }

    void withoutAClipNavigationDoesNothingAndCommandsAskForOne()
    {
        Window w;
        auto& u = w.ui();
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(u.playbut), static_cast<QAbstractButton*>(u.StepFBut),
                                   static_cast<QAbstractButton*>(u.stepbbut), static_cast<QAbstractButton*>(u.rewbut)})
            w.click(b);
        u.TrackBar1->setValue(4);
        QCOMPARE(w.form->currentframe, 0);
        QVERIFY(w.dialogs->messages.isEmpty());
        QVERIFY(u.SandDbut->isEnabled());
        w.click(u.SandDbut);
        u.Write1->trigger();
        QCOMPARE(w.dialogs->messages.size(), 2);
    }

    void closeBlanksTheViewsAndKeepsTrackAndRange()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        auto& u = w.ui();
        w.click(u.StepFBut);
        w.form->target.FrameX[2] = 3.0;
        u.Close1->trigger();
        QVERIFY(!w.form->clipOpen());
        QVERIFY(u.aviimage->picture().isNull());
        QVERIFY(u.searchimage->picture().isNull());
        // The closed clip's strip and object list leave the screen with it.
        QCOMPARE(w.form->trackStrip()->frames(), 0);
        QVERIFY(!w.form->objectBar()->isVisible());
        QCOMPARE(u.TrackBar1->maximum(), 9);
        QCOMPARE(u.TrackBar1->value(), 1);
        QCOMPARE(w.form->lastframe, 9);
        QCOMPARE(w.form->target.FrameX[2], 3.0);
        QCOMPARE(w.form->avifilename, m_tenFrames);
        w.click(u.StepFBut);
        QCOMPARE(w.form->currentframe, 1);
        QVERIFY(w.dialogs->messages.isEmpty());
        // A close during playback ends the loop before it touches the released clip.
        w.openThroughMenu(m_tenFrames);
        connect(u.TrackBar1, &QSlider::valueChanged, w.form.get(), [&](int v) {
            if (v == 2)
                QMetaObject::invokeMethod(u.Close1, [&] { u.Close1->trigger(); }, Qt::QueuedConnection);
        });
        w.click(u.playbut);
        QVERIFY(!w.form->clipOpen());
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    void exitDuringPlaybackStopsAndReleasesTheClip()
    {
        Window w;
        w.openThroughMenu(m_tenFrames);
        auto& u = w.ui();
        connect(u.TrackBar1, &QSlider::valueChanged, w.form.get(), [&](int v) {
            if (v == 1)
                QMetaObject::invokeMethod(u.Exit1, [&] { u.Exit1->trigger(); }, Qt::QueuedConnection);
        });
        w.click(u.playbut);
        QVERIFY(!w.form->isVisible());
        QVERIFY(!w.form->clipOpen());
        QVERIFY(!w.form->playing);
        QVERIFY(w.form->currentframe <= 2);
        QVERIFY(w.dialogs->messages.isEmpty());
    }
};

QTEST_MAIN(MasterformTest)
#include "test_masterform.moc"
