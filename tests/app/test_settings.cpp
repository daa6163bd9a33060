#include "files.h"
#include "testwindow.h"
#include "storedsettings.h"
#include "globals.h"
#include "masterform.h"
#include "settingsform.h"
#include "fittexts.h"
#include "testhive.h"
#include "ui_masterform.h"
#include "ui_settingsform.h"

#include <QFile>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace nimbrel;
using testfiles::readAll;

namespace {

const QString kCannotRead = QStringLiteral("Cannot read key SOFTWARE\\Tarsewell\\Nimbrel\\");
// A failed write gives this single message for a whole close, naming Coeff, and not one for each
// value.
const QString kCannotWrite = QStringLiteral("Unable to write to registry.\rFailed to set data for 'Coeff'");

// Tests compare whole files with this text, so the order of the values, the lower-case hex and the
// eight digits must match what the program writes.
QByteArray hiveWith(int coeff, int surr, int pix, int bl)
{
    return QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n"
                          "\"Coeff\"=dword:%1\n\"surround\"=dword:%2\n\"pixsize\"=dword:%3\n\"blur\"=dword:%4\n")
        .arg(uint32_t(coeff), 8, 16, QLatin1Char('0'))
        .arg(uint32_t(surr), 8, 16, QLatin1Char('0'))
        .arg(uint32_t(pix), 8, 16, QLatin1Char('0'))
        .arg(uint32_t(bl), 8, 16, QLatin1Char('0'))
        .toLatin1();
}

struct Settings {
    // The order is Coeff, surround, pixsize, blur. The tests fill these by position, so changing
    // it would silently swap the expected values.
    int32_t c, s, p, b;
    bool operator==(const Settings&) const = default;
};
// A snapshot of the globals, so one comparison covers the four values and a failure shows them
// together.
Settings current()
{
    return {Coeff, surround, pixsize, blur};
}

} // namespace

namespace QTest {
// QCOMPARE calls this to print the values of a failed comparison. Qt Test frees the result with
// delete[], which is why it has to be a qstrdup copy and not a pointer into the temporary byte
// array.
template <> char* toString(const Settings& v)
{
    return qstrdup(QStringLiteral("{%1, %2, %3, %4}").arg(v.c).arg(v.s).arg(v.p).arg(v.b).toLatin1().constData());
}
} // namespace QTest

class SettingsTest : public QObject {
    Q_OBJECT

    struct Window : TestWindow {
        explicit Window(const QString& hive, const QString& userHive = QString()) : TestWindow(hive, userHive) {}
        Tsettingsform& dialog() { return *form->settingsform(); }
        // Hides the ui() of TestWindow: on this Window it gives the dialog's controls, and
        // mainUi() those of the main window.
        Ui::Tsettingsform& ui() { return form->settingsform()->ui(); }
        Ui::Tmasterform& mainUi() { return form->ui(); }

        // Tools > Settings; `inside` runs while the dialog is up and closes it. A dialog left
        // open is a failure, closed here with Cancel so the test goes on.
        bool settings(const std::function<void()>& inside)
        {
            bool shown = false;
            // Queued before the trigger, because trigger() returns only after the dialog has
            // closed. The timer fires in the dialog's own event loop, which is also why the
            // captured locals are still alive.
            QTimer::singleShot(0, form.get(), [&] {
                shown = dialog().isVisible();
                inside();
                // A failed check inside the callback just returns from it and leaves the dialog
                // up. Without this the trigger would never return and the test would hang.
                if (dialog().isVisible()) {
                    shown = false;
                    dialog().reject();
                }
            });
            mainUi().Setttings1->trigger();
            return shown;
        }
    };

private slots:
    // At this desktop's font the labels once showed "Blur Amoun" and "Pixellation Siz".
    void everyTextOfTheSettingsDialogFits()
    {
        Tsettingsform form;
        form.show();
        // Hidden widgets are not measured, so the form has to be on screen before the texts are
        // looked at.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // 60 pixels taller than it first was, for the choice of tracking at its foot.
        QCOMPARE(form.size(), QSize(473, 401));
        int checked = 0;
        const QStringList tooWide = textsTooWide(&form, checked);
        QVERIFY2(tooWide.isEmpty(), qPrintable(tooWide.join(u'\n')));
        // Guards against an empty pass: if the search found no widgets, the list of wide texts
        // would be empty too.
        QVERIFY(checked >= 10);
    }

    void everyTextOfTheMainWindowFits()
    {
        TestWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        // The gauge and the label are shown by hand, since the measurement skips what is hidden,
        // and the label gets a text to be measured.
        w.ui().Gauge1->show();
        w.ui().feedbacklab->setText(QStringLiteral("Preparing Images"));
        w.ui().feedbacklab->show();
        int checked = 0;
        const QStringList tooWide = textsTooWide(w.form.get(), checked);
        QVERIFY2(tooWide.isEmpty(), qPrintable(tooWide.join(u'\n')));
        QVERIFY(checked >= 5); // four effects and the export's label
    }

private:
    // Every visible label, radio button and check box under `root` whose text is wider than its
    // room; `checked` counts them all.
    static QStringList textsTooWide(QWidget* root, int& checked)
    {
        QStringList tooWide;
        checked = 0;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // A negative room marks a widget that is not to be measured. Hidden ones are passed
            // over as well and do not count in `checked`.
            const int room = textRoom(w);
            if (room < 0 || !w->isVisible())
                continue;
            ++checked;
            const QString text = widgetText(w);
            const int needs = w->fontMetrics().horizontalAdvance(text);
            // Measured with the widget's own font. A text exactly as wide as its room fits: 60 in
            // 60 passes, 61 in 60 is reported.
            if (needs > room)
                tooWide << QStringLiteral("'%1' needs %2 pixels and has %3").arg(text).arg(needs).arg(room);
        }
        return tooWide;
    }

private slots:

    // Qt Test runs this before each test and each data row; some tests also call it to imitate a
    // fresh start. steadytrack, followsize and playfast are not reset here, so a test that depends
    // on them has to set them itself.
    void init()
    {
        Coeff = surround = pixsize = blur = 0;
        trackmode = 0;
    }

    void dialogHasItsLayout()
    {
        Window w(testhive::standardHive());
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(current(), (Settings{70, 12, 4, 4}));
        // init() left this at 0, so the 1 comes from creating the window.
        QCOMPARE(trackmode, uint8_t(1));
        Tsettingsform& d = w.dialog();
        Ui::Tsettingsform& u = w.ui();
        QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(d.size(), QSize(473, 401));
        QCOMPARE(u.GroupBox1->title(), QStringLiteral("Search Accuracy"));
        QCOMPARE(u.GroupBox2->title(), QStringLiteral("Object Speed"));
        QCOMPARE(u.GroupBox3->title(), QStringLiteral("Disguise Settings"));
        QCOMPARE(u.GroupBox4->title(), QStringLiteral("Track Mode"));
        QCOMPARE(u.TrackBar1->geometry(), QRect(120, 12, 37, 149));
        QCOMPARE(u.TrackBar2->geometry(), QRect(144, 8, 41, 149));
        QCOMPARE(u.SpinEdit2->geometry(), QRect(96, 56, 41, 22));
        QCOMPARE(u.BitBtn1->geometry(), QRect(384, 280, 75, 25));
        QCOMPARE(u.BitBtn3->text(), QStringLiteral("&Reset"));
        QCOMPARE(u.CheckBox1->text(), QStringLiteral("Not Tracking"));
        QVERIFY(u.BitBtn1->isDefault());
        // The speed bar starts at 1 and not at 0, so a stored 0 cannot be shown by it. The page
        // step of 5 is what the keyboard test counts on.
        QCOMPARE((QList<int>{u.TrackBar1->minimum(), u.TrackBar1->maximum(), u.TrackBar2->minimum(),
                             u.TrackBar2->maximum(), u.TrackBar1->pageStep()}),
                 (QList<int>{0, 100, 1, 100, 5}));
        // The lowest value stands at the top of each bar.
        QVERIFY(u.TrackBar1->invertedAppearance() && u.TrackBar2->invertedAppearance());
        QCOMPARE(u.Label6->text() + u.Label1->text() + u.Label7->text() + u.Label2->text(),
                 QStringLiteral("Loose0%Exact100%"));
    }

    // A missing key is reported once, at the start, and the values stay at 0. Closing the dialog
    // with OK must not create the key.
    void firstStartWithoutTheKey()
    {
        const QString hive = testhive::makeHive("; nothing here yet\n");
        Window w(hive);
        QCOMPARE(w.dialogs->messages, QStringList{kCannotRead});
        QCOMPARE(current(), (Settings{0, 0, 0, 0}));
        QVERIFY(w.settings([&] {
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("0"));
            QCOMPARE(w.ui().StaticText2->text(), QStringLiteral("0"));
            // The text shows the value as loaded, 0, while the bar can go no lower than its
            // minimum of 1.
            QCOMPARE(w.ui().TrackBar2->value(), 1);
            QCOMPARE(w.ui().SpinEdit1->text(), QStringLiteral("0"));
            QCOMPARE(w.ui().SpinEdit2->text(), QStringLiteral("0"));
            w.click(w.ui().BitBtn1);
        }));
        // OK takes the speed from the bar, so surround turns from 0 into 1 although the user moved
        // nothing.
        QCOMPARE(current(), (Settings{0, 1, 0, 0}));
        // Without the key nothing is written and nothing is said.
        QCOMPARE(w.dialogs->messages.size(), 1);
        QCOMPARE(readAll(hive), QByteArray("; nothing here yet\n"));
    }

    void failedReadsLoadTheValuesBeforeThem_data()
    {
        QTest::addColumn<QByteArray>("hive");
        QTest::addColumn<QString>("message");
        QTest::addColumn<Settings>("loaded");
        const QByteArray head = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n";
        QTest::newRow("pixsize as text")
            << head + "\"Coeff\"=dword:00000046\n\"surround\"=dword:0000000c\n\"pixsize\"=\"4\"\n\"blur\"=dword:00000004\n"
            << QStringLiteral("Unable to read to registry.\rInvalid data type for 'pixsize'") << Settings{70, 12, 0, 0};
        QTest::newRow("surround missing")
            << head + "\"Coeff\"=dword:00000046\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n"
            << QStringLiteral("Unable to read to registry.\rFailed to get data for 'surround'") << Settings{70, 0, 0, 0};
        // An accuracy and a radius the dialog would not take are brought into its ranges and
        // named; the disguise's values are taken as they are.
        QTest::newRow("accuracy and radius out of range")
            << hiveWith(-5, 1000, -1, 0)
            << QStringLiteral("The settings store's 'Coeff' (Search Accuracy) is -5, outside 0 to 100 %: 0 % is used.\r"
                              "The settings store's 'surround' (Object Speed) is 1000, outside 1 to 100 pixels: 100 pixels is used.")
            << Settings{0, 100, -1, 0};
        QTest::newRow("binary file") << QByteArray("\0\1\2\3", 4) << kCannotRead << Settings{0, 0, 0, 0};
    }

    void failedReadsLoadTheValuesBeforeThem()
    {
        QFETCH(QByteArray, hive);
        QFETCH(QString, message);
        QFETCH(Settings, loaded);
        Window w(testhive::makeHive(hive));
        QCOMPARE(w.dialogs->messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(current(), loaded);
        // Tracking is on after the start whether or not the settings could be read.
        QCOMPARE(trackmode, uint8_t(1));
    }

    // The window reads the store as the batch tool does: "steady" alone chooses steady tracking.
    void steadyAloneTracksSteady()
    {
        // Both flags start as false, so a true steadytrack has to come from the store and
        // followsize must have been left alone.
        steadytrack = followsize = false;
        Window w(testhive::makeHive(testhive::kStandardHive + "\"steady\"=dword:00000001\n"));
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(steadytrack, true);
        QCOMPARE(followsize, false);
        // The batch reader gets a fresh hive with the same text and no user hive, so both ways of
        // reading work from equal input.
        const StoredSettings batch = readStoredSettings(testhive::makeHive(testhive::kStandardHive + "\"steady\"=dword:00000001\n"), QString());
        QCOMPARE(batch.steady, steadytrack);
        QCOMPARE(batch.followSize, followsize);
        // Put back by hand because init() does not reset it and the next test would inherit it.
        steadytrack = false;
    }

    void readOnlyHiveLoadsAndEveryCloseReportsTheFailedWrite()
    {
        const QString hive = testhive::standardHive();
        QVERIFY(QFile::setPermissions(hive, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        Window w(hive);
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(current(), (Settings{70, 12, 4, 4}));
        // Cancel writes to the store as well, so it reports the failure just as OK does.
        QVERIFY(w.settings([&] { w.click(w.ui().BitBtn2); }));
        QCOMPARE(w.dialogs->messages, QStringList{kCannotWrite});
        QVERIFY(w.settings([&] {
            w.ui().SpinEdit1->setValue(9);
            QTest::keyClick(&w.dialog(), Qt::Key_Return); // Enter presses OK
        }));
        // The new value is in use although it could not be saved; the file still has the old one.
        QCOMPARE(blur, 9);
        QCOMPARE(w.dialogs->messages, (QStringList{kCannotWrite, kCannotWrite}));
        QCOMPARE(readAll(hive), testhive::kStandardHive);
    }

    // A user who may not write the machine's settings keeps their own: saved to the user's hive,
    // read back before the machine's, value by value; the machine's hive is left as it was.
    void aReadOnlyMachineHiveWithAUserHiveSavesTheUsersSettings()
    {
        const QString machine = testhive::standardHive();
        QVERIFY(QFile::setPermissions(machine, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QTemporaryDir home;
        const QString user = home.filePath(QStringLiteral("config/nimbrel/user.reg")); // folder not made yet
        {
            // The first window lives in its own block, so it is gone before the second one reads
            // the files.
            Window w(machine, user);
            QVERIFY(w.dialogs->messages.isEmpty());
            QCOMPARE(current(), (Settings{70, 12, 4, 4}));
            QVERIFY(w.settings([&] {
                w.ui().SpinEdit1->setValue(9);
                w.click(w.ui().BitBtn1);
            }));
            QVERIFY(w.dialogs->messages.isEmpty());
        }
        QCOMPARE(readAll(machine), testhive::kStandardHive);
        // Saving made the missing folders as well as the file.
        QVERIFY(QFile::exists(user));
        // Cleared so that the values below can come only from the two hives and not from the first
        // window.
        Coeff = surround = pixsize = blur = 0;
        Window again(machine, user);
        QVERIFY(again.dialogs->messages.isEmpty());
        QCOMPARE(current(), (Settings{70, 12, 4, 9}));
        // Without the user's hive, the machine's values stand.
        Window machineOnly(machine);
        // The last window to load sets the globals: blur goes from the user's 9 back to the
        // machine's 4.
        QCOMPARE(current(), (Settings{70, 12, 4, 4}));
    }

    // A store made before the setting plays at the clip's speed and is left as it was; once
    // chosen, the setting is stored beside the others and read back.
    void playAsFastAsPossibleIsStoredOnceChosen()
    {
        const QString hive = testhive::standardHive();
        Window w(hive);
        // Loads again on the open window; a store without the value must give false and no
        // message.
        w.form->loadsettings();
        QCOMPARE(playfast, false);
        QVERIFY(w.dialogs->messages.isEmpty());
        QVERIFY(w.settings([&] {
            QVERIFY(!w.ui().CheckBox2->isChecked());
            w.click(w.ui().BitBtn1);
        }));
        // OK with the box left alone must not add the value: the file stays the same byte for
        // byte.
        QCOMPARE(readAll(hive), testhive::kStandardHive);
        QVERIFY(w.settings([&] {
            w.click(w.ui().CheckBox2);
            // The box acts at the click; OK is needed for storing it.
            QCOMPARE(playfast, true);
            w.click(w.ui().BitBtn1);
        }));
        QVERIFY(readAll(hive).contains("\"playfast\"=dword:00000001"));
        // Set against the stored value, so the true below shows that loading really read it.
        playfast = false;
        w.form->loadsettings();
        QCOMPARE(playfast, true);
        QVERIFY(w.settings([&] {
            QVERIFY(w.ui().CheckBox2->isChecked());
            w.click(w.ui().CheckBox2);
            w.click(w.ui().BitBtn1);
        }));
        // Once the value is in the store, switching it off writes a 0 and does not remove the
        // line.
        QVERIFY(readAll(hive).contains("\"playfast\"=dword:00000000"));
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    // Reset changes the globals at once, so Cancel has nothing left to undo, and closing then
    // stores the reset values, pixel size and blur included.
    void resetThenCancelKeepsAndStoresTheResetValues()
    {
        const QString hive = testhive::makeHive(hiveWith(10, 20, 30, 40));
        Window w(hive);
        QCOMPARE(current(), (Settings{10, 20, 30, 40}));
        QVERIFY(w.settings([&] {
            w.click(w.ui().BitBtn3);
            QCOMPARE(current(), (Settings{70, 12, 4, 4})); // at once, not on OK
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("70 %"));
            w.click(w.ui().BitBtn2);
        }));
        QCOMPARE(current(), (Settings{70, 12, 4, 4}));
        QVERIFY(w.dialogs->messages.isEmpty());

        // A new start of the program reads back what the dialog wrote.
        init();
        // The globals were cleared just before, so the values compared below must have come from
        // the file.
        Window again(hive);
        QCOMPARE(current(), (Settings{70, 12, 4, 4}));
        QCOMPARE(readAll(hive), hiveWith(70, 12, 4, 4));
    }

    // The pixel size and blur in use are the chosen object's disguise (a project or an object
    // sets them): Cancel leaves the store's own, and only OK stores what the dialog shows.
    void anObjectsDisguiseIsStoredOnlyThroughOk()
    {
        const QString hive = testhive::makeHive(hiveWith(10, 20, 30, 40));
        Window w(hive);
        // Set directly, without the dialog, so the values in use differ from the stored 30 and 40.
        pixsize = 9; // as choosing an object with its own disguise leaves them
        blur = 2;
        QVERIFY(w.settings([&] { w.click(w.ui().BitBtn2); }));
        // Cancel keeps 9 and 2 in use but writes back the store's own 30 and 40. This differs from
        // Reset followed by Cancel, where the new values do reach the store.
        QCOMPARE(current(), (Settings{10, 20, 9, 2}));
        QCOMPARE(readAll(hive), hiveWith(10, 20, 30, 40));
        QVERIFY(w.settings([&] { w.click(w.ui().BitBtn1); }));
        QCOMPARE(readAll(hive), hiveWith(10, 20, 9, 2));
        // After OK the store's own values are 9 and 2, so a later change to 5 followed by Cancel
        // must leave the 9 in the file.
        pixsize = 5;
        QVERIFY(w.settings([&] { w.click(w.ui().BitBtn2); }));
        QCOMPARE(readAll(hive), hiveWith(10, 20, 9, 2));
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    // A field without a number in it counts as 0, both when it is empty and when it holds a lone
    // minus sign.
    void emptiedSpinEditStoresZero()
    {
        const QString hive = testhive::standardHive();
        Window w(hive);
        QVERIFY(w.settings([&] {
            SpinEdit* spin = w.ui().SpinEdit2;
            spin->setFocus();
            // The text is removed by keys because setValue() would always leave a number in the
            // field.
            QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(spin, Qt::Key_Backspace);
            QCOMPARE(spin->text(), QString());
            w.ui().SpinEdit1->setFocus();
            QTest::keyClick(w.ui().SpinEdit1, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(w.ui().SpinEdit1, QStringLiteral("-")); // not a number either
            QCOMPARE(w.ui().SpinEdit1->text(), QStringLiteral("-"));
            w.click(w.ui().BitBtn1);
        }));
        QCOMPARE(current(), (Settings{70, 12, 0, 0}));
        init();
        // A second window on the same hive shows that the zeros were stored and not just held in
        // memory.
        Window again(hive);
        QCOMPARE(current(), (Settings{70, 12, 0, 0}));
    }

    // Under Pixellate, cells of 1 pixel or less, and under Blur a blur of 0 or less, would leave the
    // object as it is: OK says so, keeps the dialog open with the value refused in focus, and
    // stores nothing. A value the effect in hand does not use is taken as it is.
    void okRefusesADisguiseThatChangesNothing()
    {
        const QString hive = testhive::standardHive();
        Window w(hive);
        const QString cells = QStringLiteral("Pixellation Size must be 2 or more for the Pixellate disguise: cells of 1 "
                                             "pixel leave the object as it is.");
        const QString blurred = QStringLiteral("Blur Amount must be 1 or more for the Blur disguise: a blur of 0 leaves "
                                               "the object as it is.");
        w.click(w.mainUi().radioPixellate);
        QVERIFY(w.settings([&] {
            w.ui().SpinEdit2->setValue(1);
            w.ui().SpinEdit1->setValue(0); // not used by a pixellation
            w.click(w.ui().BitBtn1);
            QVERIFY(w.dialog().isVisible());
            QCOMPARE(w.dialogs->messages, QStringList{cells});
            QCOMPARE(w.dialog().focusWidget(), static_cast<QWidget*>(w.ui().SpinEdit2));
            QCOMPARE(current(), (Settings{70, 12, 4, 4}));
            w.ui().SpinEdit2->setValue(-5);
            w.click(w.ui().BitBtn1);
            QVERIFY(w.dialog().isVisible());
            w.ui().SpinEdit2->setValue(2);
            w.click(w.ui().BitBtn1);
            QVERIFY(!w.dialog().isVisible());
        }));
        QCOMPARE(current(), (Settings{70, 12, 2, 0}));
        QCOMPARE(w.dialogs->messages, (QStringList{cells, cells}));
        w.dialogs->messages.clear();
        w.click(w.mainUi().radioBlur);
        QVERIFY(w.settings([&] {
            w.click(w.ui().BitBtn1);
            QVERIFY(w.dialog().isVisible());
            QCOMPARE(w.dialog().focusWidget(), static_cast<QWidget*>(w.ui().SpinEdit1));
            w.ui().SpinEdit1->setValue(3);
            w.ui().SpinEdit2->setValue(1); // not used by a blur
            w.click(w.ui().BitBtn1);
            QVERIFY(!w.dialog().isVisible());
        }));
        QCOMPARE(w.dialogs->messages, QStringList{blurred});
        QCOMPARE(current(), (Settings{70, 12, 1, 3}));
        QVERIFY(readAll(hive).endsWith(hiveWith(70, 12, 1, 3)));
    }

    void accuracyTextShowsThePercentSignOnlyAfterTheBarMoved()
    {
        Window w(testhive::standardHive());
        QVERIFY(w.settings([&] {
            // On opening, the text is set from Coeff without the sign; the sign comes with a
            // change of the bar's value. Reset to the value the bar already has is no change, so
            // the text stays as it is.
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("70"));
            w.click(w.ui().BitBtn3); // the bar stands at 70 already: the text stays
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("70"));
            w.ui().TrackBar1->setFocus();
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(w.ui().TrackBar1, Qt::Key_PageUp); // towards "Loose" at the top
            // Three page steps of 5 take the bar from 70 to 55.
            QCOMPARE(w.ui().TrackBar1->value(), 55);
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("55 %"));
            w.click(w.ui().BitBtn1);
        }));
        QCOMPARE(Coeff, 55);
        QVERIFY(w.settings([&] {
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("55"));
            QTest::keyClick(w.ui().TrackBar1, Qt::Key_End);
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("100 %"));
            w.click(w.ui().BitBtn3); // from another position Reset shows the sign
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("70 %"));
            // Moves the bar to its minimum just before Escape, so a cancelled dialog that still
            // took the bar's value would leave 0 in Coeff.
            QTest::keyClick(w.ui().TrackBar1, Qt::Key_Home);
            QTest::keyClick(&w.dialog(), Qt::Key_Escape);
        }));
        // The 70 comes from Reset, which acted at once on the former 55; the bar's last move was
        // dropped.
        QCOMPARE(Coeff, 70);
        QVERIFY(w.settings([&] {
            QCOMPARE(w.ui().TrackBar1->value(), 70);
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("70"));
            w.dialog().close(); // the window's close box
        }));
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    // Values past the bars' ranges are brought into them as they are read, so the dialog shows
    // what is in use and its OK keeps it.
    void barsBringOutOfRangeValuesIntoTheirRangeOnOk()
    {
        Window w(testhive::makeHive(hiveWith(250, -3, 4, 4)));
        QCOMPARE(w.dialogs->messages.size(), 1);
        QCOMPARE(current(), (Settings{100, 1, 4, 4}));
        QVERIFY(w.settings([&] {
            QCOMPARE(w.ui().TrackBar1->value(), 100);
            QCOMPARE(w.ui().StaticText1->text(), QStringLiteral("100"));
            QCOMPARE(w.ui().TrackBar2->value(), 1);
            QCOMPARE(w.ui().StaticText2->text(), QStringLiteral("1"));
            w.click(w.ui().BitBtn1);
        }));
        QCOMPARE(current(), (Settings{100, 1, 4, 4}));
    }

    // Ticking the box sets trackmode to 0 at the click. Cancel does not take it back, and nothing
    // about it goes into the hive, so it lasts for the running program only.
    void notTrackingTakesEffectAtOnceAndIsNotStored()
    {
        const QString hive = testhive::standardHive();
        Window w(hive);
        QVERIFY(w.settings([&] {
            w.click(w.ui().CheckBox1);
            QCOMPARE(trackmode, uint8_t(0));
            w.click(w.ui().BitBtn2);
        }));
        QCOMPARE(trackmode, uint8_t(0));
        QVERIFY(!readAll(hive).contains("trackmode"));
        QVERIFY(w.settings([&] {
            // The second showing must agree with trackmode, which is still 0; the click that
            // follows then clears the box and turns tracking on again.
            QVERIFY(w.ui().CheckBox1->isChecked()); // kept between showings
            w.click(w.ui().CheckBox1);
            w.click(w.ui().BitBtn2);
        }));
        QCOMPARE(trackmode, uint8_t(1));
    }
};

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
