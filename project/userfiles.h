#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>

namespace nimbrel {

// Whether two paths name one file, however they are spelt: through links, "..", another
// relative start or a hard link. Two files that exist are compared by device and inode; a path
// that does not exist by its canonical form (the canonical folder and the name).
bool sameFile(const QString& a, const QString& b);

// What openRegularFile() found.
enum class FileOpening { Opened, Missing, Special, TooLarge, Failed };

// Opens `path` read-only when it is a regular file (also through links) of at most `largest`
// bytes. A pipe, a device, a socket or a folder is never opened, so nothing waits on it or reads
// it without end. `error` takes the system's error number when it is Missing or Failed.
FileOpening openRegularFile(const QString& path, qint64 largest, QFile& file, int* error = nullptr);

// Who may read a file the program writes: as any new file (the umask decides, an existing
// file keeps its mode), or the user alone (0600), for what the program keeps of its own accord.
enum class FileAccess { AsUsual, Private };

// Makes the file at `path` the user's alone (0600), made empty (with its folder) when missing, so
// that a writer that keeps a file's mode, as QSettings does, keeps it private. A link or anything
// but a regular file is left as it is. False when the file is not private now.
bool keepPrivate(const QString& path);

// Writes `data` as the whole file, atomically: an existing file is replaced only once the new
// one is complete, and a failed write leaves it as it was. Returns the error text, empty on
// success.
QString writeWholeFile(const QString& path, const QByteArray& data, FileAccess access = FileAccess::AsUsual);

} // namespace nimbrel
