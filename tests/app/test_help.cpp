/*
 * Exercises the help page lookup, the Help contents action and the about box through a test window
 * whose dialogs record the addresses they are asked to open. The contents tests share one real
 * location, the page beside the test program, so they create it and remove it again themselves.
 * The lookup test works in its own temporary folder instead.
 */
#include "aboutform.h"
#include "helpviewer.h"
#include "maker.h"
#include "testwindow.h"
#include "ui_aboutform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

using namespace nimbrel;

class HelpTest : public QObject {
    Q_OBJECT

    static void touch(const QString& path)
    {
        // Opening a file for writing does not create missing parent folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // On failure this returns from touch only; the calling test goes on with the failure
        // recorded.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    }

private slots:
    void helpPageIsFoundBesideTheProgramOrWhereItIsInstalled()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QCOMPARE(Tmasterform::helpFile(bin), QString()); // none yet
        touch(dir.filePath(QStringLiteral("share/nimbrel/Nimbrel help.htm")));
        QCOMPARE(Tmasterform::helpFile(bin), QFileInfo(dir.filePath(QStringLiteral("share/nimbrel/Nimbrel help.htm"))).canonicalFilePath());
        touch(dir.filePath(QStringLiteral("bin/Nimbrel help.htm")));
        // The installed page still exists at this point, so this shows that the copy beside the
        // program wins when both are present.
        QCOMPARE(Tmasterform::helpFile(bin), QFileInfo(dir.filePath(QStringLiteral("bin/Nimbrel help.htm"))).canonicalFilePath());
    }

    void contentsOpensThePageWhateverTheCurrentFolder()
    {
        TestWindow w;
        const QString page = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Nimbrel help.htm"));
        // Clears any page left by an earlier run, so the missing case is really tested.
        QFile::remove(page);
        w.ui().Content1->trigger(); // missing: nothing at all
        QVERIFY(w.dialogs->opened.isEmpty());
        QVERIFY(w.dialogs->messages.isEmpty());

        touch(page);
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());
        w.ui().Content1->trigger();
        // The current folder belongs to the whole process, so it is restored before any check can
        // leave the test early, and before the temporary folder is deleted.
        QDir::setCurrent(before);
        QFile::remove(page);
        // absoluteFilePath works although the page is already removed; canonicalFilePath would
        // return an empty string here.
        QCOMPARE(w.dialogs->opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(page).absoluteFilePath())});
    }

    // Where the desktop has no program for HTML pages, Help > Contents once showed nothing.
    void contentsOpensItsOwnWindowWhereTheDesktopCannot()
    {
        TestWindow w;
        w.dialogs->desktopOpens = false;
        const QString page = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Nimbrel help.htm"));
        QFile f(page);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html><head><title>Nimbrel help</title></head><body><p>Open a clip first.</p>"
                "<img src=\"pictures/dot.png\"><a href=\"#end\">to the end</a><p><a name=\"end\">The end.</a></p></body></html>");
        // Closing flushes the buffered text, so the viewer reads the complete page.
        f.close();
        QDir().mkpath(QFileInfo(page).absolutePath() + QStringLiteral("/pictures"));
        // Unequal sides let the later size check tell width from height.
        QImage dot(3, 2, QImage::Format_RGB32);
        dot.fill(Qt::red);
        const QString picture = QFileInfo(page).absolutePath() + QStringLiteral("/pictures/dot.png");
        QVERIFY(dot.save(picture));

        w.ui().Content1->trigger();
        QCOMPARE(w.dialogs->opened.size(), 1); // the desktop was asked first
        HelpViewer* viewer = w.form->helpViewer();
        QVERIFY(viewer && viewer->isVisible());
        QTextBrowser* browser = viewer->browser();
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Open a clip first.")));
        // The page's picture, found beside the page.
        const QVariant image = browser->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("pictures/dot.png")));
        QVERIFY(image.isValid());
        QCOMPARE(image.value<QImage>().size(), QSize(3, 2));
        // A second request shows the same window.
        viewer->hide();
        w.ui().Content1->trigger();
        // Both files have to stay until the second request has been handled.
        QFile::remove(page);
        QFile::remove(picture);
        QCOMPARE(w.dialogs->opened.size(), 2);
        // Comparing pointers proves the hidden window was reused, while the count of 2 shows the
        // desktop was asked again.
        QCOMPARE(w.form->helpViewer(), viewer);
        QVERIFY(viewer->isVisible());
    }

    void aboutBoxIsTheSameWindowAndOpensTheMakersPage()
    {
        TestWindow w;
        Taboutfrm* box = w.form->aboutfrm();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("About"));
        QCOMPARE(box->size(), QSize(350, 234));
        Ui::Taboutfrm& u = box->ui();
        QCOMPARE(u.Label1->text(), QStringLiteral("Version 1.0"));
        QCOMPARE(u.Label2->text(), makerLine());
        QCOMPARE(u.Label3->text(), makerAddressText());
        QCOMPARE(u.Image1->pixmap().size(), QSize(216, 42));
        QCOMPARE(u.BitBtn1->geometry(), QRect(137, 178, 75, 25));

        for (int round = 0; round < 2; ++round) {
            // Queued before the trigger because the box holds control until it is closed; the
            // timer fires inside its event loop, and the final button click lets the trigger
            // return.
            QTimer::singleShot(0, box, [&] {
                QVERIFY(box->isVisible());
                QTest::mouseClick(u.Image1, Qt::LeftButton); // one click on the logo: nothing
                // Each round opens two addresses, one from the double click and one from Label3,
                // so the count here is 0 in the first round and 2 in the second.
                QCOMPARE(w.dialogs->opened.size(), round * 2);
                QTest::mouseDClick(u.Image1, Qt::LeftButton);
                QTest::mouseClick(u.Label3, Qt::LeftButton);
                QTest::mouseClick(u.BitBtn1, Qt::LeftButton);
            });
            w.ui().About1->trigger();
            QVERIFY(!box->isVisible());
            QCOMPARE(w.form->aboutfrm(), box);
        }
        // Two rounds of two openings give four equal entries.
        QCOMPARE(w.dialogs->opened, QList<QUrl>(4, QUrl(makerAddress())));
    }
};

QTEST_MAIN(HelpTest)
#include "test_help.moc"
