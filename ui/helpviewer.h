#pragma once
#include <QDialog>

class QTextBrowser;

namespace nimbrel {

// The help page in a window of the program's own, for a desktop with no program for HTML
// pages: its pictures and its links within the page work; links to the web go to the desktop.
class HelpViewer : public QDialog {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);
    // Shows the page at `path` (a local HTML file).
    void showPage(const QString& path);
    QTextBrowser* browser() const { return m_browser; }
    // The help page for a program in `programFolder`: beside the program file, or where an
    // installation puts it (../share/nimbrel); empty when there is none.
    static QString pageFile(const QString& programFolder);

private:
    QTextBrowser* m_browser;
};

} // namespace nimbrel
