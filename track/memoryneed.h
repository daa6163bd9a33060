#pragma once
#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace nimbrel {

// The memory the machine has for new work, in bytes: what the system says is available
// (MemAvailable of /proc/meminfo), or the number of bytes NIMBREL_AVAILABLE_MEMORY gives where
// it is set (how a machine of a chosen size is tried). 0 when it is not known.
qint64 availableMemory();

// About the most memory an export of `frames` frames of width x height, compressed with
// `encoder`, holds at once: pictures decoded ahead, painted, converted and read back, and for
// an encoder that looks ahead (H.264, HEVC, VP9) the pictures waiting in it. A picture of the
// clip's size counts four bytes a pixel. Tracks hold little beside.
qint64 exportMemoryNeed(int width, int height, int32_t frames, const QString& encoder);

// What refuses work that needs `need` bytes where `available` are free: "An export of 8192 x
// 8192 pixels needs about 14.9 GB of memory, and this machine has 11.2 GB available.", with
// `what` in front; empty when it fits or when `available` is not known (0).
QString memoryRefusal(const QString& what, qint64 need, qint64 available);

} // namespace nimbrel
