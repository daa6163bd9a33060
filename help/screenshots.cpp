// Takes the help page's pictures from the real program, offscreen, on the demo clip:
//   nimbrel_screenshots DEMO.avi OUTPUT_FOLDER
#include "compressiondialog.h"
#include "globals.h"
#include "masterform.h"
#include "ui_masterform.h"
#include "ui_settingsform.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace nimbrel;

namespace {

// Answers what the program asks so that it never waits for a person.
class Answers : public UserDialogs {
public:
    void message(QWidget*, const QString&, Kind, const QString&, const QString&) override {}
    std::optional<CompressionChoice> chooseCompression(QWidget*, const QImage&, const ExportTarget&) override
    {
        return std::nullopt;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen while QApplication is constructed, so this has to be set
    // before that line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Exit code 2 means missing arguments; 1 means that the settings file or the clip could not be
    // opened.
    if (argc < 3)
        return 2;
    const QString clip = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    // Declared before the form, so the folder and the file in it outlive the form and are removed
    // when main returns.
    QTemporaryDir dir;
    QFile hive(dir.filePath(QStringLiteral("machine.reg")));
    if (!hive.open(QIODevice::WriteOnly))
        return 1;
    hive.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n\"Coeff\"=dword:00000046\n"
               "\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n");
    // Closing writes the buffered text to disk before the form is given the file's name.
    hive.close();

    Tmasterform form(std::make_unique<Answers>(), hive.fileName());
    form.resize(926, 683);
    form.show();
    if (!form.openavi(clip))
        return 1;
    // Lets pending layout and paint events run before the window is grabbed.
    QApplication::processEvents();
    form.grab().save(out.filePath(QStringLiteral("opened.png")));

    // Mark the test card on frame 0 with a real drag, and show the band half-way.
    QTest::mouseClick(form.ui().SpeedButton1, Qt::LeftButton);
    // The button stays down until the picture is saved, so the grab falls inside the drag: (60,
    // 80) to (123, 143) is 63 pixels each way, and the release at (124, 144) makes it 64.
    QTest::mousePress(form.ui().aviimage, Qt::LeftButton, {}, QPoint(60, 80));
    QTest::mouseMove(form.ui().aviimage, QPoint(123, 143));
    QApplication::processEvents();
    form.grab().save(out.filePath(QStringLiteral("marking.png")));
    QTest::mouseRelease(form.ui().aviimage, Qt::LeftButton, {}, QPoint(124, 144));

    QTest::mouseClick(form.ui().radioPixellate, Qt::LeftButton);
    // Queued rather than run here: StopSearchBut is clicked when events are next processed.
    QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.ui().StopSearchBut, Qt::LeftButton); });
    // Track to frame 40, then look at frame 30.
    while (form.currentframe < 40) {
        // The lambda runs when events are next processed. Below frame 40 it does nothing and the
        // loop clicks SandDbut again; from 40 on it clicks StopSearchBut.
        QTimer::singleShot(0, &form, [&] {
            if (form.currentframe >= 40)
                QTest::mouseClick(form.ui().StopSearchBut, Qt::LeftButton);
        });
        QTest::mouseClick(form.ui().SandDbut, Qt::LeftButton);
    }
    QTest::mouseClick(form.ui().StopSearchBut, Qt::LeftButton);
    form.ui().TrackBar1->setValue(30);
    QApplication::processEvents();
    form.grab().save(out.filePath(QStringLiteral("tracked.png")));

    Tsettingsform* settings = form.settingsform();
    settings->show();
    settings->formshow();
    QApplication::processEvents();
    settings->grab().save(out.filePath(QStringLiteral("settings.png")));
    settings->hide();

    ExportTarget target;
    target.hasAudio = true;
    CompressionDialog compression(form.framebitmap, target, CompressionChoice{});
    compression.show();
    compression.showPreview();
    QApplication::processEvents();
    compression.grab().save(out.filePath(QStringLiteral("compression.png")));

    form.aboutfrm()->show();
    QApplication::processEvents();
    form.aboutfrm()->grab().save(out.filePath(QStringLiteral("about.png")));
    return 0;
}
