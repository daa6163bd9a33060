#pragma once
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

// Test clips are made at test time with the ffmpeg program.
namespace testclips {

inline bool runFfmpeg(const QStringList& args)
{
    QProcess p;
    QStringList all{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    all += args;
    p.start(QStringLiteral("ffmpeg"), all);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A clip of `frames` frames of moving test pattern, MJPEG, optionally with a sine tone.
inline QString makeClip(const QDir& dir, const QString& name, int frames, int w = 160, int h = 120,
                        bool audio = false, const QString& codec = QStringLiteral("mjpeg"))
{
    const QString path = dir.filePath(name);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1x%2:rate=10").arg(w).arg(h)};
    if (audio)
        args += {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:sample_rate=22050")};
    args += {QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-c:v"), codec};
    if (codec == QLatin1String("mjpeg"))
        args += {QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuvj420p")};
    if (audio)
        args += {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-shortest")};
    args += path;
    return runFfmpeg(args) ? path : QString();
}

} // namespace testclips
