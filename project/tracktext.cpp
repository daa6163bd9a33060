#include "tracktext.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <cmath>

namespace nimbrel {

namespace {

const char* sourceName(MaskSource s)
{
    switch (s) {
    case MaskSource::Hand:
        return "hand";
    case MaskSource::Filled:
        return "filled";
    case MaskSource::Carried:
        return "carried";
    default:
        return "tracked"; // tracked, or from a project older than sources
    }
}

QString number(double v)
{
    return QString::number(v, 'g', 10);
}

} // namespace

QByteArray trackCsv(const MyTargetImage& track, int32_t frames)
{
    QByteArray out = "frame,x,y,w,h,score,source\n";
    for (int32_t f = 0; f < frames; ++f) {
        if (!hasMask(track, f) || size_t(f) >= track.FrameH.size())
            continue;
        const size_t k = size_t(f);
        const std::optional<double> score = frameScore(track, f);
        out += QStringLiteral("%1,%2,%3,%4,%5,%6,%7\n")
                   .arg(f)
                   .arg(number(track.FrameX[k]), number(track.FrameY[k]), number(track.FrameW[k]), number(track.FrameH[k]),
                        score ? number(*score) : QString(), QLatin1String(sourceName(frameSource(track, f))))
                   .toUtf8();
    }
    return out;
}

QByteArray trackJson(const MyTargetImage& track, int32_t frames)
{
    QJsonArray masks;
    for (int32_t f = 0; f < frames; ++f) {
        if (!hasMask(track, f) || size_t(f) >= track.FrameH.size())
            continue;
        const size_t k = size_t(f);
        const std::optional<double> score = frameScore(track, f);
        masks.append(QJsonObject{{QStringLiteral("frame"), f},
                                 {QStringLiteral("x"), track.FrameX[k]},
                                 {QStringLiteral("y"), track.FrameY[k]},
                                 {QStringLiteral("w"), track.FrameW[k]},
                                 {QStringLiteral("h"), track.FrameH[k]},
                                 {QStringLiteral("score"), score ? QJsonValue(*score) : QJsonValue()},
                                 {QStringLiteral("source"), QLatin1String(sourceName(frameSource(track, f)))}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("frames"), frames}, {QStringLiteral("masks"), masks}})
        .toJson(QJsonDocument::Indented);
}

QString readTrackFile(const QString& path, QByteArray& text)
{
    constexpr qint64 kLargest = 256 * 1024 * 1024;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    if (in.size() > kLargest)
        return QStringLiteral("it is too large");
    text = in.readAll();
    return {};
}

QString readTrackCsv(const QByteArray& text, int32_t frames, MyTargetImage& track, int32_t* read)
{
    const QList<QByteArray> lines = text.split('\n');
    int header = -1;
    QList<int> column; // frame, x, y, w, h
    struct Mask {
        int32_t frame;
        double v[4];
    };
    QList<Mask> masks;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList cells = line.split(u',');
        if (header < 0) {
            header = i;
            QStringList names;
            for (const QString& c : cells)
                names << c.trimmed().toLower().remove(u'"');
            for (const char* name : {"frame", "x", "y", "w", "h"}) {
                const int at = int(names.indexOf(QLatin1String(name)));
                if (at < 0)
                    return QStringLiteral("Line %1: the header must name the columns frame, x, y, w and h.").arg(i + 1);
                column << at;
            }
            continue;
        }
        Mask m {};
        bool ok = true;
        for (int c = 0; c < 5 && ok; ++c) {
            const QString cell = cells.value(column[c]).trimmed();
            const double v = cell.toDouble(&ok);
            ok = ok && std::isfinite(v) && std::fabs(v) <= 1.0e6;
            if (c == 0) {
                ok = ok && v == std::floor(v);
                m.frame = ok ? int32_t(v) : -1;
            } else {
                m.v[c - 1] = v;
            }
        }
        if (!ok)
            return QStringLiteral("Line %1: frame, x, y, w and h must be numbers.").arg(i + 1);
        if (m.frame < 0 || m.frame >= frames)
            return QStringLiteral("Line %1: the clip has no frame %2 (it has frames 0 to %3).").arg(i + 1).arg(m.frame).arg(frames - 1);
        if (m.v[2] < 1 || m.v[3] < 1)
            return QStringLiteral("Line %1: a mask must be at least one pixel wide and high.").arg(i + 1);
        masks << m;
    }
    if (header < 0)
        return QStringLiteral("The file holds no header line (frame,x,y,w,h).");
    for (const Mask& m : masks) {
        const size_t k = size_t(m.frame);
        if (k >= track.FrameX.size() || k >= track.FrameH.size())
            continue;
        track.FrameX[k] = std::nearbyint(m.v[0]);
        track.FrameY[k] = std::nearbyint(m.v[1]);
        track.FrameW[k] = std::nearbyint(m.v[2]);
        track.FrameH[k] = std::nearbyint(m.v[3]);
        setFrameOrigin(track, m.frame, MaskSource::Hand);
    }
    if (read)
        *read = int32_t(masks.size());
    return {};
}

} // namespace nimbrel
