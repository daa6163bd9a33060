#include "projectfile.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace nimbrel {

namespace {

// The error number of the call that just failed, or a general one when the system gave none.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

QByteArray doubleBytes(double v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

} // namespace

QString fileErrorText(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("File not found");
    case ENAMETOOLONG:
    case EINVAL:
        return QStringLiteral("Invalid filename");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("File access denied");
    default:
        return QStringLiteral("I/O error %1").arg(error);
    }
}

QByteArray projectPathBlock(const QString& path, bool* cut)
{
    QByteArray bytes = QFile::encodeName(path);
    const bool tooLong = bytes.size() > 255;
    if (tooLong) {
        qsizetype end = 255;
        // Never end inside a character: back up over continuation bytes to its first byte.
        while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    if (cut)
        *cut = tooLong;
    QByteArray block(256, '\0');
    block[0] = char(uchar(bytes.size()));
    std::memcpy(block.data() + 1, bytes.constData(), size_t(bytes.size()));
    return block;
}

QString writeProject(const QString& file, const QString& clipPath, int32_t lastframe, const MyTargetImage& track,
                     bool* pathCut)
{
    QByteArray data = projectPathBlock(clipPath, pathCut);
    QByteArray count(4, '\0');
    qToLittleEndian(lastframe, count.data());
    data += count;
    for (int32_t i = 0; i < lastframe; ++i) {
        const size_t k = size_t(i);
        const auto at = [k](const locationarray& a) { return k < a.size() ? a[k] : 0.0; };
        data += doubleBytes(k < track.FrameX.size() ? track.FrameX[k] : kNoMask);
        data += doubleBytes(at(track.FrameY));
        data += doubleBytes(at(track.FrameW));
        data += doubleBytes(at(track.FrameH));
    }
    QSaveFile out(file);
    errno = 0;
    // Unbuffered, so that a write the system cuts short (a full disk, a file size limit) fails
    // here: a buffered QSaveFile can report such a commit as done after writing part of the file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fileErrorText(lastError());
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

QString ProjectReader::open(const QString& file)
{
    m_file.close();
    m_file.setFileName(file);
    if (QFileInfo(file).isDir())
        return fileErrorText(EACCES); // a folder is not a file to read
    errno = 0;
    if (!m_file.open(QIODevice::ReadOnly))
        return fileErrorText(lastError());
    const QByteArray head = m_file.read(kProjectHeadSize);
    if (head.size() < kProjectHeadSize) {
        m_file.close();
        return QStringLiteral("This is not a project file: it is shorter than a project's %1-byte head.")
            .arg(kProjectHeadSize);
    }
    const int length = uchar(head[0]);
    m_clipPath = QFile::decodeName(head.mid(1, length));
    m_count = qFromLittleEndian<int32_t>(head.constData() + 256);
    return {};
}

QString ProjectReader::readRecords(int32_t lastframe, MyTargetImage& track)
{
    for (int32_t i = 0; i < lastframe; ++i) {
        const size_t k = size_t(i);
        if (k >= track.FrameX.size())
            break;
        double values[4];
        int got = 0;
        for (; got < 4; ++got) {
            char bytes[8];
            errno = 0;
            const qint64 n = m_file.read(bytes, 8);
            if (n < 0)
                return fileErrorText(lastError());
            if (n < 8)
                break; // the end of the file: nothing more is delivered
            values[got] = qFromLittleEndian<double>(bytes);
        }
        bool sound = true;
        for (int v = 0; v < got; ++v)
            sound = sound && std::isfinite(values[v]);
        if (!sound) {
            track.FrameX[k] = kNoMask;
        } else {
            locationarray* arrays[4] = {&track.FrameX, &track.FrameY, &track.FrameW, &track.FrameH};
            for (int v = 0; v < got; ++v)
                (*arrays[v])[k] = values[v];
        }
        if (got < 4)
            break;
    }
    return {};
}

} // namespace nimbrel
