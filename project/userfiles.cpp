#include "userfiles.h"

#include "projectfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// Falls back to EIO when errno is still 0, as when Qt fails without a system call failing, so that
// a failure is not reported as error 0.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

// The path with every link and ".." resolved as far as it exists: a file not there yet is its
// folder's canonical path and its name.
QString canonicalForm(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // With /a/link leading to /b, a missing /a/link/new.csv becomes /b/new.csv. If the folder is
    // missing too, its absolute path stands in, tidied only as text. cleanPath() also folds the
    // double slash that a file directly in the root gets.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName());
}

} // namespace

bool sameFile(const QString& a, const QString& b)
{
    // An empty path equals nothing, not even another empty one. checkOutput() needs this to get
    // past its loop over the files read and report an empty output as NoName.
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa {}, sb {};
    // Both must exist for this comparison; if either stat fails, the canonical forms decide.
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return canonicalForm(a) == canonicalForm(b);
}

FileOpening openRegularFile(const QString& path, qint64 largest, QFile& file, int* error)
{
    const QByteArray name = QFile::encodeName(path);
    const auto failed = [error](FileOpening what) {
        if (error)
            *error = lastError();
        return what;
    };
    struct stat st {};
    errno = 0;
    // ENOTDIR counts as missing as well: a part of the path that should be a folder is a file, so
    // nothing can exist below it.
    if (::stat(name.constData(), &st) != 0)
        return failed(errno == ENOENT || errno == ENOTDIR ? FileOpening::Missing : FileOpening::Failed);
    if (!S_ISREG(st.st_mode))
        return FileOpening::Special;
    // A file of exactly `largest` bytes is accepted, so a caller that reads up to `largest` bytes
    // gets all of it.
    if (st.st_size > largest)
        return FileOpening::TooLarge;
    // Without waiting, should the name have become a pipe meanwhile; what was opened is checked again.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(errno == ENOENT || errno == ENOTDIR ? FileOpening::Missing : FileOpening::Failed);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest) {
        ::close(fd);
        return S_ISREG(st.st_mode) ? FileOpening::TooLarge : FileOpening::Special;
    }
    // The caller's QFile may still be open on something else, and its name may only be set while
    // it is closed.
    file.close();
    file.setFileName(path);
    // From here AutoCloseHandle makes `file` the owner of the descriptor; when open() fails it is
    // still this function's to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(FileOpening::Failed);
    }
    return FileOpening::Opened;
}

bool keepPrivate(const QString& path)
{
    // The result is not looked at: without the folder, the open below fails and returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Not through a link, and without waiting on a pipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    struct stat st {};
    // The mode given to open() counts only for a file it creates, so an existing one needs
    // fchmod(). Working on the descriptor means the file checked is the file changed.
    const bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    return done;
}

namespace {

// Writes the whole file as writeWholeFile says, given `mode` when it is not negative.
QString writeWhole(const QString& path, const QByteArray& data, int mode)
{
    QSaveFile out(path);
    errno = 0;
    // Unbuffered, so that a write the system cuts short (a full disk, a file size limit) fails
    // here: a buffered QSaveFile can report such a commit as done after writing part of the file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fileErrorText(lastError());
    // A private file is the user's alone before a byte of it is written.
    if (mode >= 0 && ::fchmod(out.handle(), mode_t(mode)) != 0) {
        const int error = lastError();
        out.cancelWriting();
        return fileErrorText(error);
    }
    errno = 0;
    if (out.write(data) != data.size() || out.error() != QFileDevice::NoError) {
        const int error = lastError();
        out.cancelWriting();
        return fileErrorText(error);
    }
    errno = 0;
    if (!out.commit())
        return fileErrorText(lastError());
    return {};
}

} // namespace

QString writeWholeFile(const QString& path, const QByteArray& data, FileAccess access)
{
    return writeWhole(path, data, access == FileAccess::Private ? int(S_IRUSR | S_IWUSR) : -1);
}

QString writeWholeFile(const QString& path, const QByteArray& data, unsigned mode)
{
    return writeWhole(path, data, int(mode & 07777));
}

bool OutputCheck::nameRefused() const
{
    // NameTooLong falls under the default, since a shorter name in the same folder could do.
    switch (problem) {
    case OutputProblem::NoFolder:
    case OutputProblem::FolderIsFile:
    case OutputProblem::FolderClosed:
    case OutputProblem::None:
        return false;
    default:
        return true;
    }
}

OutputCheck checkOutput(const QString& out, const QList<ReadFile>& read, const QStringList& suffixes,
                        const QString& writer)
{
    const auto refused = [](OutputProblem problem, const QString& text) { return OutputCheck{problem, text}; };
    // Comes first, so that an output which is also an input is reported as such, whatever else is
    // wrong with it.
    for (const ReadFile& in : read)
        if (sameFile(out, in.path))
            return refused(OutputProblem::IsRead,
                           QStringLiteral("the output file '%1' is the %2 being read; please choose another name")
                               .arg(out, in.what));
    if (out.isEmpty())
        return refused(OutputProblem::NoName, QStringLiteral("-o names no file: give the output's name"));
    if (out.endsWith(u'/'))
        return refused(OutputProblem::NamesFolder,
                       QStringLiteral("the output '%1' names a folder: give a file's name in it").arg(out));
    const QFileInfo info(out);
    // Links are followed: one to a regular file passes, one to a folder is refused.
    if (info.exists() && !info.isFile())
        return refused(OutputProblem::NotRegular, QStringLiteral("the output '%1' is not a regular file").arg(out));
    // Only the text after the last dot counts, in lower case: "a.b.CSV" gives "csv". Entries of
    // `suffixes` must therefore be lower case and without a dot; "csv" and "json" are shown as
    // ".csv, .json".
    if (!suffixes.contains(info.suffix().toLower()))
        return refused(OutputProblem::WrongSuffix,
                       QStringLiteral("%1 does not write '%2': the output's name must end in .%3")
                           .arg(writer, out, suffixes.join(QStringLiteral(", ."))));
    // The place is checked before the work: the folder is there and takes a new file, and the
    // name fits the file system.
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return refused(OutputProblem::NoFolder, QStringLiteral("cannot write '%1': the folder '%2' does not exist")
                                                    .arg(out, folder.filePath()));
    if (!folder.isDir())
        return refused(OutputProblem::FolderIsFile,
                       QStringLiteral("cannot write '%1': '%2' is not a folder").arg(out, folder.filePath()));
    // pathconf() gives -1 for no limit or on failure, and the length check is then skipped. The
    // limit is in bytes, so the encoded name is measured: an "é" takes two in UTF-8.
    const long longest = ::pathconf(QFile::encodeName(folder.filePath()).constData(), _PC_NAME_MAX);
    const qsizetype nameBytes = QFile::encodeName(info.fileName()).size();
    if (longest > 0 && nameBytes > longest)
        return refused(OutputProblem::NameTooLong,
                       QStringLiteral("the output's name is %1 bytes long, longer than the %2 bytes a name may have "
                                      "in '%3'")
                           .arg(nameBytes)
                           .arg(longest)
                           .arg(folder.filePath()));
    // Making a real file also finds what permission bits don't show, such as a read-only file
    // system. The output itself is not touched, and the probe is removed when it goes out of
    // scope.
    QTemporaryFile probe(QDir(folder.filePath()).filePath(QStringLiteral(".nimbrel-XXXXXX")));
    if (!probe.open())
        return refused(OutputProblem::FolderClosed,
                       QStringLiteral("cannot write '%1': no file can be made in the folder '%2' (%3)")
                           .arg(out, folder.filePath(), QString::fromLocal8Bit(std::strerror(errno))));
    return {};
}

} // namespace nimbrel
