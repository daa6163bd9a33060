/*
 * Gives a clip's open a callback that shows its progress and tells it whether to go on. The dialog
 * is made on the first call and reused after that. The callback captures this object, so the
 * object must outlive its use.
 */
#include "indexprogress.h"

#include <QFileInfo>
#include <algorithm>

namespace nimbrel {

namespace {
constexpr int kSteps = 1000;
constexpr int kShowAfterMs = 500;
} // namespace

IndexProgressDialog::IndexProgressDialog(QWidget* parent, const QString& path) : m_parent(parent), m_path(path) {}

IndexProgressDialog::~IndexProgressDialog()
{
    // The parent may have deleted the dialog already; the QPointer is then null and the delete
    // does nothing.
    delete m_dialog.data();
}

VideoClip::Progress IndexProgressDialog::callback()
{
    return [this](double done) {
        if (!m_dialog) {
            m_dialog = new QProgressDialog(QStringLiteral("Indexing the pictures of %1...").arg(QFileInfo(m_path).fileName()),
                                           QStringLiteral("Cancel"), 0, kSteps, m_parent);
            m_dialog->setWindowTitle(QStringLiteral("Opening clip"));
            m_dialog->setWindowModality(Qt::WindowModal);
            m_dialog->setAutoClose(false);
            m_dialog->setAutoReset(false);
            m_dialog->setMinimumDuration(kShowAfterMs);
            m_dialog->setValue(0); // starts the clock of the minimum duration
        }
        if (m_dialog->wasCanceled())
            return false;
        // A modal dialog lets the window's events run here, Cancel among them.
        m_dialog->setValue(std::clamp(int(done * kSteps), 0, kSteps - 1));
        // Asked again because Cancel may have been clicked during setValue, whose value stops at
        // 999 of 1000 even when done is 1.0.
        return !m_dialog->wasCanceled();
    };
}

} // namespace nimbrel
