#include "findprogress.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>

namespace nimbrel {

namespace {
constexpr int kSteps = 1000;
} // namespace

FindProgressDialog::FindProgressDialog(QWidget* parent, const QString& clipPath)
{
    m_dialog = new QProgressDialog(QStringLiteral("Finding faces in %1...").arg(QFileInfo(clipPath).fileName()),
                                   QStringLiteral("Cancel"), 0, kSteps, parent);
    m_dialog->setObjectName(QStringLiteral("findProgress"));
    m_dialog->setWindowTitle(QStringLiteral("Find Faces and Plates"));
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumDuration(0);
    m_dialog->setValue(0);
    m_dialog->show();
}

FindProgressDialog::~FindProgressDialog()
{
    delete m_dialog.data();
}

bool FindProgressDialog::cancelled() const
{
    // A dialog closed with its parent counts as a Cancel: the run must not go on under no one.
    return !m_dialog || m_dialog->wasCanceled();
}

FindProgress FindProgressDialog::callback()
{
    return [this](int64_t done, int64_t total) {
        if (cancelled())
            return false;
        const int64_t step = total > 0 ? std::clamp<int64_t>(done * kSteps / total, 0, kSteps) : 0;
        m_dialog->setValue(int(step));
        // The bar moves only every so many frames of a long clip: the events run on every one.
        QCoreApplication::processEvents();
        return !cancelled();
    };
}

} // namespace nimbrel
