/*
 * Shows how far a clip's open has got and lets the user cancel it. The constructor notes the start
 * time; each call of the callback then checks the clock until the dialog is due, and afterwards
 * moves the bar and runs the window's events. False from the callback reports a Cancel.
 */
#include "indexprogress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <memory>
#include <algorithm>

namespace nimbrel {

namespace {
constexpr int kSteps = 1000;
constexpr int kShowAfterMs = 500;
} // namespace

IndexProgressDialog::IndexProgressDialog(QWidget* parent, const QString& path, Clock clock)
    : m_parent(parent), m_path(path), m_clock(std::move(clock))
{
    if (!m_clock) {
        // Copies of the std::function share this one timer; the first call, made just below for
        // the start time, starts it.
        m_clock = [timer = std::make_shared<QElapsedTimer>()] {
            if (!timer->isValid())
                timer->start();
            return timer->elapsed();
        };
    }
    m_start = m_clock();
}

IndexProgressDialog::~IndexProgressDialog()
{
    delete m_dialog.data();
}

VideoClip::Progress IndexProgressDialog::callback()
{
    return [this](double done) {
        if (!m_dialog) {
            // A quick open shows nothing.
            if (m_clock() - m_start < kShowAfterMs)
                return true;
            m_dialog = new QProgressDialog(QStringLiteral("Indexing the pictures of %1...").arg(QFileInfo(m_path).fileName()),
                                           QStringLiteral("Cancel"), 0, kSteps, m_parent);
            m_dialog->setWindowTitle(QStringLiteral("Opening clip"));
            m_dialog->setWindowModality(Qt::WindowModal);
            m_dialog->setAutoClose(false);
            m_dialog->setAutoReset(false);
            m_dialog->setMinimumDuration(0);
            m_dialog->show();
        }
        if (m_dialog->wasCanceled())
            return false;
        // The bar stops one step short of full: 0.25 gives 250, 1.0 gives 999.
        m_dialog->setValue(std::clamp(int(done * kSteps), 0, kSteps - 1));
        // The window's events run here, Cancel among them.
        QCoreApplication::processEvents();
        return !m_dialog->wasCanceled();
    };
}

} // namespace nimbrel
