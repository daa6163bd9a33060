#pragma once
#include <QString>

class QLabel;
class QStatusBar;

namespace nimbrel {

// The window's status bar along its foot: where in the clip the window is, how to mark while
// nothing is marked, the zoom and the clip's name; and, for a while, why a command was refused
// (a box would hold the loop that refused it until it was closed).
class StatusLine {
public:
    explicit StatusLine(QStatusBar* bar);
    QLabel* zoomLabel() const { return m_zoom; }
    // No clip: nothing to tell.
    void clear();
    void show(const QString& where, const QString& file);
    void showHint(bool shown);
    QString whereText() const;
    // How to mark, while it is shown; empty otherwise.
    QString hintText() const;
    void tellRefusal(const QString& why);
    // What the loop's commands were told no longer holds once it has ended.
    void loopEnded();

private:
    QStatusBar* m_bar;
    QLabel* m_where;
    QLabel* m_hint;
    QLabel* m_zoom;
    QLabel* m_file;
};

} // namespace nimbrel
