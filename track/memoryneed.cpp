#include "memoryneed.h"

#include <QFile>
#include <algorithm>

namespace nimbrel {

namespace {

// Pictures of the clip's size that any export holds: the decoder's frames in flight, the frame
// painted and its converted copy, and the read-back's rings afterwards; fewer for a short clip.
constexpr int32_t kHeldPictures = 8;
constexpr int32_t kHeldPicturesMore = 12;
// Pictures an encoder that looks ahead keeps before it gives out the first packet.
constexpr int32_t kLookAheadPictures = 40;

bool looksAhead(const QString& encoder)
{
    return encoder == QLatin1String("libx264") || encoder == QLatin1String("libx265")
        || encoder == QLatin1String("libvpx-vp9");
}

// "15.0 GB", or below a gigabyte "640.5 MB".
QString amount(qint64 bytes)
{
    constexpr double mb = double(qint64(1) << 20), gb = double(qint64(1) << 30);
    if (double(bytes) < gb)
        return QString::number(double(bytes) / mb, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / gb, 'f', 1) + QStringLiteral(" GB");
}

} // namespace

qint64 availableMemory()
{
    if (qEnvironmentVariableIsSet("NIMBREL_AVAILABLE_MEMORY")) {
        bool ok = false;
        const qint64 given = qEnvironmentVariable("NIMBREL_AVAILABLE_MEMORY").toLongLong(&ok);
        return ok && given > 0 ? given : 0;
    }
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // /proc reports a size of 0: the lines are read until the one wanted.
    for (QByteArray line = meminfo.readLine(); !line.isEmpty(); line = meminfo.readLine()) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> parts = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 kilobytes = parts.value(0).toLongLong(&ok);
        return ok && kilobytes > 0 ? kilobytes * 1024 : 0;
    }
    return 0;
}

qint64 exportMemoryNeed(int width, int height, int32_t frames, const QString& encoder)
{
    const qint64 picture = qint64(std::max(width, 0)) * qint64(std::max(height, 0)) * 4;
    frames = std::max<int32_t>(frames, 1);
    qint64 pictures = kHeldPictures + std::min(frames, kHeldPicturesMore);
    if (looksAhead(encoder))
        pictures += std::min(frames, kLookAheadPictures);
    return picture * pictures;
}

QString memoryRefusal(const QString& what, qint64 need, qint64 available)
{
    if (available <= 0 || need <= available)
        return {};
    return QStringLiteral("%1 needs about %2 of memory, and this machine has %3 available.")
        .arg(what, amount(need), amount(available));
}

} // namespace nimbrel
