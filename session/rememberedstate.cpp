/*
 * Keeps window choices and recent clips between runs in an INI file in the user hive's directory.
 * Reads go through value() and writes through remember(), each opening the settings afresh; with
 * no hive path, reads give empty values and writes do nothing. Only the recent clips are also held
 * in memory.
 */
#include "rememberedstate.h"
#include "userfiles.h"

#include <QFileInfo>
#include <QSettings>

namespace nimbrel {

QStringList withRecent(QStringList list, const QString& path, int keep)
{
    // Removed first, a path already listed moves to the front instead of appearing twice: A, B, C
    // with C becomes C, A, B.
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > keep)
        list.removeLast();
    return list;
}

RememberedState::RememberedState(const QString& userHivePath)
{
    if (userHivePath.isEmpty())
        return;
    // The path must be set before value() is called, which otherwise returns nothing.
    m_path = QFileInfo(userHivePath).absolutePath() + QStringLiteral("/state.ini");
    m_recentClips = value(QStringLiteral("recentClips")).toStringList().mid(0, kRecentClips);
}

QVariant RememberedState::value(const QString& key) const
{
    if (m_path.isEmpty())
        return {};
    return QSettings(m_path, QSettings::IniFormat).value(key);
}

void RememberedState::remember(const QString& key, const QVariant& value)
{
    if (m_path.isEmpty())
        return;
    // QSettings keeps an existing file's mode: made private first, it stays private.
    keepPrivate(m_path);
    // The temporary QSettings is destroyed at the end of this statement, which writes the change
    // to the file.
    QSettings(m_path, QSettings::IniFormat).setValue(key, value);
}

void RememberedState::rememberClip(const QString& path)
{
    if (m_path.isEmpty())
        return;
    // Made absolute, a clip opened by a relative path matches its earlier entry.
    m_recentClips = withRecent(m_recentClips, QFileInfo(path).absoluteFilePath(), kRecentClips);
    remember(QStringLiteral("recentClips"), m_recentClips);
}

QString RememberedState::openDialogPlace() const
{
    const QString open = value(QStringLiteral("dialogs/open")).toString();
    if (!open.isEmpty() || m_recentClips.isEmpty())
        return open;
    // With no place stored yet, the newest clip's own path stands in.
    return m_recentClips.first();
}

QString RememberedState::saveDialogPlace() const
{
    return value(QStringLiteral("dialogs/save")).toString();
}

void RememberedState::rememberDialogPlace(const QString& key, const QString& path)
{
    // An empty path leaves the stored place as it was.
    if (!path.isEmpty())
        remember(QStringLiteral("dialogs/") + key, QFileInfo(path).absoluteFilePath());
}

QByteArray RememberedState::geometry() const
{
    return value(QStringLiteral("window/geometry")).toByteArray();
}

void RememberedState::rememberGeometry(const QByteArray& geometry)
{
    remember(QStringLiteral("window/geometry"), geometry);
}

bool RememberedState::zoomFitChosen() const
{
    // A missing or unknown value counts as not fitted.
    return value(QStringLiteral("window/zoom")).toString() == QLatin1String("fit");
}

void RememberedState::rememberZoom(bool fit)
{
    remember(QStringLiteral("window/zoom"), fit ? QStringLiteral("fit") : QStringLiteral("actual"));
}

} // namespace nimbrel
