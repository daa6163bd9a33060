/*
 * Gives integer access to settings kept in one or two hive files, on top of RegistryHive. A caller
 * picks a root with setRootKey, opens a key with OpenKey, then calls ReadInteger or WriteInteger,
 * which raise ERegistryException when no key is open. OpenKey hands the path and the rights it got
 * to changeKey, and the value calls build their full path from that state. No file stays open in
 * between, so the current key is just a remembered path, and it may be gone from the hive by the
 * next call.
 */
#include "ntregistry.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

namespace nimbrel {

QString rootKeyName(RootKey root)
{
    switch (root) {
    case RootKey::HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case RootKey::HKEY_CURRENT_USER:
        return QStringLiteral("HKEY_CURRENT_USER");
    case RootKey::HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case RootKey::HKEY_USERS:
        return QStringLiteral("HKEY_USERS");
    case RootKey::HKEY_CURRENT_CONFIG:
        return QStringLiteral("HKEY_CURRENT_CONFIG");
    }
    return QStringLiteral("HKEY_CURRENT_USER");
}

QString machineHivePath()
{
    return QStringLiteral(NIMBREL_HIVE_PATH);
}

QString userHivePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset; otherwise the hive's place would depend on the
    // working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/nimbrel/user.reg");
}

TRegistry::TRegistry(const QString& hivePath, const QString& userHivePath) : m_hive(hivePath)
{
    if (!userHivePath.isEmpty())
        m_user.emplace(userHivePath);
}

bool TRegistry::userWritable() const
{
    if (!m_user)
        return false;
    if (QFileInfo::exists(m_user->path()))
        return m_user->writable();
    // Not made yet: the nearest folder that exists must take it.
    QString dir = QFileInfo(m_user->path()).absolutePath();
    // Climbs one folder at a time: with ~/.config there but no nimbrel folder in it, the test
    // below falls on ~/.config. The root is its own parent, which ends the climb.
    while (!QFileInfo::exists(dir)) {
        const QString up = QFileInfo(dir).absolutePath();
        if (up == dir)
            return false;
        dir = up;
    }
    return ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::setRootKey(RootKey root)
{
    // Setting the same root again keeps the current key open. A different root must close it,
    // because the path held is relative to the root.
    if (root == m_root)
        return;
    CloseKey();
    m_root = root;
}

void TRegistry::CloseKey()
{
    m_open = false;
    m_currentPath.clear();
    m_access = 0;
}

QString TRegistry::fullPath(const QString& below) const
{
    return below.isEmpty() ? rootKeyName(m_root) : rootKeyName(m_root) + u'\\' + below;
}

void TRegistry::changeKey(const QString& path, uint32_t access)
{
    // CloseKey empties m_currentPath before `path` is copied, so a caller must not pass
    // m_currentPath itself.
    CloseKey();
    m_open = true;
    m_currentPath = path;
    m_access = access;
}

int32_t TRegistry::ReadInteger(const QString& name)
{
    RegistryHive::Value value;
    // The user's value first; the machine's where the user has none.
    const bool fromUser = m_open && m_user && m_user->queryValue(fullPath(m_currentPath), name, value) == kRegSuccess;
    if (!fromUser && (!m_open || m_hive.queryValue(fullPath(m_currentPath), name, value) != kRegSuccess))
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    // A user's value of another type still hides the machine's: it raises here and does not fall
    // back.
    if (value.type != RegistryHive::ValueType::Dword)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return static_cast<int32_t>(value.dword);
}

void TRegistry::WriteInteger(const QString& name, int32_t value)
{
    const bool mayWrite = m_open && (m_access & kKeySetValue) != 0;
    bool written = false;
    if (mayWrite && m_user) {
        // The key may so far exist in the machine's hive alone, and setDword refuses a missing
        // file or key, so folder, file and key are made first.
        const QString key = fullPath(normaliseKeyPath(m_currentPath));
        written = QDir().mkpath(QFileInfo(m_user->path()).absolutePath()) && m_user->createKey(key) == kRegSuccess
                  && m_user->setDword(key, name, static_cast<uint32_t>(value)) == kRegSuccess;
    } else if (mayWrite) {
        written = m_hive.setDword(fullPath(m_currentPath), name, static_cast<uint32_t>(value)) == kRegSuccess;
    }
    if (!written)
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

long TNTRegistry::OpenKey(const QString& key, bool canCreate)
{
    QString sub = key;
    const bool relative = !sub.startsWith(u'\\');
    if (!relative)
        sub.remove(0, 1);
    // The key that is meant; the hive tolerates the empty parts a join can leave.
    const QString target = (relative && m_open) ? m_currentPath + u'\\' + sub : sub;

    long status;
    uint32_t access;
    if (m_user) {
        // Layered: the key is there when either hive has it, and it takes values when the user's
        // hive can.
        const QString full = fullPath(normaliseKeyPath(target));
        if (canCreate && !sub.isEmpty()) {
            status = userWritable() && QDir().mkpath(QFileInfo(m_user->path()).absolutePath()) ? m_user->createKey(full)
                                                                                                  : kRegAccessDenied;
            access = kKeyAllAccess;
        } else {
            status = m_user->openKey(full, kKeyRead);
            if (status != kRegSuccess)
                status = m_hive.openKey(full, kKeyRead);
            // The rights follow the user's hive even when the key was found in the machine's,
            // since WriteInteger creates it in the user's.
            access = userWritable() ? kKeyRead | kKeySetValue | kKeyCreateSubKey : kKeyRead;
        }
    } else if (canCreate && !sub.isEmpty()) {
        access = kKeyAllAccess;
        status = m_hive.createKey(fullPath(normaliseKeyPath(target)));
    } else {
        access = kKeyRead | kKeySetValue | kKeyCreateSubKey;
        status = m_hive.openKey(fullPath(normaliseKeyPath(target)), access);
        // A hive that is not writable refuses the first try. After the second, m_access lacks
        // kKeySetValue, so WriteInteger raises without touching the file.
        if (status != kRegSuccess) {
            access = kKeyRead;
            status = m_hive.openKey(fullPath(normaliseKeyPath(target)), access);
        }
    }
    if (status == kRegSuccess)
        changeKey(target, access);
    return status;
}

} // namespace nimbrel
