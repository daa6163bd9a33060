#pragma once
#include "facefinder.h"

#include <QPointer>
#include <QProgressDialog>

class QWidget;

namespace nimbrel {

// The progress of Find Faces and Plates over a clip: "Finding faces in NAME..." with a bar and
// Cancel over `parent`, shown at once. Its callback lets the window's events run on every
// frame, Cancel among them, and answers false from the first call after Cancel, which ends the
// run with nothing kept.
class FindProgressDialog {
public:
    FindProgressDialog(QWidget* parent, const QString& clipPath);
    ~FindProgressDialog();
    FindProgressDialog(const FindProgressDialog&) = delete;
    FindProgressDialog& operator=(const FindProgressDialog&) = delete;

    // For findObjects; valid while this object lives.
    FindProgress callback();
    bool cancelled() const;
    // The dialog (tests answer it).
    QProgressDialog* dialog() const { return m_dialog; }

private:
    QPointer<QProgressDialog> m_dialog;
};

} // namespace nimbrel
