#include "helpviewer.h"
#include <QFileInfo>
#include <QDir>

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace nimbrel {

HelpViewer::HelpViewer(QWidget* parent) : QDialog(parent), m_browser(new QTextBrowser(this))
{
    setWindowTitle(QStringLiteral("Nimbrel help"));
    setModal(false);
    m_browser->setOpenExternalLinks(true); // web addresses go to the desktop's browser
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(820, 640);
}

void HelpViewer::showPage(const QString& path)
{
    // A source URL lets the page's relative pictures and links resolve beside it.
    m_browser->setSource(QUrl::fromLocalFile(path));
    show();
    raise();
    activateWindow();
}

QString HelpViewer::pageFile(const QString& programFolder)
{
    const QString name = QStringLiteral("Nimbrel help.htm");
    const QDir folder(programFolder);
    for (const QString& candidate : {folder.filePath(name), folder.filePath(QStringLiteral("../share/nimbrel/") + name)})
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    return {};
}

} // namespace nimbrel
