#pragma once
#include "trackglobs.h"

#include <QFile>
#include <QString>
#include <cstdint>

namespace nimbrel {

// A project file (.nmd) keeps a clip's path and its per-frame mask rectangles:
//   offset 0    1 byte      L, the length of the path in bytes (0 to 255)
//   offset 1    255 bytes   the path's bytes as the file system has them (UTF-8), then filler
//   offset 256  int32 LE    N, the clip's last frame index when saved
//   offset 260  N records of four little-endian doubles: FrameX, FrameY, FrameW, FrameH
inline constexpr int kProjectHeadSize = 260;
inline constexpr int kProjectRecordSize = 32;

// The text shown for a failed file operation, from the system's error number.
QString fileErrorText(int error);

// The path block: the length byte, at most 255 bytes of the path (cut before a character that
// would not fit whole) and zero filler. `cut` tells whether the path had to be shortened.
QByteArray projectPathBlock(const QString& path, bool* cut = nullptr);

// Writes the project atomically: an existing file is replaced only once the new one is complete.
// Records cover frames 0 to lastframe - 1. Returns the error text, empty on success.
QString writeProject(const QString& file, const QString& clipPath, int32_t lastframe, const MyTargetImage& track,
                     bool* pathCut = nullptr);

// Reading a project: the head first, then, once the clip is open, the records.
class ProjectReader {
public:
    // Opens the file read-only and reads its head. Returns the error text, empty on success.
    QString open(const QString& file);
    const QString& clipPath() const { return m_clipPath; }
    int32_t storedCount() const { return m_count; }

    // Reads the records of frames 0 to lastframe - 1 into the track. A file that ends early
    // delivers what it holds, whole doubles only; the rest keep their values. A record holding
    // a value that is not a finite number leaves its frame without a mask. Returns the error
    // text of a failed read, empty otherwise.
    QString readRecords(int32_t lastframe, MyTargetImage& track);

private:
    QFile m_file;
    QString m_clipPath;
    int32_t m_count = 0;
};

} // namespace nimbrel
