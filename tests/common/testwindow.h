#pragma once
#include "fakedialogs.h"
#include "masterform.h"
#include "testhive.h"
#include "ui_masterform.h"

#include <QAbstractButton>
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
    }
    Ui::Tmasterform& ui() { return form->ui(); }
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
};
