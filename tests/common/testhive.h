#pragma once
#include "files.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace testhive {

// A hive file in a temporary folder, holding `text`; the folder lives until the test ends.
inline QString makeHive(const QByteArray& text, const QString& name = QStringLiteral("machine.reg"))
{
    static QTemporaryDir dir;
    static int serial = 0;
    const QString folder = dir.path() + QStringLiteral("/h%1").arg(++serial);
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    return testfiles::writeAll(path, text) ? path : QString();
}

inline const QByteArray kStandardHive = "Windows Registry Editor Version 5.00\n"
                                        "\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n"
                                        "\"Coeff\"=dword:00000046\n"
                                        "\"surround\"=dword:0000000c\n"
                                        "\"pixsize\"=dword:00000004\n"
                                        "\"blur\"=dword:00000004\n";

// A fresh hive holding the key with the values 70, 12, 4, 4.
inline QString standardHive()
{
    return makeHive(kStandardHive);
}

} // namespace testhive
