// The object row above the target view: its Merge With menu, opened and chosen from with real
// clicks and keys, the pictures beside the objects' names, and a rename cut short.
#include "objectbar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace nimbrel;

namespace {

QImage picture(QSize size, QColor colour)
{
    QImage p(size, QImage::Format_RGB32);
    p.fill(colour);
    return p;
}

QStringList texts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        out << a->text();
    return out;
}

} // namespace

class ObjectBarTest : public QObject {
    Q_OBJECT

    // Opens the bar's menu with a click on its button, as a user does, and runs `inside` while
    // it is open; the menu is closed afterwards if `inside` left it open.
    static void withMenuOpen(ObjectBar& bar, const std::function<void(QMenu*)>& inside)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(open);
            ran = true;
            inside(open);
            while (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        QTest::mouseClick(bar.menuButton(), Qt::LeftButton);
        QTRY_VERIFY(ran);
    }

private slots:
    // The other objects are listed by name, the chosen one left out; choosing one names it by
    // its place in the whole list.
    void mergeWithListsTheOtherObjects_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("chosenRow"); // the row of the submenu chosen
        QTest::addColumn<int>("other");     // what the bar asks for
        const QStringList three{QStringLiteral("Face 1"), QStringLiteral("Face 2"), QStringLiteral("Car & Plate")};
        QTest::newRow("the first chosen") << three << 0 << QStringList{"Face 2", "Car && Plate"} << 1 << 2;
        QTest::newRow("the middle one chosen: the last is still 2")
            << three << 1 << QStringList{"Face 1", "Car && Plate"} << 1 << 2;
        QTest::newRow("the last chosen") << three << 2 << QStringList{"Face 1", "Face 2"} << 0 << 0;
    }
    void mergeWithListsTheOtherObjects()
    {
        QFETCH(QStringList, names);
        QFETCH(int, selected);
        QFETCH(QStringList, listed);
        QFETCH(int, chosenRow);
        QFETCH(int, other);
        ObjectBar bar;
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.setObjects(names, selected, true, false);
        QCOMPARE(texts(bar.mergeMenu()), listed);
        QVERIFY(bar.mergeMenu()->isEnabled());
        QSignalSpy merge(&bar, &ObjectBar::mergeRequested);
        QSignalSpy chosen(&bar, &ObjectBar::chosen);

        // M opens Merge With; Down walks to the row, Enter takes it.
        withMenuOpen(bar, [&](QMenu* menu) {
            QVERIFY(menu->actions().contains(bar.mergeMenu()->menuAction()));
            QTest::keyClick(menu, Qt::Key_M);
            QTRY_VERIFY(bar.mergeMenu()->isVisible());
            for (int k = 0; k < chosenRow; ++k)
                QTest::keyClick(bar.mergeMenu(), Qt::Key_Down);
            QTest::keyClick(bar.mergeMenu(), Qt::Key_Return);
        });
        QTRY_COMPARE(merge.size(), 1);
        QCOMPARE(merge.first().first().toInt(), other);
        QVERIFY(chosen.isEmpty()); // the bar does not change the chosen object itself
        QCOMPARE(bar.selected(), selected);
    }

    // With one object there is nothing to merge with; a second one added enables it, and the
    // list follows each new set of objects.
    void mergeWithNeedsAnotherObject()
    {
        ObjectBar bar;
        bar.setObjects({QStringLiteral("Object 1")}, 0, true, false);
        QVERIFY(!bar.mergeMenu()->isEnabled());
        QVERIFY(!bar.mergeMenu()->menuAction()->isEnabled());
        QVERIFY(bar.mergeMenu()->isEmpty());
        bar.setObjects({QStringLiteral("Object 1"), QStringLiteral("Object 2")}, 1, true, false);
        QVERIFY(bar.mergeMenu()->menuAction()->isEnabled());
        QCOMPARE(texts(bar.mergeMenu()), QStringList{QStringLiteral("Object 1")});
        bar.setObjects({QStringLiteral("Object 1")}, 0, true, false);
        QVERIFY(!bar.mergeMenu()->menuAction()->isEnabled());
    }

    // Each object with a picture shows it beside its name, about 32 pixels high in the open
    // list, which is wide enough for picture and name; one without shows none, and a picture
    // taken later is shown when the objects are set again.
    void eachObjectShowsItsPicture()
    {
        ObjectBar bar;
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QStringList names{QStringLiteral("Face 1"), QStringLiteral("Face 2 with a long name")};
        bar.setObjects(names, 0, true, false, {picture({32, 32}, Qt::red), QImage()});
        QComboBox* list = bar.list();
        QVERIFY(!list->itemIcon(0).isNull());
        QVERIFY(list->itemIcon(1).isNull());
        QCOMPARE(texts(bar.mergeMenu()), QStringList{names[1]});
        QVERIFY(bar.mergeMenu()->actions().first()->icon().isNull());

        bar.setObjects(names, 1, true, false, {picture({32, 32}, Qt::red), picture({64, 32}, Qt::blue)});
        QVERIFY(!list->itemIcon(1).isNull());
        QCOMPARE(list->itemIcon(1).pixmap(QSize(96, 32)).toImage().pixel(10, 10), qRgb(0, 0, 255));
        QVERIFY(!bar.mergeMenu()->actions().first()->icon().isNull()); // Face 1's, beside its name

        list->showPopup();
        QAbstractItemView* view = list->view();
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        const QRect row = view->visualRect(list->model()->index(1, 0));
        QVERIFY2(row.height() >= 32, qPrintable(QString::number(row.height())));
        const int textWidth = view->fontMetrics().horizontalAdvance(names[1]);
        QVERIFY2(view->viewport()->width() >= 64 + textWidth,
                 qPrintable(QStringLiteral("%1 for %2").arg(view->viewport()->width()).arg(64 + textWidth)));
        list->hidePopup();

        // The pictures go with their objects when the list changes.
        bar.setObjects({names[1]}, 0, true, false, {picture({64, 32}, Qt::blue)});
        QCOMPARE(list->itemIcon(0).pixmap(QSize(96, 32)).toImage().pixel(10, 10), qRgb(0, 0, 255));
        bar.setObjects({names[1]}, 0, true, false);
        QVERIFY(list->itemIcon(0).isNull());
    }

    // A bar taken down while a new name is being typed (the window closing) asks for no
    // rename: the keyboard leaving the name field then is not the user keeping the name.
    void aBarTakenDownMidRenameRenamesNothing()
    {
        auto bar = std::make_unique<ObjectBar>();
        bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar.get()));
        bar->setObjects({QStringLiteral("Object 1")}, 0, true, false);
        QSignalSpy renamed(bar.get(), &ObjectBar::renamed);
        bar->startRename();
        QTRY_VERIFY(bar->nameField()->hasFocus());
        QTest::keyClicks(bar->nameField(), QStringLiteral("Plate"));
        bar.reset();
        QCOMPARE(renamed.size(), 0);
    }
};

QTEST_MAIN(ObjectBarTest)
#include "test_objectbar.moc"
