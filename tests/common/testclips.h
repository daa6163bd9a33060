/*
 * Makes small video clips for tests by running the ffmpeg program, from a generated pattern, from
 * given pictures, or from a pattern clip whose bytes are then damaged. Each maker writes into the
 * caller's folder and returns the clip's path, or an empty string when a step it checks fails, so
 * a test should check the result before opening it. The calls block until ffmpeg ends, and share
 * no state beyond the files in the folder.
 */
#pragma once
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Test clips are made at test time with the ffmpeg program.
namespace testclips {

inline bool runFfmpeg(const QStringList& args)
{
    QProcess p;
    // Without -y ffmpeg would refuse or ask before replacing an existing file.
    QStringList all{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    all += args;
    p.start(QStringLiteral("ffmpeg"), all);
    // False as well when ffmpeg cannot be started or runs longer than two minutes.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A clip of `frames` frames of moving test pattern, MJPEG, optionally with a sine tone.
inline QString makeClip(const QDir& dir, const QString& name, int frames, int w = 160, int h = 120,
                        bool audio = false, const QString& codec = QStringLiteral("mjpeg"))
{
    const QString path = dir.filePath(name);
    // The pattern has no end of its own; -frames:v below stops it. At 10 frames a second, 30
    // frames last 3 seconds.
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1x%2:rate=10").arg(w).arg(h)};
    // An input must come before the output's options, so the tone is added here and its codec only
    // later.
    if (audio)
        args += {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:sample_rate=22050")};
    args += {QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-c:v"), codec};
    if (codec == QLatin1String("mjpeg"))
        args += {QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuvj420p")};
    // The tone is endless too: -shortest ends the file with the pictures.
    if (audio)
        args += {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-shortest")};
    args += path;
    return runFfmpeg(args) ? path : QString();
}

// A clip of exactly these pictures (all of one size), stored losslessly (FFV1, RGB).
inline QString makeClipFromImages(const QDir& dir, const QString& name, const QList<QImage>& images)
{
    if (images.isEmpty())
        return {};
    const QString path = dir.filePath(name);
    const QSize size = images.first().size();
    // Raw video has no header, so size, pixel format and rate must stand before the input.
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-s"),
             QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), QStringLiteral("-r"), QStringLiteral("10"),
             QStringLiteral("-i"), QStringLiteral("-"), QStringLiteral("-c:v"), QStringLiteral("ffv1"),
             QStringLiteral("-pix_fmt"), QStringLiteral("bgr0"), path});
    if (!p.waitForStarted())
        return {};
    for (const QImage& image : images) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        // Written row by row because QImage pads rows to 4 bytes: at 5 pixels wide a row holds 15
        // bytes but takes 16.
        for (int y = 0; y < rgb.height(); ++y)
            p.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    // End of input tells ffmpeg that the last frame has come; otherwise it would wait for more.
    p.closeWriteChannel();
    return p.waitForFinished(120000) && p.exitCode() == 0 ? path : QString();
}

// A QuickTime clip of 60 frames of moving test pattern, H.264 with B-frames, 640 x 360, with
// `flips` bits flipped in its middle at places a fixed sequence gives: the same damage on every run.
inline QString makeDamagedClip(const QDir& dir, const QString& name, int flips = 20)
{
    // The undamaged clip stays in the folder beside the damaged one.
    const QString whole = dir.filePath(QStringLiteral("whole-") + name);
    if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=640x360:rate=25"), QStringLiteral("-frames:v"), QStringLiteral("60"),
                    QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-bf"), QStringLiteral("2"),
                    QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), whole}))
        return {};
    QFile in(whole);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.readAll();
    // Flips fall within an eighth of the file either side of its middle, leaving both ends intact:
    // for 80000 bytes, from 30000 to 49999.
    const qsizetype middle = bytes.size() / 2, reach = bytes.size() / 8;
    uint32_t state = 7;
    for (int k = 0; k < flips; ++k) {
        state = state * 1103515245u + 12345u;
        // With 80000 bytes the first state is 3429651764, which gives byte 47077 and bit 4.
        const qsizetype at = middle - reach + qsizetype((state >> 8) % uint32_t(2 * reach));
        bytes[at] = char(bytes[at] ^ (1 << (state % 8)));
    }
    QFile out(dir.filePath(name));
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() ? out.fileName() : QString();
}

} // namespace testclips
