#include "ntregistry.h"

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

TRegistry::TRegistry(const QString& hivePath) : m_hive(hivePath) {}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::setRootKey(RootKey root)
{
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
    CloseKey();
    m_open = true;
    m_currentPath = path;
    m_access = access;
}

int32_t TRegistry::ReadInteger(const QString& name)
{
    RegistryHive::Value value;
    if (!m_open || m_hive.queryValue(fullPath(m_currentPath), name, value) != kRegSuccess)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (value.type != RegistryHive::ValueType::Dword)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return static_cast<int32_t>(value.dword);
}

void TRegistry::WriteInteger(const QString& name, int32_t value)
{
    const bool mayWrite = m_open && (m_access & kKeySetValue) != 0;
    if (!mayWrite
        || m_hive.setDword(fullPath(m_currentPath), name, static_cast<uint32_t>(value)) != kRegSuccess)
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
    if (canCreate && !sub.isEmpty()) {
        access = kKeyAllAccess;
        status = m_hive.createKey(fullPath(normaliseKeyPath(target)));
    } else {
        access = kKeyRead | kKeySetValue | kKeyCreateSubKey;
        status = m_hive.openKey(fullPath(normaliseKeyPath(target)), access);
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
