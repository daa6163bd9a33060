#pragma once
#include <QString>
#include <cstdint>
#include <vector>

namespace nimbrel {

// Status codes of the registry calls.
inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;
inline constexpr long kRegAccessDenied = 5;
inline constexpr long kRegInvalidParameter = 87;
inline constexpr long kRegBadDb = 1009;

// Access rights a key is opened with.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// A machine-wide registry kept in one text file in the syntax of a registry export:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tarsewell\Nimbrel]
//   "Coeff"=dword:00000046
//   "pixsize"="4"
//
// A key exists when a section names it or a key below it. Key and value names compare without
// regard to ASCII case. Lines that cannot be read are skipped and kept as they are when the file
// is written again; a value given twice counts with its last occurrence. The file may be UTF-8
// or UTF-16 with a byte-order mark (as exports are), and is written back in its own encoding
// and line ends. Only a regular file of at most 1 MB is read (no pipe, no device): anything else
// at the path holds no keys and is never written over.
//
// Every call reads the file anew, so values written by another program are seen at once. A write
// takes a lock file beside the hive, reads the file again, changes only the lines it must and
// replaces the file atomically. The hive counts as read-only when the file is marked read-only
// (no write permission bit at all, honoured for every user) or when its file or folder cannot be
// written by this process.
class RegistryHive {
public:
    explicit RegistryHive(QString path);
    const QString& path() const { return m_path; }

    enum class ValueType { Dword, String, Other };
    struct Value {
        ValueType type = ValueType::Other;
        uint32_t dword = 0;
        QString text;
    };

    // `key` is a full path: the root key's name, then the sub keys, separated by backslashes.
    long openKey(const QString& key, uint32_t access) const;
    long createKey(const QString& key);
    long queryValue(const QString& key, const QString& name, Value& out) const;
    long setDword(const QString& key, const QString& name, uint32_t value);

    bool writable() const;

private:
    QString m_path;
};

// Canonical form of a key path: separators single, no leading or trailing backslash.
QString normaliseKeyPath(const QString& key);

} // namespace nimbrel
