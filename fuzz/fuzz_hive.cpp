// Settings hives of any content: reading never fails hard, and a write keeps the file readable.
#include "fuzzfile.h"
#include "ntregistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nimbrel;
    const QString hive = inputFile(data, size, ".reg");
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(QStringLiteral("SOFTWARE\\Tarsewell\\Nimbrel\\"), false) != 0)
        return 0;
    for (const char* name : {"Coeff", "surround", "pixsize", "blur"}) {
        try {
            reg.ReadInteger(QString::fromLatin1(name));
        } catch (const ERegistryException&) {
        }
    }
    try {
        reg.WriteInteger(QStringLiteral("Coeff"), 70);
        if (reg.ReadInteger(QStringLiteral("Coeff")) != 70)
            __builtin_trap(); // a value written must read back
    } catch (const ERegistryException&) {
    }
    return 0;
}
