#include "files.h"
#include "globals.h"
#include "movingobject.h"
#include "strictdialogs.h"
#include "testclips.h"
#include "testwindow.h"
#include "trackstrip.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <QTemporaryDir>

using namespace nimbrel;
using testfiles::readAll;

namespace {

// The real save dialog and its question about replacing a file; messages and the compression
// are answered as the fake dialogs answer them, and any other question fails the test with its text.
class RealSaveDialogs : public StrictDialogs {
public:
    RealSaveDialogs() { choice.encoder = QStringLiteral("mjpeg"); }
    QStringList questions;
    bool confirm(QWidget*, const QString& text) override
    {
        questions << text;
        return true;
    }

protected:
    QString runSaveDialog(QWidget* parent, const QString& title, const QString& filter, const QString& suffix,
                          const QString& offered) override
    {
        return UserDialogs::runSaveDialog(parent, title, filter, suffix, offered);
    }
};

template <typename T> T* shown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Runs `act` on the next save dialog that shows; `replace` answers the question whether to
// replace an existing file, if it is asked (recorded in `asked`).
// The watch ends when the returned timer goes.
std::unique_ptr<QTimer> whenTheDialogShows(std::function<void(QFileDialog*)> act, bool replace, bool& asked)
{
    asked = false;
    auto owned = std::make_unique<QTimer>();
    QTimer* poll = owned.get();
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [=, &asked] {
        if (auto* box = shown<QMessageBox>()) {
            asked = true;
            QAbstractButton* answer = box->button(replace ? QMessageBox::Yes : QMessageBox::No);
            // Declined, the file dialog stays for another name; the test then cancels it.
            if (!replace)
                if (auto* dialog = shown<QFileDialog>())
                    QTimer::singleShot(100, dialog, &QDialog::reject);
            QTest::mouseClick(answer, Qt::LeftButton);
            return;
        }
        if (auto* dialog = shown<QFileDialog>(); dialog && dialog->property("acted").isNull()) {
            dialog->setProperty("acted", true);
            // Out of this timer, which cannot fire again inside the question's own loop.
            QTimer::singleShot(0, dialog, [=] { act(dialog); });
            return;
        }
    });
    poll->start();
    return owned;
}

// The name the dialog offers: its folder and the text in its name field.
QString offeredName(QFileDialog* dialog)
{
    return dialog->directory().filePath(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text());
}

void choose(QFileDialog* dialog, const QString& path)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Set whole: typed, the name field's completion would pick a file it knows.
    edit->setText(path);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), Qt::LeftButton);
}

} // namespace

class ProjectTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip; // 8 frames
    QString m_one;  // 1 frame

    struct Window : TestWindow {
        void save(const QString& file)
        {
            dialogs->answers.push_back(file);
            ui().SaveWork1->trigger();
        }
        void reopen(const QString& file)
        {
            dialogs->answers.push_back(file);
            ui().OpenProject1->trigger();
        }
        // A track made by a run that carries the mask forward.
        void track(QRect mask)
        {
            trackmode = 0;
            click(ui().SpeedButton1);
            QTest::mousePress(ui().aviimage, Qt::LeftButton, {}, mask.topLeft());
            QTest::mouseMove(ui().aviimage, mask.bottomRight());
            QTest::mouseRelease(ui().aviimage, Qt::LeftButton, {}, mask.bottomRight() + QPoint(1, 1));
            click(ui().SandDbut);
            click(ui().StopSearchBut);
            trackmode = 1;
        }
    };

    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // The length of what every reader of the format knows, the head and its N records, once
    // it is checked that the program's own block follows them (-1 when it does not).
    static qsizetype classicPart(const QByteArray& bytes)
    {
        if (bytes.size() < 260)
            return bytes.size();
        int32_t n = 0;
        std::memcpy(&n, bytes.constData() + 256, 4);
        const qsizetype end = 260 + 32 * qsizetype(n);
        return bytes.mid(end, 4) == QByteArray("NMBX") ? end : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The file dialog as Qt draws it, whatever the desktop offers, so a test can press its buttons.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        m_clip = testclips::makeClip(QDir(m_dir.path()), "eight.avi", 8);
        m_one = testclips::makeClip(QDir(m_dir.path()), "one.avi", 1);
        QVERIFY(!m_clip.isEmpty() && !m_one.isEmpty());
    }

    // The changes of shot a run saw are kept with the project: reopened, the strip marks them
    // and the frames carried across them are weak again.
    void aProjectKeepsTheClipsShotChanges()
    {
        const QString clip = testclips::makeClipFromImages(QDir(m_dir.path()), "cut.avi",
                                                           testclips::movingAcrossAShotChange(30, 20));
        QVERIFY(!clip.isEmpty());
        const QString project = file("cut.nmd");
        {
            Window w;
            w.form->openavi(clip);
            steadytrack = false;
            // A classic search run, which goes on across the change.
            w.click(w.ui().SpeedButton1);
            QTest::mousePress(w.ui().aviimage, Qt::LeftButton, {}, QPoint(40, 30));
            QTest::mouseMove(w.ui().aviimage, QPoint(63, 53));
            QTest::mouseRelease(w.ui().aviimage, Qt::LeftButton, {}, QPoint(64, 54));
            w.click(w.ui().SandDbut);
            w.click(w.ui().StopSearchBut);
            QVERIFY(w.form->trackStrip()->describe(20).startsWith(QStringLiteral("Frame 20: carried across a shot change")));
            w.save(project);
        }
        Window again;
        again.reopen(project);
        QVERIFY(again.dialogs->messages.isEmpty());
        QVERIFY2(again.form->trackStrip()->describe(20).startsWith(QStringLiteral("Frame 20: carried across a shot change")),
                 qPrintable(again.form->trackStrip()->describe(20)));
        QVERIFY(again.form->trackStrip()->describe(20).endsWith(QStringLiteral("a new shot begins")));
        // Another clip opened forgets them.
        again.form->openavi(m_clip);
        QVERIFY(!again.form->trackStrip()->describe(5).contains(QStringLiteral("shot")));
    }

    void savedTrackComesBackInANewWindow()
    {
        const QString project = file("tracked.nmd");
        {
            Window w;
            w.form->openavi(m_clip);
            w.track({30, 20, 24, 16});
            w.form->target.FrameX[3] = 11.5; // as a hand-edited file could hold
            w.save(project);
            QCOMPARE(w.dialogs->titlesAsked, QStringList{QStringLiteral("Save work as ....")});
            QVERIFY(w.dialogs->messages.isEmpty());
        }
        QCOMPARE(classicPart(readAll(project)), 260 + 32 * 7);

        Window again;
        again.reopen(project);
        QCOMPARE(again.dialogs->titlesAsked, QStringList{QStringLiteral("Open Project ....")});
        QVERIFY(again.dialogs->messages.isEmpty());
        QCOMPARE(again.form->avifilename, m_clip);
        const MyTargetImage& t = again.form->target;
        for (int f = 0; f < 7; ++f) {
            QCOMPARE(t.FrameX[f], f == 3 ? 11.5 : 30.0);
            QCOMPARE(t.FrameY[f], 20.0);
            QCOMPARE(t.FrameW[f], 24.0);
            QCOMPARE(t.FrameH[f], 16.0);
        }
        QCOMPARE(t.FrameX[7], kNoMask);
        // Frame 0 opens with its disguise: a masked frame never shows the object.
        QCOMPARE(again.form->currentframe, 0);
        QCOMPARE(again.ui().aviimage->picture().pixel(40, 28), qRgb(0, 0, 0));
        std::unique_ptr<VideoClip> source;
        QImage clean;
        QVERIFY(VideoClip::open(m_clip, source).stage == VideoClip::OpenStage::Ok && source->fetch(0, clean) == 0);
        QVERIFY(clean.pixel(40, 28) != qRgb(0, 0, 0));
        // A search can go on from there: the target view holds frame 0's mask as the clip has it.
        QCOMPARE(again.ui().searchimage->picture(), clean.copy(30, 20, 24, 16));
    }

    // Every shown object is painted on the frame a project opens on, the chosen one or not; a
    // clip in a container other than AVI keeps the mask of its last frame too.
    void reopenedProjectPaintsEveryObjectAndKeepsTheLastFrame()
    {
        const QString mkv = testclips::makeClip(QDir(m_dir.path()), "eight.mkv", 8, 160, 120, false, QStringLiteral("ffv1"));
        QVERIFY(!mkv.isEmpty());
        const QString project = file("two.nmd");
        {
            Window w;
            w.form->openavi(mkv);
            w.track({30, 20, 24, 16});
            QCOMPARE(w.form->target.FrameX[7], 30.0); // the run reached the last frame
            w.form->addObject();
            w.go(0);
            w.track({100, 60, 20, 20});
            w.save(project);
            QVERIFY(w.dialogs->messages.isEmpty());
        }
        Window again;
        again.reopen(project);
        QVERIFY(again.dialogs->messages.isEmpty());
        QCOMPARE(int(again.form->objects().size()), 2);
        QCOMPARE(again.form->target.FrameX[7], 30.0);
        QCOMPARE(again.form->objects()[1].track.FrameX[7], 100.0);
        const QImage shown = again.ui().aviimage->picture();
        QCOMPARE(shown.pixel(40, 28), qRgb(0, 0, 0));
        QCOMPARE(shown.pixel(110, 70), qRgb(0, 0, 0));
    }

    // Saving a project once replaced the video just exported, unasked, and the other way round.
    void saveDialogsOfferTheirOwnExtensionAndAskBeforeReplacing()
    {
        Window w;
        auto real = std::make_unique<RealSaveDialogs>();
        RealSaveDialogs* dialogs = real.get();
        w.form->setDialogs(std::move(real));
        QVERIFY(w.form->openavi(m_clip));
        const QString video = file("written.avi");
        const QString project = file("eight.nmd"); // named after the clip, not the video written
        bool asked = false;

        auto watch = whenTheDialogShows([&](QFileDialog* d) { choose(d, video); }, true, asked);
        w.ui().Write1->trigger();
        QCOMPARE(dialogs->messages, QStringList{QStringLiteral("Done")});
        QVERIFY(!asked);
        const QByteArray exported = readAll(video);
        QVERIFY(exported.size() > 1000);

        // Save as Project offers the clip's name as a project; choosing the video asks, and No keeps it.
        QString offered;
        watch = whenTheDialogShows([&](QFileDialog* d) {
            offered = offeredName(d);
            choose(d, video);
        }, false, asked);
        w.ui().SaveWork1->trigger();
        QCOMPARE(offered, project);
        QVERIFY(asked);
        QCOMPARE(readAll(video), exported);

        watch = whenTheDialogShows([&](QFileDialog* d) { choose(d, offeredName(d)); }, false, asked);
        w.ui().SaveWork1->trigger();
        QVERIFY(!asked);
        const QByteArray saved = readAll(project);
        QVERIFY(!saved.isEmpty());

        // Write AVI offers the clip's name again, as a video; choosing the project asks, and No keeps it.
        watch = whenTheDialogShows([&](QFileDialog* d) {
            offered = offeredName(d);
            choose(d, project);
        }, false, asked);
        w.ui().Write1->trigger();
        QCOMPARE(offered, file("eight-disguised.avi"));
        QVERIFY(asked);
        QCOMPARE(readAll(project), saved);
        QCOMPARE(readAll(video), exported);
    }

    void emptyProjects()
    {
        Window none;
        none.save(file("none.nmd"));
        QByteArray bytes = readAll(file("none.nmd"));
        QCOMPARE(classicPart(bytes), 260);
        QCOMPARE(bytes.at(0), '\0');

        Window one;
        one.form->openavi(m_one);
        one.save(file("one.nmd"));
        bytes = readAll(file("one.nmd"));
        QCOMPARE(classicPart(bytes), 260);
        QCOMPARE(uchar(bytes.at(0)), uchar(m_one.toUtf8().size()));
    }

    void closedClipIsStillSaved()
    {
        Window w;
        w.form->openavi(m_clip);
        w.track({10, 10, 8, 8});
        w.ui().Close1->trigger();
        w.save(file("closed.nmd"));
        const QByteArray bytes = readAll(file("closed.nmd"));
        QCOMPARE(classicPart(bytes), 260 + 32 * 7);
        QCOMPARE(bytes.mid(1, uchar(bytes.at(0))), m_clip.toUtf8());
    }

    void longPathsAreKeptToTheLimitAndCutBeyond()
    {
        // A folder chain that brings the clip's full path to exactly 255 bytes, and one beyond.
        const auto clipAt = [&](int length) {
            QString dir = m_dir.path();
            const QString name = QStringLiteral("/c.avi");
            while (dir.size() + name.size() < length) {
                const int room = length - int(dir.size() + name.size()) - 1;
                dir += u'/' + QString(std::min(room, 100), u'd');
                if (room < 1)
                    break;
            }
            QDir().mkpath(dir);
            const QString path = dir + name;
            QFile::remove(path);
            return QFile::copy(m_clip, path) ? path : QString();
        };
        const QString exact = clipAt(255);
        QCOMPARE(exact.toUtf8().size(), 255);
        Window w;
        QVERIFY(w.form->openavi(exact));
        w.save(file("exact.nmd"));
        QVERIFY(w.dialogs->messages.isEmpty());
        Window back;
        back.reopen(file("exact.nmd"));
        QCOMPARE(back.form->avifilename, exact);

        const QString longer = clipAt(290);
        QVERIFY(longer.size() > 255);
        QVERIFY(w.form->openavi(longer));
        w.save(file("longer.nmd"));
        QCOMPARE(w.dialogs->messages.size(), 1);
        QVERIFY(w.dialogs->messages.first().contains(QStringLiteral("will not re-open its clip")));
        QCOMPARE(readAll(file("longer.nmd")).mid(1, 255), longer.toUtf8().left(255));
        // The cut path names no clip: the load stops there and the clip before stays.
        back.reopen(file("longer.nmd"));
        QCOMPARE(back.dialogs->messages,
                 QStringList{QStringLiteral("open error\r\n%1 does not exist.").arg(QString::fromUtf8(longer.toUtf8().left(255)))});
        QCOMPARE(back.form->avifilename, exact);
    }

    void readOnlyProjectReopens()
    {
        Window w;
        w.form->openavi(m_clip);
        w.track({10, 12, 8, 8});
        w.save(file("ro.nmd"));
        QVERIFY(QFile::setPermissions(file("ro.nmd"), QFile::ReadOwner | QFile::ReadGroup));
        Window back;
        back.reopen(file("ro.nmd"));
        QVERIFY(back.dialogs->messages.isEmpty());
        QCOMPARE(back.form->target.FrameY[5], 12.0);
        // Saving again replaces it, without asking, where the folder allows it.
        QVERIFY(QFile::setPermissions(file("ro.nmd"), QFile::ReadOwner | QFile::WriteOwner));
        back.form->target.FrameY[5] = 40.0;
        back.save(file("ro.nmd"));
        QCOMPARE(back.dialogs->messages, QStringList());
        Window third;
        third.reopen(file("ro.nmd"));
        QCOMPARE(third.form->target.FrameY[5], 40.0);
    }

    void badProjectsLeaveTheWindowAsItWas_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // A head naming CLIP and no frames. The clips named are ones no demuxer can take
        // whatever the temporary folder is called: a file probed with random bytes in its
        // name can pass for a stream and fail later, with another message.
        const auto naming = [](const QString &clip) {
            QByteArray head(260, '\0');
            const QByteArray path = QFile::encodeName(clip);
            head[0] = char(path.size());
            head.replace(1, path.size(), path);
            return head;
        };
        QFile empty(file("empty.avi"));
        if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate))
            QFAIL("cannot write the empty clip");
        empty.close();
        QTest::newRow("shorter than its head") << QByteArray(100, 'x')
                                               << QStringLiteral("This is not a project file: it is shorter than a project's 260-byte head.");
        // The project's clip was not chosen now: the message itself says what is wrong with it.
        QTest::newRow("clip that is an empty file") << naming(file("empty.avi")) << QStringLiteral("open error\r\nempty.avi is empty.");
        QTest::newRow("clip that is not there")
            << naming(file("gone.avi")) << QStringLiteral("open error\r\n%1 does not exist.").arg(file("gone.avi"));
        // A clip opened as a project: its first byte gives a name of no length.
        QByteArray mp4(4096, '\0');
        mp4.replace(4, 8, "ftypisom");
        QTest::newRow("a clip, not a project") << mp4 << QStringLiteral("This is not a project file: it names no clip.");
    }

    void badProjectsLeaveTheWindowAsItWas()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        Window w;
        w.form->openavi(m_clip);
        w.track({10, 12, 8, 8});
        const framearray before = w.form->target.FrameX;
        QFile f(file("project.nmd"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        w.reopen(file("project.nmd"));
        QCOMPARE(w.dialogs->messages, QStringList{message});
        QCOMPARE(w.form->avifilename, m_clip);
        QCOMPARE(w.form->target.FrameX, before);

        w.dialogs->messages.clear();
        w.reopen(file("missing.nmd"));
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("File not found")});
        QCOMPARE(w.form->target.FrameX, before);
    }
};

QTEST_MAIN(ProjectTest)
#include "test_project.moc"
