#pragma once
#include "ffmpegptr.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QTemporaryFile>
#include <cstdint>
#include <memory>

struct SwrContext;

namespace nimbrel {

class VideoClip;

// A video compression this FFmpeg build can put into an AVI file.
struct VideoCodecOffer {
    QString encoder; // FFmpeg's encoder name
    QString title;   // what the compression dialog shows
    bool lossless = false;
    bool hasQuality = true;
};

// The offers available here: full frames (uncompressed), Motion JPEG, MPEG-4 part 2, H.264 when
// libx264 is present, and the lossless Ut Video and FFV1.
QList<VideoCodecOffer> videoCodecOffers();

// The user's compression choice for the streams of one export.
struct CompressionChoice {
    QString encoder = QStringLiteral("mjpeg");
    int quality = 90;      // 1 (smallest) to 100 (best)
    int keyFrameEvery = 0; // 0: the codec's own choice
    bool audioPcm = false; // false: the audio is copied packet for packet
};

// Writes a disguised clip as a new AVI: the video frames given one by one, compressed as chosen,
// and the clip's first audio stream copied (or turned into PCM) beside them. The file is written
// under a private temporary name in the chosen folder and takes the chosen name only when
// finish() succeeds, so a failed export never harms a file already there.
class AviExport {
public:
    AviExport();
    ~AviExport();
    AviExport(const AviExport&) = delete;
    AviExport& operator=(const AviExport&) = delete;

    // Opens the encoders and the output. Returns 0, or the code with `operation` naming the step
    // that failed: "open" (the output or the clip's audio) or "Set Format" (the compression).
    // AVIERR_BADSIZE means the chosen compression cannot take frames of the clip's size.
    uint32_t begin(const QString& path, const VideoClip& clip, const CompressionChoice& choice, QString& operation);

    // Compresses and writes frame n: `picture` is the frame as shown (RGB32), `source` the
    // decoder's picture behind it (or null) and `changed` the part of `picture` that differs from
    // it. Returns 0 or the code of the failed write; `convertFailed` tells a failed conversion.
    uint32_t writeFrame(int32_t n, const QImage& picture, const AVFrame* source, const QRect& changed,
                        bool& convertFailed);

    // Flushes the encoder, writes the rest of the audio and the index, and puts the file in
    // place. Returns 0 or the code of the failure (the chosen path is then left as it was).
    uint32_t finish();

    // Drops everything written; the chosen path is left as it was.
    void abandon();

    // The pixel format frames are compressed in (for tests).
    AVPixelFormat pixelFormat() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// `picture` compressed with `choice` and decoded again: what the compression does to a frame.
// Null when the compression cannot be used for it.
QImage compressedPreview(const QImage& picture, const CompressionChoice& choice);

} // namespace nimbrel
