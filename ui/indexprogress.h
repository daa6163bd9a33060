#pragma once
#include "videoclip.h"

#include <QPointer>
#include <QProgressDialog>
#include <cstdint>
#include <functional>

class QWidget;

namespace nimbrel {

// The progress a clip's open shows while its pictures are indexed: a dialog with Cancel over
// `parent`, shown only once the index has taken more than a moment by `clock` (milliseconds; the
// steady clock when unset), so that a quick open shows nothing. Cancel stops the open.
class IndexProgressDialog {
public:
    using Clock = std::function<int64_t()>;
    IndexProgressDialog(QWidget* parent, const QString& path, Clock clock = {});
    ~IndexProgressDialog();
    IndexProgressDialog(const IndexProgressDialog&) = delete;
    IndexProgressDialog& operator=(const IndexProgressDialog&) = delete;

    VideoClip::Progress callback();
    // The dialog while the open runs (tests answer it); null before it is needed.
    QProgressDialog* dialog() const { return m_dialog; }

private:
    QWidget* m_parent;
    QString m_path;
    Clock m_clock;
    int64_t m_start = 0;
    QPointer<QProgressDialog> m_dialog;
};

} // namespace nimbrel
