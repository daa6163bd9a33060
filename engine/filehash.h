#pragma once
#include <QByteArray>

class QIODevice;

namespace nimbrel {

// The SHA-256 of everything `device` gives from where it stands, as 32 bytes; false in `ok` when
// it could not be read to its end. Worked out with the processor's SHA instructions where it has
// them, several times faster than without.
QByteArray sha256Of(QIODevice& device, bool& ok);

} // namespace nimbrel
