#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace nimbrel {

// The list of recent clips with `path` put first, once, and at most `keep` entries.
QStringList withRecent(QStringList list, const QString& path, int keep);

// What the window remembers from one run to the next, in `state.ini` beside the user's settings
// hive: the recent clips, where the open and save dialogs were, the window's geometry and the
// zoom chosen. Without a user's hive nothing is remembered. The file names the user's clips and
// folders, so it is kept readable by the user alone.
class RememberedState {
public:
    static constexpr int kRecentClips = 8;

    explicit RememberedState(const QString& userHivePath = {});
    // Empty when nothing is remembered.
    const QString& path() const { return m_path; }

    // Newest first, at most kRecentClips.
    const QStringList& recentClips() const { return m_recentClips; }
    // Puts the clip at `path` (made absolute) first in the recent clips.
    void rememberClip(const QString& path);

    // Where the open dialog starts: where the last one was, else the newest recent clip.
    QString openDialogPlace() const;
    QString saveDialogPlace() const;
    // `key` is "open" or "save"; an empty path is not remembered.
    void rememberDialogPlace(const QString& key, const QString& path);

    QByteArray geometry() const;
    void rememberGeometry(const QByteArray& geometry);
    // The user's last zoom choice was Fit to Window.
    bool zoomFitChosen() const;
    void rememberZoom(bool fit);

private:
    QVariant value(const QString& key) const;
    void remember(const QString& key, const QVariant& value);

    QString m_path;
    QStringList m_recentClips;
};

} // namespace nimbrel
