/*
 * Answers questions about an open clip for display and export, and opens clips for work. Nothing
 * is stored here: times, dialog texts and export facts are worked out from the VideoClip on each
 * call. The time functions build on one another, clip length from the last frame's start, and both
 * fall back on the stream header's scale over rate. Opening is the one operation that changes the
 * caller's clip, and it does so after its checks have passed.
 */
#include "clipfacts.h"
#include <QFileInfo>
#include <QDir>

#include "clipwriter.h"
#include "videoclip.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <QStringList>

namespace nimbrel {

namespace {

// One frame's duration as the stream's header gives it.
double frameDuration(const VideoClip& clip)
{
    const ClipStreamInfo& v = clip.streamInfo();
    // Scale 1001 and rate 30000 give about 0.0334 s; a rate of 0 gives 0 instead of a division by
    // zero.
    return v.rate > 0 ? double(v.scale) / double(v.rate) : 0.0;
}

} // namespace

double frameSeconds(const VideoClip& clip, int32_t n)
{
    if (n <= 0)
        return 0.0;
    if (!clip.isAvi()) {
        // Times count from frame 0's own, which need not be 0: in a time base of 1/1000, a first
        // time of 500 and a later one of 1500 give 1 s. A missing time, or one before the first,
        // falls through to counting frames.
        const int64_t first = clip.ptsOf(0);
        const int64_t at = clip.ptsOf(n);
        if (first != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE && at >= first)
            return double(at - first) * av_q2d(clip.timeBase());
    }
    return double(n) * frameDuration(clip);
}

double clipSeconds(const VideoClip& clip)
{
    const int32_t frames = clip.frameCount();
    if (frames <= 0)
        return 0.0;
    return frameSeconds(clip, frames - 1) + frameDuration(clip);
}

double framesPerSecond(const VideoClip& clip)
{
    const ClipStreamInfo& v = clip.streamInfo();
    return v.scale ? double(v.rate) / double(v.scale) : 0.0;
}

QString exportFilters(const VideoClip& clip)
{
    const QString avi = clip.variableFrameRate() && !clip.isAvi()
                            ? QStringLiteral("AVI file (one frame rate; %1)|*.AVI").arg(ownFrameTimesNote())
                            : QStringLiteral("AVI file|*.AVI");
    QStringList filters{avi, QStringLiteral("MP4 video|*.mp4"), QStringLiteral("QuickTime movie|*.mov"),
                        QStringLiteral("Matroska video|*.mkv")};
    const QString suffix = defaultExportSuffix(clip);
    // Moving entry i to the front shifts just the entries before it, so the loop still meets each
    // later one once. With "mkv" the order becomes MKV, AVI, MP4, MOV.
    for (int i = 0; i < filters.size(); ++i)
        if (filters[i].endsWith(suffix, Qt::CaseInsensitive))
            filters.move(i, 0);
    return filters.join(QStringLiteral("||"));
}

QString badSizeText(int width, int height)
{
    return QStringLiteral("The chosen compression cannot store frames of %1 x %2 pixels. Please choose another.")
        .arg(width)
        .arg(height);
}

bool opensFitted(const QSize& picture, const QSize& room, bool fitChosen)
{
    return fitChosen || picture.width() > room.width() || picture.height() > room.height();
}

QString ClipOpening::caption() const
{
    switch (refused) {
    case Refused::FileOpen:
        return QStringLiteral("open error");
    case Refused::GetStream:
        return QStringLiteral("Get Stream error");
    case Refused::FirstFrame:
        return QStringLiteral("Error");
    default:
        return {};
    }
}

ClipOpening openForWork(const QString& path, std::unique_ptr<VideoClip>& clip, const VideoClip::Progress& progress)
{
    ClipOpening out;
    std::unique_ptr<VideoClip> opened;
    const VideoClip::OpenResult r = VideoClip::open(path, opened, progress);
    if (r.stage == VideoClip::OpenStage::Cancelled) {
        out.refused = ClipOpening::Refused::Cancelled;
        return out;
    }
    if (r.stage != VideoClip::OpenStage::Ok) {
        out.refused = r.stage == VideoClip::OpenStage::FileOpen ? ClipOpening::Refused::FileOpen
                                                               : ClipOpening::Refused::GetStream;
        out.why = VideoClip::failureText(path, r);
        return out;
    }
    // The count is tested first, so frame 0 is not fetched from a clip without frames.
    if (opened->frameCount() < 1 || opened->fetch(0, out.first) != 0) {
        out.refused = ClipOpening::Refused::FirstFrame;
        out.why = opened->firstFrameFailureText();
        out.first = QImage();
        return out;
    }
    // The caller's previous clip is released here, after the last refusal.
    clip = std::move(opened);
    return out;
}

QString suggestedFileName(const QString& clipPath, const QString& folder, const QString& suffix, const QString& tail)
{
    const QFileInfo clip(clipPath);
    // Only the last suffix is dropped: "a.b.avi" with tail "-x" and suffix "mp4" gives
    // "a.b-x.mp4".
    return QDir(folder.isEmpty() ? clip.absolutePath() : folder).filePath(clip.completeBaseName() + tail + u'.' + suffix);
}

ExportTarget exportTarget(const VideoClip& clip, const QString& path)
{
    ExportTarget into;
    into.container = containerForPath(path);
    into.hasAudio = clip.hasAudio();
    // Also true for a clip without sound, so read it together with hasAudio.
    into.audioCopyFits = audioCopyFits(clip, into.container);
    into.audioCodec = clip.audioCodecName();
    return into;
}

QString savingText(const QString& container)
{
    return QStringLiteral("Saving %1 File")
        .arg(container == QLatin1String("matroska") ? QStringLiteral("MKV") : container.toUpper());
}

} // namespace nimbrel
