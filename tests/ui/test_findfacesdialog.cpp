// Find Faces and Plates: its dialog, answered with real clicks and typed values, and the
// progress of a run with Cancel.
#include "findfacesdialog.h"
#include "findprogress.h"
#include "userdialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace nimbrel;

// QTest::addColumn and QFETCH carry FindSettings through Qt's metatype system, which needs this
// declaration before their first use. The macro specialises a Qt template, so it stands outside
// the program's namespaces and names the type in full.
Q_DECLARE_METATYPE(nimbrel::FindSettings)

namespace {

// "fpn": faces, profiles, number plates.
QString kinds(const FindSettings& s)
{
    // The letters come out in the fixed order f, p, n, so two settings with the same kinds give
    // equal strings: faces and plates are "fn", whichever was ticked first. The first operand is
    // made a QString so that + joins text instead of adding pointers.
    return QString(s.detect.faces ? "f" : "") + (s.detect.profiles ? "p" : "") + (s.detect.plates ? "n" : "");
}

// Reverse of kinds(): the letters may come in any order, and an empty string chooses nothing.
FindSettings settings(const QString& kindsChosen, int every, int minSize, double grow)
{
    FindSettings s;
    s.detect.faces = kindsChosen.contains(u'f');
    s.detect.profiles = kindsChosen.contains(u'p');
    s.detect.plates = kindsChosen.contains(u'n');
    s.every = every;
    s.detect.minSize = minSize;
    s.grow = grow;
    // Not shown in the dialog: they come back as they went in.
    s.Coeff = 55;
    s.surround = 7;
    s.threads = 3;
    return s;
}

// Looks a control up by object name and type, at any depth below the dialog. A miss ends the whole
// test program through qFatal, so callers use the pointer unchecked; renaming a control in the
// dialog means renaming it here too.
template <typename T> T* child(QWidget* dialog, const char* name)
{
    T* w = dialog->findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no control named %s", name);
    return w;
}

// A click on the box itself, where a user clicks.
void clickBox(QCheckBox* box)
{
    QStyleOptionButton option;
    // The style needs the box's own size and state to place the indicator. Without a position,
    // mouseClick would aim at the middle of the widget, which in a box stretched by its layout can
    // lie past the label, where a click does not toggle it.
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

void type(QSpinBox* spin, const QString& text)
{
    spin->setFocus();
    // Selecting first makes the keys replace the old number; otherwise "5" typed into a box
    // showing 10 would be added to its digits. No Return follows, so the typed text alone has to
    // count.
    spin->selectAll();
    QTest::keyClicks(spin, text);
}

// Finds nothing and ignores the picture, so a run with it depends only on the frames and the
// events. It has no state, which is why clone() can simply make a new one.
class StillPictures : public Detector {
public:
    std::vector<Detection> detect(const QImage&) override { return {}; }
    std::unique_ptr<Detector> clone() const override { return std::make_unique<StillPictures>(); }
};

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data fills the rows for the slot
// of the same name without the ending.
class FindFacesDialogTest : public QObject {
    Q_OBJECT
private slots:
    // The dialog shows what it starts on, and Find hands back what the user chose, with the
    // settings it does not show untouched.
    void findGivesWhatWasChosen_data()
    {
        // Column names and types must match the QFETCH lines of the test. "typed" needs three
        // entries in every row, since the test indexes 0 to 2.
        QTest::addColumn<FindSettings>("start");
        QTest::addColumn<QStringList>("clicked"); // the check boxes clicked, in order
        QTest::addColumn<QStringList>("typed");   // every, smallest size, grow; empty: untouched
        QTest::addColumn<FindSettings>("found");

        FindSettings usual;
        QTest::newRow("the usual settings, untouched") << usual << QStringList{} << QStringList{"", "", ""}
                                                       << [] {
                                                              // Spelled out instead of copied from `usual`, so a
                                                              // change to one of these defaults fails the row.
                                                              FindSettings s;
                                                              s.detect = {true, false, false, 60};
                                                              s.every = 2;
                                                              s.grow = 25;
                                                              return s;
                                                          }();
        // Starting from "f", the clicks turn faces off and the other two on, which gives "pn".
        // Between the first and second click nothing is chosen, so this row also takes Find
        // through its disabled state and back.
        QTest::newRow("profiles and plates in place of faces, values typed")
            << settings("f", 10, 60, 25) << QStringList{"faces", "profiles", "plates"} << QStringList{"5", "24", "0"}
            << settings("pn", 5, 24, 0);
        QTest::newRow("the largest values typed")
            << settings("fpn", 3, 60, 25) << QStringList{"profiles"} << QStringList{"1000", "16384", "200"}
            << settings("fn", 1000, 16384, 200);
        // A QSpinBox goes up to 99 until its range is set, so a value put in before the range
        // would be cut to 99. All three numbers here are above that and inside the dialog's
        // ranges.
        QTest::newRow("a start above a spin box's own range is shown whole")
            << settings("p", 500, 2000, 150) << QStringList{} << QStringList{"", "", ""} << settings("p", 500, 2000, 150);
        // Two values are raised to the bottom of their range, 0 to 1 and 2 to 8, and one is
        // lowered to the top, 500 to 200.
        QTest::newRow("a start out of range is held to the ranges")
            << settings("n", 0, 2, 500) << QStringList{} << QStringList{"", "", ""} << settings("n", 1, 8, 200);
        // The box holds whole numbers and shows 13 for 12.5, yet the settings must still give 12.5
        // because nobody edited it.
        QTest::newRow("a share of a percent is kept while the box is left alone")
            << settings("f", 10, 60, 12.5) << QStringList{} << QStringList{"", "", ""} << settings("f", 10, 60, 12.5);
    }
    void findGivesWhatWasChosen()
    {
        QFETCH(FindSettings, start);
        QFETCH(QStringList, clicked);
        QFETCH(QStringList, typed);
        QFETCH(FindSettings, found);

        FindFacesDialog dialog(start);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Find Faces and Plates"));
        auto* every = child<QSpinBox>(&dialog, "every");
        auto* minSize = child<QSpinBox>(&dialog, "minSize");
        auto* grow = child<QSpinBox>(&dialog, "grow");
        // What it starts on is shown, held to the ranges.
        QCOMPARE(child<QCheckBox>(&dialog, "faces")->isChecked(), start.detect.faces);
        QCOMPARE(child<QCheckBox>(&dialog, "profiles")->isChecked(), start.detect.profiles);
        QCOMPARE(child<QCheckBox>(&dialog, "plates")->isChecked(), start.detect.plates);
        QCOMPARE(every->value(), std::clamp(start.every, 1, 1000));
        QCOMPARE(minSize->value(), std::clamp(start.detect.minSize, 8, 16384));
        // Rounded before it is clamped, with halves going away from zero: 12.5 shows as 13, and
        // 500 as 200.
        QCOMPARE(grow->value(), std::clamp(int(std::lround(start.grow)), 0, 200));

        for (const QString& name : clicked) {
            auto* box = child<QCheckBox>(&dialog, qPrintable(name));
            const bool was = box->isChecked();
            clickBox(box);
            // Checked after each click, so a click that missed the indicator fails here and not as
            // a puzzling difference in the settings.
            QCOMPARE(box->isChecked(), !was);
        }
        // Same order as the entries of the "typed" column.
        const QList<QSpinBox*> spins{every, minSize, grow};
        for (int i = 0; i < 3; ++i)
            if (!typed[i].isEmpty())
                type(spins[i], typed[i]);
        // A row must end with at least one kind chosen, or Find is disabled and this click does
        // nothing.
        QTest::mouseClick(child<QPushButton>(&dialog, "find"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());

        const FindSettings got = dialog.settings();
        QCOMPARE(kinds(got), kinds(found));
        QCOMPARE(got.every, found.every);
        QCOMPARE(got.detect.minSize, found.detect.minSize);
        QCOMPARE(got.grow, found.grow);
        QCOMPARE(got.Coeff, found.Coeff);
        QCOMPARE(got.surround, found.surround);
        QCOMPARE(got.threads, found.threads);
    }

    // With nothing to look for, Find is off: neither its click nor Return ends the dialog.
    void findIsOffWithNothingChosen()
    {
        FindFacesDialog dialog(FindSettings{});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* find = child<QPushButton>(&dialog, "find");
        QVERIFY(find->isEnabled());
        clickBox(child<QCheckBox>(&dialog, "faces"));
        QVERIFY(!find->isEnabled());
        QTest::mouseClick(find, Qt::LeftButton);
        // Sent to the dialog itself, because QDialog turns Return into a click on its default
        // button, but only while that button is enabled.
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        clickBox(child<QCheckBox>(&dialog, "plates"));
        QVERIFY(find->isEnabled());
        QTest::mouseClick(find, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(kinds(dialog.settings()), QStringLiteral("n"));

        // A start with nothing chosen opens with Find off.
        FindFacesDialog none(settings("", 10, 60, 25));
        // No box has been toggled yet, so the button's state must already be right from
        // construction, not only after a change.
        none.show();
        QVERIFY(!child<QPushButton>(&none, "find")->isEnabled());
    }

    // Through the program's dialog seam: Cancel and Escape give nothing, Find the choice, and
    // the dialog keeps nothing for the next showing.
    void theSeamShowsTheDialog_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Find") << "find";
    }
    void theSeamShowsTheDialog()
    {
        QFETCH(QString, answer);
        UserDialogs dialogs;
        // The first showing ticks plates and types 4; the second must again open on 2 with faces
        // alone.
        for (int showing = 0; showing < 2; ++showing) {
            bool shown = false;
            // Queued before the call below, which blocks in the dialog's own event loop; the timer
            // fires inside that loop and gives the answer.
            QTimer::singleShot(0, this, [&] {
                // QPointer turns null if the answer deletes the dialog, so the check at the end
                // does not touch a freed widget.
                QPointer<QWidget> d = QApplication::activeModalWidget();
                if (!qobject_cast<FindFacesDialog*>(d))
                    return;
                auto* every = child<QSpinBox>(d, "every");
                shown = every->value() == 2 && child<QCheckBox>(d, "faces")->isChecked()
                        && !child<QCheckBox>(d, "plates")->isChecked();
                // Both changes are made before any answer, so Cancel and Escape have something to
                // discard.
                clickBox(child<QCheckBox>(d, "plates"));
                type(every, QStringLiteral("4"));
                if (answer == QLatin1String("escape"))
                    QTest::keyClick(d, Qt::Key_Escape);
                else
                    QTest::mouseClick(child<QPushButton>(d, qPrintable(answer)), Qt::LeftButton);
                if (d && d->isVisible()) // the answer did not end it: end it, and fail below
                    static_cast<QDialog*>(d.data())->done(-1);
            });
            const std::optional<FindSettings> got = dialogs.chooseFindSettings(nullptr, FindSettings{});
            QVERIFY2(shown, "the dialog was not shown on the usual settings");
            QCOMPARE(got.has_value(), answer == QLatin1String("find"));
            if (got) {
                QCOMPARE(kinds(*got), QStringLiteral("fn"));
                QCOMPARE(got->every, 4);
            }
        }
    }

    // The run's progress: the bar follows the frames, the window's events run during it, and
    // Cancel, Escape or the window going ends the run with nothing kept.
    void progressCancelEndsTheRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the window goes") << "window";
        QTest::newRow("nothing: the run ends") << "";
    }
    void progressCancelEndsTheRun()
    {
        QFETCH(QString, how);
        // Held by pointer so that the timer below can destroy the window in the middle of the run.
        auto window = std::make_unique<QWidget>();
        window->resize(320, 240);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        constexpr int frames = 300;
        int fetched = 0;
        int cancelledAt = -1;
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        const FrameSource source{frames, [&](int32_t, QImage& out) {
                                     ++fetched;
                                     out = picture;
                                     return true;
                                 }};
        FindProgressDialog progress(window.get(), QStringLiteral("/somewhere/street.mp4"));
        QProgressDialog* shown = progress.dialog();
        QCOMPARE(shown->labelText(), QStringLiteral("Finding faces in street.mp4..."));
        // Answered from the event loop, as a user would, half way through.
        QTimer watch;
        // An interval of 0 fires whenever events are processed, so it acts during the run only if
        // the run lets events through.
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (how.isEmpty() || cancelledAt >= 0 || fetched < frames / 2)
                return;
            // Set before the answer is given, so later timeouts return at once and the run is
            // answered only once. It also anchors the limit checked at the end: with `every` at 2,
            // an answer at 150 frames allows up to 154.
            cancelledAt = fetched;
            if (how == QLatin1String("button")) {
                QVERIFY(shown->isVisible());
                QTest::mouseClick(shown->findChild<QPushButton*>(), Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(shown, Qt::Key_Escape);
            } else {
                window.reset();
            }
        });
        watch.start();
        int lastValue = -1;
        const FindProgress callback = progress.callback();
        const FindResult result = findObjects(source, StillPictures(), FindSettings{}, [&](int64_t done, int64_t total) {
            const bool goOn = callback(done, total);
            // Asked anew each time instead of using `shown`, since the progress dialog can go
            // together with its window.
            if (progress.dialog())
                lastValue = progress.dialog()->value();
            return goOn;
        });
        watch.stop();
        // Cancelling is not an error: the text stays empty however the run ends.
        QVERIFY(result.error.isEmpty());
        if (how.isEmpty()) {
            QVERIFY(!result.cancelled);
            QCOMPARE(fetched, frames);
            QCOMPARE(lastValue, shown->maximum());
            QVERIFY(!progress.cancelled());
            return;
        }
        QVERIFY2(cancelledAt >= 0, "the events did not run during the run");
        QVERIFY(result.cancelled);
        QVERIFY(result.objects.empty());
        // The run stops on the frame the answer came in (the frames read ahead are the finder's).
        QVERIFY2(fetched <= cancelledAt + FindSettings{}.every + 2, qPrintable(QString::number(fetched)));
        QVERIFY(progress.cancelled());
        // Cancelling sticks: even a call reporting the last frame is told to stop, also when the
        // window is already gone.
        QVERIFY(!callback(frames, frames));
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc output is included after
// it because a Q_OBJECT class defined in a .cpp file has no header to generate it from.
QTEST_MAIN(FindFacesDialogTest)
#include "test_findfacesdialog.moc"
