/*
 * Runs ffprobe or ffmpeg as a child process, waits for it to end and turns what it prints into
 * values a test can compare. Stream facts come from ffprobe's JSON, audio packets from ffmpeg's
 * frame listing. A program that cannot be started or runs out of time gives an empty list, the
 * same answer as a file with nothing to list.
 */
#pragma once
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// What the ffprobe program says of a file's streams.
namespace probe {

struct Stream {
    // The rate stays text, since ffprobe writes it as a fraction such as 10/1.
    QString type, codec, title, rate;
    int width = 0, height = 0;
    int packets = -1;
};

inline QList<Stream> streams(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_packets:stream_tags=title"),
             QStringLiteral("-of"), QStringLiteral("json"), path});
    QList<Stream> out;
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return out;
    const QJsonArray list = QJsonDocument::fromJson(p.readAllStandardOutput()).object().value(QStringLiteral("streams")).toArray();
    for (const QJsonValue& v : list) {
        const QJsonObject o = v.toObject();
        Stream s;
        s.type = o.value(QStringLiteral("codec_type")).toString();
        s.codec = o.value(QStringLiteral("codec_name")).toString();
        // An audio stream has no width or height, which leaves both 0.
        s.width = o.value(QStringLiteral("width")).toInt();
        s.height = o.value(QStringLiteral("height")).toInt();
        s.rate = o.value(QStringLiteral("r_frame_rate")).toString();
        // ffprobe writes this count as a JSON string, so toInt() on the value itself would give 0.
        s.packets = o.value(QStringLiteral("nb_read_packets")).toString().toInt();
        s.title = o.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString();
        out << s;
    }
    return out;
}

// Size and checksum of every packet of the first audio stream, as `ffmpeg -c copy` sees them.
inline QStringList audioPackets(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-c"),
                                       QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("framemd5"),
                                       QStringLiteral("-")});
    QStringList out;
    if (!p.waitForFinished(300000))
        return out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(u'#') || line.trimmed().isEmpty())
            continue;
        // The fields are stream, dts, pts, duration, size and checksum; leaving out the times lets
        // packets that only moved in time compare equal.
        const QStringList f = line.split(u',');
        if (f.size() >= 6)
            out << f[4].trimmed() + u' ' + f[5].trimmed(); // size and checksum
    }
    return out;
}

} // namespace probe
