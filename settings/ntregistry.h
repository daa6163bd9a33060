#pragma once
#include "registryhive.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace nimbrel {

enum class RootKey : uint32_t {
    HKEY_CLASSES_ROOT = 0x80000000,
    HKEY_CURRENT_USER = 0x80000001,
    HKEY_LOCAL_MACHINE = 0x80000002,
    HKEY_USERS = 0x80000003,
    HKEY_CURRENT_CONFIG = 0x80000005,
};

QString rootKeyName(RootKey root);

// The machine-wide hive this build of the program uses.
QString machineHivePath();
// The user's own hive: $XDG_CONFIG_HOME/nimbrel/user.reg (~/.config/nimbrel/user.reg).
QString userHivePath();

// Raised by the value operations; what() is the text shown to the user.
class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// A root key, and the key currently open below it with its path and access.
//
// Given a user's hive as well, the two are one store in layers: a key is there when either hive
// has it, a value is read from the user's hive where it has one and from the machine's hive
// otherwise, and values are written to the user's hive (made, with its folder, on the first
// write). A user who may not write the machine's hive can then keep settings of their own; the
// key, the value names, their types and the messages stay the same.
class TRegistry {
public:
    explicit TRegistry(const QString& hivePath, const QString& userHivePath = QString());
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void setRootKey(RootKey root); // closes the current key
    RootKey rootKey() const { return m_root; }
    bool hasCurrentKey() const { return m_open; }
    const QString& CurrentPath() const { return m_currentPath; }
    uint32_t currentAccess() const { return m_access; }

    // Reads a REG_DWORD value. Raises "Failed to get data for '<name>'" when the value cannot be
    // read and "Invalid data type for '<name>'" when it holds another type.
    int32_t ReadInteger(const QString& name);
    // Stores a REG_DWORD value; raises "Failed to set data for '<name>'" when that is refused.
    void WriteInteger(const QString& name, int32_t value);
    void CloseKey();

protected:
    QString fullPath(const QString& below) const;
    void changeKey(const QString& path, uint32_t access);

    // Whether the user's hive can take values: its file is writable, or it can be made.
    bool userWritable() const;

    RegistryHive m_hive;
    std::optional<RegistryHive> m_user;
    RootKey m_root = RootKey::HKEY_CURRENT_USER;
    bool m_open = false;
    QString m_currentPath;
    uint32_t m_access = 0;
};

class TNTRegistry : public TRegistry {
public:
    using TRegistry::TRegistry;

    // Opens `key` (absolute when it starts with a backslash, else below the current key) and
    // makes it current. With canCreate a missing key is created. Without it the key is opened
    // for reading and writing, or failing that for reading alone. Returns the status of the
    // last call made, 0 on success; on failure the current key stays as it was.
    long OpenKey(const QString& key, bool canCreate);
};

} // namespace nimbrel
