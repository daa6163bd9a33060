#pragma once
#include <QString>

namespace nimbrel {

// Who makes the program, as the About box names them; kept here and nowhere else.
inline QString makerLine()
{
    return QStringLiteral("Made by the Nimbrel developers");
}
inline QString makerAddressText()
{
    return QStringLiteral("example.org");
}
inline QString makerAddress()
{
    return QStringLiteral("https://example.org/");
}

} // namespace nimbrel
