#pragma once
#include "fakedialogs.h"
#include "masterform.h"
#include "testhive.h"
#include "ui_masterform.h"

#include <QAbstractButton>
#include <QSlider>
#include <QTest>

// The real main window, shown offscreen, with fake dialogs and a settings hive of its own.
struct TestWindow {
    std::unique_ptr<nimbrel::Tmasterform> form;
    FakeDialogs* dialogs = nullptr;

    explicit TestWindow(const QString& hive = testhive::standardHive(), const QString& userHive = QString())
    {
        auto d = std::make_unique<FakeDialogs>();
        dialogs = d.get();
        form = std::make_unique<nimbrel::Tmasterform>(std::move(d), hive, nullptr, userHive);
        form->show();
        // Time stands still for Play: every frame is due at once and shown, as fast as frames
        // come, whatever the clip's speed. The tests of playback at the clip's speed give the
        // window a clock of their own.
        form->setPlaybackClock([] { return int64_t(0); }, [](int64_t) {});
    }
    Ui::Tmasterform& ui() { return form->ui(); }
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Set Mask Area, then a drag over `r` in the clip view.
    void markMask(QRect r)
    {
        click(ui().SpeedButton1);
        QTest::mousePress(ui().aviimage, Qt::LeftButton, {}, r.topLeft());
        QTest::mouseMove(ui().aviimage, r.bottomRight());
        QTest::mouseRelease(ui().aviimage, Qt::LeftButton, {}, r.bottomRight() + QPoint(1, 1));
    }
    // The slider moved to frame f.
    void go(int f) { ui().TrackBar1->setValue(f); }
};
