#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QMenu;

namespace nimbrel {

// File > Recent Clips: an item per clip, newest first ("&1 name", the whole path as its tip), each
// opening its clip through `open`.
void fillRecentMenu(QMenu* menu, const QStringList& clips, const std::function<void(const QString& path)>& open);

} // namespace nimbrel
