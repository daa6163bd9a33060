/*
 * Makes video files by running ffmpeg, either from its built-in generated sources or from pictures
 * piped to its standard input. Both makers block until the program ends and return the file's
 * path, or an empty string on failure, so a test has to check the path before opening it. An
 * existing file of that name is overwritten.
 */
#pragma once
#include <QDir>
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
    QStringList all{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    all += args;
    p.start(QStringLiteral("ffmpeg"), all);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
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
    // The generated sources never end by themselves: the frame count stops the picture, and
    // -shortest below stops the tone with it.
    args += {QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-c:v"), codec};
    if (codec == QLatin1String("mjpeg"))
        args += {QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuvj420p")};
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
    // Raw video carries no header: ffmpeg cuts the bytes into frames by this one size, so a
    // picture of another size would shift all that follow.
    const QSize size = images.first().size();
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
        // RGB888 has the byte order of rgb24, but QImage pads rows to a multiple of 4 bytes: at
        // width 150 a row holds 450 bytes and takes 452, so only width * 3 bytes of each are
        // written.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        for (int y = 0; y < rgb.height(); ++y)
            p.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    // End of input tells ffmpeg that the last picture has come; without it the program would go on
    // waiting for more.
    p.closeWriteChannel();
    return p.waitForFinished(120000) && p.exitCode() == 0 ? path : QString();
}

} // namespace testclips
