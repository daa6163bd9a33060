#pragma once
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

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
// The same, the file given the permission bits `mode` (0644, ...) before a byte of it is written.
QString writeWholeFile(const QString& path, const QByteArray& data, unsigned mode);

// A file a command reads, and what it is to the command ("clip", "project", ...).
struct ReadFile {
    QString path;
    QString what;
};

// Why an output path is refused before any work is done, if it is.
enum class OutputProblem {
    None,
    IsRead,        // it is one of the files read (however named)
    NoName,        // the path is empty
    NamesFolder,   // it ends in '/'
    NotRegular,    // something other than a regular file is there
    WrongSuffix,   // its extension is none of those written
    NoFolder,      // its folder does not exist
    FolderIsFile,  // its folder is no folder
    NameTooLong,   // its name is longer than the folder's file system takes
    FolderClosed,  // no file can be made in its folder
};

struct OutputCheck {
    OutputProblem problem = OutputProblem::None;
    QString text; // the refusal, for a command line ("the output file 'x' is the clip being read; ...")
    // The name itself is refused (else the place cannot take the file).
    bool nameRefused() const;
    explicit operator bool() const { return problem != OutputProblem::None; }
};

// The checks on an output before a command writes it, in this order: it is none of the files
// `read` (however named); it names a file; nothing but a regular file is there; it ends in one of
// `suffixes` (`writer` is who writes it, as the refusal names it); its folder exists, takes a
// new file, and its file system takes a name of that length.
OutputCheck checkOutput(const QString& out, const QList<ReadFile>& read, const QStringList& suffixes,
                        const QString& writer);

} // namespace nimbrel
