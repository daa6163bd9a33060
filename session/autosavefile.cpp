#include "autosavefile.h"
#include "projectfile.h"
#include "userfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// Takes the lock on `path`.lock without waiting; the open descriptor, -1 when another open
// description (another copy, or another window of this one) holds it. The lock file stays: one
// removed while another copy opens it would let two copies hold "the" lock.
int takeLock(const QString& path)
{
    const QByteArray name = QFile::encodeName(path + QStringLiteral(".lock"));
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void letGo(int& fd)
{
    if (fd >= 0)
        ::close(fd); // closing the only descriptor of the open description lets the lock go
    fd = -1;
}

} // namespace

AutosaveFile::~AutosaveFile()
{
    for (auto& [path, fd] : m_held)
        letGo(fd);
    letGo(m_lock);
}

QString AutosaveFile::asidePath(const QString& leftover)
{
    return leftover + QStringLiteral(".restoring");
}

QString AutosaveFile::placePath(int n) const
{
    if (n == 1)
        return m_base;
    const QFileInfo base(m_base);
    const QString suffix = base.suffix().isEmpty() ? QString() : QLatin1Char('.') + base.suffix();
    return base.absolutePath() + QLatin1Char('/') + base.completeBaseName() + QStringLiteral("-%1").arg(n) + suffix;
}

QString AutosaveFile::claim(const QString& path)
{
    for (auto& [held, fd] : m_held)
        letGo(fd);
    m_held.clear();
    letGo(m_lock);
    m_path.clear();
    m_base = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (m_base.isEmpty())
        return {};
    QDir().mkpath(QFileInfo(m_base).absolutePath());
    for (int n = 1; n <= kPlaces; ++n) {
        m_lock = takeLock(placePath(n));
        if (m_lock >= 0) {
            m_path = placePath(n);
            break;
        }
    }
    return m_path;
}

QString AutosaveFile::write(const QString& clipPath, int32_t lastframe, const std::vector<TrackObject>& objects,
                           const ClipFacts* clip)
{
    if (m_path.isEmpty())
        return {};
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    return writeProject(m_path, clipPath, lastframe, objects, nullptr, FileAccess::Private, clip);
}

void AutosaveFile::drop()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

QStringList AutosaveFile::leftovers()
{
    QStringList found;
    if (m_path.isEmpty())
        return found;
    QStringList places{m_path};
    for (int n = 1; n <= kPlaces; ++n)
        if (placePath(n) != m_path)
            places << placePath(n);
    for (const QString& place : places) {
        const QString aside = asidePath(place);
        if (!QFileInfo::exists(place) && !QFileInfo::exists(aside))
            continue;
        if (place != m_path && !m_held.count(place)) {
            const int fd = takeLock(place);
            if (fd < 0)
                continue; // its copy is running
            m_held[place] = fd;
        }
        // A restore was cut short. Without the track itself the copy set aside is the track;
        // beside it, the track was written again from the restored work and holds all of it.
        if (QFileInfo::exists(aside)) {
            if (QFileInfo::exists(place))
                QFile::remove(aside);
            else
                QFile::rename(aside, place);
        }
        if (QFileInfo::exists(place))
            found << place;
        else
            release(place);
    }
    return found;
}

QString AutosaveFile::setAside(const QString& leftover)
{
    const QString aside = asidePath(leftover);
    QFile::remove(aside);
    QFile::rename(leftover, aside);
    return aside;
}

void AutosaveFile::putBack(const QString& leftover)
{
    if (!QFileInfo::exists(leftover))
        QFile::rename(asidePath(leftover), leftover);
    keep(leftover);
}

void AutosaveFile::restored(const QString& leftover)
{
    QFile::remove(asidePath(leftover));
    if (leftover != m_path)
        QFile::remove(leftover);
    release(leftover);
}

void AutosaveFile::discard(const QString& leftover)
{
    QFile::remove(leftover);
    QFile::remove(asidePath(leftover));
    release(leftover);
}

void AutosaveFile::keep(const QString& leftover)
{
    if (leftover == m_path)
        leavePlace();
    release(leftover);
}

void AutosaveFile::leavePlace()
{
    // The track kept in this copy's place waits for a later start: this copy's own work goes
    // to a free place from now on, where dropping it cannot take the kept one. The lock of the
    // kept place is let go last, so that no copy between takes this copy's new place.
    for (int n = 1; n <= kPlaces; ++n) {
        const QString place = placePath(n);
        if (place == m_path || m_held.count(place) || QFileInfo::exists(place) || QFileInfo::exists(asidePath(place)))
            continue;
        const int fd = takeLock(place);
        if (fd < 0)
            continue;
        letGo(m_lock);
        m_lock = fd;
        m_path = place;
        return;
    }
    // Every place is taken: this copy keeps no autosave rather than drop one it does not own.
    letGo(m_lock);
    m_path.clear();
}

void AutosaveFile::release(const QString& leftover)
{
    const auto held = m_held.find(leftover);
    if (held == m_held.end())
        return;
    letGo(held->second);
    m_held.erase(held);
}

namespace {

// Offers one leftover; true when it was restored.
bool offerLeftover(AutosaveFile& autosave, const QString& leftover, const LeftoverRestore& restore)
{
    ProjectReader reader;
    if (!reader.open(leftover).isEmpty()) {
        autosave.discard(leftover);
        return false;
    }
    const QString clip = reader.clipPath();
    // Restore is the first answer and keeps the track (it is written again at once); only
    // Discard throws it away, and a box closed without an answer keeps it.
    const int answer = restore.ask(QStringLiteral("Nimbrel was closed without saving the track of %1. Restore it?")
                                       .arg(QFileInfo(clip).fileName()),
                                   {QStringLiteral("Restore"), QStringLiteral("Keep for Later"), QStringLiteral("Discard")});
    if (answer == 2) {
        autosave.discard(leftover);
        return false;
    }
    if (answer != 0) {
        autosave.keep(leftover);
        return false;
    }
    // Opening the clip drops this copy's autosave: the track is set aside meanwhile.
    ProjectReader restored;
    QString error = restored.open(autosave.setAside(leftover));
    if (error.isEmpty() && !restore.openClip(clip)) {
        // Perhaps the clip's drive is not there yet: the track stays for the next start.
        autosave.putBack(leftover);
        return false;
    }
    const LeftoverRestore::Fit fit =
        error.isEmpty() && restore.fits ? restore.fits(restored) : LeftoverRestore::Fit::Same;
    if (fit == LeftoverRestore::Fit::Refused) {
        autosave.putBack(leftover);
        return false;
    }
    if (fit == LeftoverRestore::Fit::Changed) {
        // The track as it was goes back to its place before this copy writes its own work (to
        // another place): on a shorter clip that work has lost frames the track holds.
        autosave.putBack(leftover);
        error = restore.load(restored);
        if (!error.isEmpty())
            restore.tell(error);
        return error.isEmpty();
    }
    if (error.isEmpty())
        error = restore.load(restored);
    autosave.restored(leftover);
    if (!error.isEmpty())
        restore.tell(error);
    return error.isEmpty();
}

} // namespace

bool offerLeftovers(AutosaveFile& autosave, const LeftoverRestore& restore)
{
    bool restored = false;
    for (const QString& leftover : autosave.leftovers()) {
        if (restored)
            autosave.keep(leftover);
        else
            restored = offerLeftover(autosave, leftover, restore);
    }
    return restored;
}

} // namespace nimbrel
