/*
 * Rebuilds the menu from a list of paths, in the list's order.
 */
#include "recentmenu.h"

#include <QFileInfo>
#include <QMenu>

namespace nimbrel {

void fillRecentMenu(QMenu* menu, const QStringList& clips, const std::function<void(const QString& path)>& open)
{
    menu->clear();
    for (int i = 0; i < clips.size(); ++i) {
        const QString path = clips[i];
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        a->setToolTip(path);
        // The item keeps its own copies of the function and path, which outlive this call.
        QObject::connect(a, &QAction::triggered, menu, [open, path] { open(path); });
    }
}

} // namespace nimbrel
