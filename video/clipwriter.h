#pragma once
#include "ffmpegptr.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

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

// The offers available here for a container ("avi", "mp4", "mov" or "matroska"). AVI: full
// frames (uncompressed), Motion JPEG, MPEG-4 part 2, H.264 when libx264 is present, and the
// lossless Ut Video and FFV1. MP4: H.264, HEVC (libx265) and MPEG-4 part 2; MOV adds Motion
// JPEG; Matroska takes all of AVI's and HEVC and VP9. An encoder the build lacks is left out.
QList<VideoCodecOffer> videoCodecOffers(const QString& container = QStringLiteral("avi"));

// The container an export writes, told by the output file's extension: "mp4" (.mp4, .m4v),
// "mov", "matroska" (.mkv), else "avi".
QString containerForPath(const QString& path);
// The extensions an export writes (lower case, without the dot): avi, mp4, m4v, mov and mkv.
QStringList exportSuffixes();
// The extension an export of `clip` offers first: AVI for an AVI clip, MP4 for MP4, MOV, M4V and
// 3GP clips, MKV for the rest.
QString defaultExportSuffix(const VideoClip& clip);
// The compression an export into `container` starts with: Motion JPEG for AVI, H.264 elsewhere
// where the build has it.
QString defaultEncoderFor(const QString& container);
// Whether the clip's sound can go into `container` packet for packet; else it is recompressed.
bool audioCopyFits(const VideoClip& clip, const QString& container);
// How many frames an export of `clip` writes: an AVI clip's export leaves out its last frame, as it
// always did; a clip in another container keeps every frame.
int32_t framesExported(const VideoClip& clip);
// What the sound is recompressed to in `container`: "AAC" for MP4, "PCM" elsewhere.
QString audioConversionName(const QString& container);
// Whether an export of `clip` into `container` keeps one frame rate where the clip's varies
// (an AVI file of a clip of variable frame rate), repeating and leaving out frames.
bool writesOneFrameRate(const VideoClip& clip, const QString& container);
// One frame an export writes: the clip's frame it shows and its time in the written file, in
// seconds.
struct ExportedFrame {
    int32_t source = 0;
    double seconds = 0;
};
// The frames an export of `clip` into `container` writes, in order: frame n of the clip at its own
// time (n frame times into an AVI file, or from an AVI clip), or, where one frame rate is kept,
// each tick of that rate showing the clip's frame shown at its time, as the writer repeats and
// leaves out frames.
std::vector<ExportedFrame> exportedFrames(const VideoClip& clip, const QString& container);
// "MP4 or MKV keep every frame's own time": what the save dialog and the batch tool tell of a
// clip whose frame rate varies.
QString ownFrameTimesNote();

// What an export writes into: the container and, for a clip with sound, whether the sound can go
// in as it is.
struct ExportTarget {
    QString container = QStringLiteral("avi");
    bool hasAudio = false;
    bool audioCopyFits = true;
    QString audioCodec; // the clip's, e.g. "pcm_s16le"
};

// The user's compression choice for the streams of one export.
struct CompressionChoice {
    QString encoder = QStringLiteral("mjpeg");
    int quality = 90;      // 1 (smallest) to 100 (best)
    int keyFrameEvery = 0; // 0: the codec's own choice
    // false: the audio is copied packet for packet (where the container takes its codec);
    // true: it is recompressed, as PCM, or as AAC in an MP4 file.
    bool audioPcm = false;
    // With audioPcm: the sound becomes AAC whatever the container (MP4, MOV or Matroska).
    bool audioAac = false;
};

// What is handed on of the video as a file is written, on the writer's thread: every picture
// sent to the encoder (the clip's frame `source` under the encoder's time stamp `pts`; a frame
// repeated to one frame rate is sent under several) and every video packet as the file gets it,
// its times in the encoder's time base.
class WrittenVideoTap {
public:
    virtual ~WrittenVideoTap() = default;
    virtual void frameSent(int32_t source, int64_t pts) = 0;
    virtual void packetWritten(const AVPacket* packet) = 0;
};

// Writes a disguised clip as a new file, AVI or the container the name's extension asks for: the
// video frames given one by one, compressed as chosen, and every sound track of the clip copied
// (or recompressed) beside them, in the clip's order and with its language. An AVI file has a
// constant frame rate: a clip of variable frame rate has its frames repeated or left out to that
// rate, so that they stay in step with the sound; in the other containers frame n keeps the clip's
// own time for it. The file is written
// under a private hidden name in the chosen folder (an OutputFile: through its descriptor, locked,
// the parts a killed export left there cleared) and takes the chosen name, with the permissions of
// the file it replaces, only when finish() succeeds, so a failed export never harms a file already
// there.
class ClipWriter {
public:
    ClipWriter();
    ~ClipWriter();
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // Opens the encoders and the output. Returns 0, or the code with `operation` naming the step
    // that failed: "open" (the output or the clip's audio) or "Set Format" (the compression).
    // AVIERR_BADSIZE means the chosen compression cannot take frames of the clip's size.
    uint32_t begin(const QString& path, const VideoClip& clip, const CompressionChoice& choice, QString& operation);

    // Compresses and writes frame n: `picture` is the frame as shown (RGB32), `source` the
    // decoder's picture behind it as stored (or null), which is turned and mirrored as the clip
    // given to begin() is shown, and `changed` the part of `picture` that differs from it.
    // Returns 0 or the code of the failed write; `convertFailed` tells a failed conversion.
    uint32_t writeFrame(int32_t n, const QImage& picture, const AVFrame* source, const QRect& changed,
                        bool& convertFailed);

    // Flushes the encoder, writes the rest of the audio and the index, and puts the file in
    // place. Returns 0 or the code of the failure (the chosen path is then left as it was).
    uint32_t finish();

    // Hands the video on to `tap` (null: to none) from the next frame on.
    void setTap(WrittenVideoTap* tap);
    // The video encoder once begin() succeeded (its parameters and time base describe the
    // packets handed on), else null.
    const AVCodecContext* videoEncoder() const;
    // How many sound tracks the file holds, once begin() succeeded.
    int soundTracksWritten() const;

    // How many pictures an AVI file of a clip of variable frame rate repeated and left out.
    int32_t framesRepeated() const;
    int32_t framesDropped() const;
    // What the user is told after the export, a line each: the frames repeated and left out to
    // one frame rate, and each sound track that could not be written
    // ("Sound track 2 (mp2, eng) was not written: ..."). Empty when there is nothing to tell.
    QStringList notes() const;

    // The encoders opened and every setting of theirs that shapes the file (none of them the
    // machine's), video first: "libx264 (yuv420p, 4 threads, crf 19, preset fast)".
    QString encoderSettings() const;

    // The system's reason for the last failed open or write of the file ("No space left on
    // device", ...), empty when a failure had none.
    QString failureReason() const;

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
