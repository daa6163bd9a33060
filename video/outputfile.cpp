#include "outputfile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// FFmpeg 7 hands the bytes to write as const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const uint8_t*;
#else
using WrittenBytes = uint8_t*;
#endif

constexpr int kIoBuffer = 1 << 16;
constexpr qsizetype kRandomTail = 11; // "XXXXXX.part"

// One I/O context's place in the file: each has its own, so that the MP4 muxer's reading and
// writing at once do not move each other.
struct FileIo {
    int fd = -1;
    int64_t pos = 0;
};

int readIo(void* opaque, uint8_t* buf, int size)
{
    auto* io = static_cast<FileIo*>(opaque);
    for (;;) {
        const ssize_t n = pread(io->fd, buf, size_t(size), io->pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        io->pos += n;
        return int(n);
    }
}

int writeIo(void* opaque, WrittenBytes buf, int size)
{
    auto* io = static_cast<FileIo*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = pwrite(io->fd, buf + done, size_t(size - done), io->pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR(EIO);
        io->pos += n;
        done += int(n);
    }
    return done;
}

int64_t seekIo(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<FileIo*>(opaque);
    struct stat st = {};
    if (whence & AVSEEK_SIZE)
        return fstat(io->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += io->pos;
        break;
    case SEEK_END:
        if (fstat(io->fd, &st) != 0)
            return AVERROR(errno);
        offset += st.st_size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    io->pos = offset;
    return offset;
}

AVIOContext* makeIo(int fd, bool write)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    auto* io = new FileIo{fd, 0};
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, kIoBuffer, write ? 1 : 0, io, write ? nullptr : readIo,
                                                  write ? writeIo : nullptr, seekIo)
                             : nullptr;
    if (!pb) {
        av_free(buffer);
        delete io;
    }
    return pb;
}

void freeIo(AVIOContext*& pb)
{
    if (!pb)
        return;
    delete static_cast<FileIo*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

// The muxer may open its own file again, to read it: that is served from the descriptor.
int openAgain(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**)
{
    const int fd = int(reinterpret_cast<intptr_t>(s->opaque)) - 1;
    if (fd < 0 || (flags & AVIO_FLAG_WRITE) || !url || !s->url || std::strcmp(url, s->url) != 0)
        return AVERROR(EPERM);
    *pb = makeIo(fd, false);
    return *pb ? 0 : AVERROR(ENOMEM);
}

int closeAgain(AVFormatContext*, AVIOContext* pb)
{
    freeIo(pb);
    return 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the folder `dir` is the file open as `fd` (not a link to it, nor another).
bool namedAs(int dir, const QByteArray& name, int fd)
{
    struct stat there = {}, mine = {};
    return fstatat(dir, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &mine) == 0
           && S_ISREG(there.st_mode) && sameFile(there, mine);
}

// The letters of a part's random tail.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Whether `st` is as `create` makes a part: a regular file of this user's, of one name, that only
// they can read and write.
bool madeAsPart(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0600 && st.st_nlink == 1;
}

// Removes the parts of the same output (names made from `pattern`) that no writer holds: those
// of a run that was killed. Only a file named and made as `create` makes a part is taken; one a
// running writer holds is locked. Nothing else is opened: not a link, nor a device or a FIFO.
void removeStale(int dir, const QByteArray& pattern)
{
    const int listed = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            close(listed);
        return;
    }
    const qsizetype tail = pattern.size() - kRandomTail;
    const QByteArray head = pattern.left(tail);
    while (const dirent* e = readdir(entries)) {
        const QByteArray name(e->d_name);
        if (name.size() != pattern.size() || !name.startsWith(head) || !name.endsWith(".part"))
            continue;
        bool random = true;
        for (qsizetype i = tail; i < name.size() - 5; ++i)
            random = random && std::strchr(kLetters, name[i]) != nullptr;
        struct stat named = {}, opened = {};
        if (!random || fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !madeAsPart(named))
            continue;
        const int fd = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (fstat(fd, &opened) == 0 && sameFile(named, opened) && madeAsPart(opened) && flock(fd, LOCK_EX | LOCK_NB) == 0
            && namedAs(dir, name, fd))
            unlinkat(dir, e->d_name, 0);
        close(fd);
    }
    closedir(entries);
}

} // namespace

QString outputPartPattern(const QString& name)
{
    constexpr qsizetype kLongestName = 255; // bytes, NAME_MAX of the usual file systems
    constexpr qsizetype kAdded = 13;        // ".", ".XXXXXX.part"
    QString kept = name;
    while (!kept.isEmpty() && QFile::encodeName(kept).size() + kAdded > kLongestName)
        kept.chop(kept.size() >= 2 && kept.back().isLowSurrogate() ? 2 : 1);
    return QStringLiteral(".%1.XXXXXX.part").arg(kept);
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::create(const QString& path)
{
    discard();
    const QFileInfo target(path);
    if (target.fileName().isEmpty()) {
        errno = EISDIR;
        return false;
    }
    m_folder = target.absolutePath();
    m_target = QFile::encodeName(target.fileName());
    m_dir = open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        return false;
    const QByteArray pattern = QFile::encodeName(outputPartPattern(target.fileName()));
    removeStale(m_dir, pattern);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = pattern;
        for (qsizetype i = name.size() - kRandomTail; i < name.size() - 5; ++i)
            name[i] = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        const int fd = openat(m_dir, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        // Private whatever the umask took from it: that mode tells a killed run's part.
        fchmod(fd, 0600);
        // Locked at once, and still there once locked: another run's clearing of killed runs'
        // parts may have taken it between the two. A file system that has no locks gets an
        // unlocked part (and clears none: each looks held).
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) && namedAs(m_dir, name, fd)) {
            m_fd = fd;
            m_part = name;
            return true;
        }
        close(fd);
    }
    errno = EEXIST;
    return false;
}

bool OutputFile::attach(AVFormatContext* oc)
{
    if (m_fd < 0 || !oc)
        return false;
    oc->pb = makeIo(m_fd, true);
    if (!oc->pb)
        return false;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    oc->opaque = reinterpret_cast<void*>(intptr_t(m_fd) + 1);
    oc->io_open = openAgain;
    oc->io_close2 = closeAgain;
    return true;
}

int OutputFile::detach(AVFormatContext* oc, bool durable)
{
    if (!oc || !oc->pb)
        return 0;
    avio_flush(oc->pb);
    int error = oc->pb->error;
    freeIo(oc->pb);
    oc->opaque = nullptr;
    if (durable && error >= 0 && m_fd >= 0 && fdatasync(m_fd) != 0 && errno != EINVAL)
        error = AVERROR(errno);
    return error < 0 ? error : 0;
}

bool OutputFile::stillNamed(const QByteArray& name) const
{
    return m_dir >= 0 && m_fd >= 0 && !name.isEmpty() && namedAs(m_dir, name, m_fd);
}

bool OutputFile::putInPlace(QString& reason)
{
    if (!stillNamed(m_part)) {
        reason = QStringLiteral("the file being written (%1) was removed or replaced by another while it was written")
                     .arg(partPath());
        return false;
    }
    // The file replaced keeps its permissions; a new one gets those a new file gets.
    struct stat old = {};
    mode_t mode = 0;
    if (fstatat(m_dir, m_target.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 0777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(m_fd, mode);
    if (renameat(m_dir, m_part.constData(), m_dir, m_target.constData()) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_part.clear();
    const bool placed = stillNamed(m_target);
    if (!placed)
        reason = QStringLiteral("the written file was replaced by another as it took its name");
    discard();
    return placed;
}

void OutputFile::discard()
{
    if (stillNamed(m_part))
        unlinkat(m_dir, m_part.constData(), 0);
    m_part.clear();
    if (m_fd >= 0)
        close(m_fd);
    if (m_dir >= 0)
        close(m_dir);
    m_fd = m_dir = -1;
}

QString OutputFile::partPath() const
{
    return m_part.isEmpty() ? QString() : QDir(m_folder).filePath(QFile::decodeName(m_part));
}

} // namespace nimbrel
