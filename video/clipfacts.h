#pragma once
#include "videoclip.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>

namespace nimbrel {

// What the window, the batch tool and the track texts say of an open clip, worked out once.

// When frame n starts, in seconds from the start of frame 0: its own time where the clip keeps
// one per frame, n frame durations in an AVI.
double frameSeconds(const VideoClip& clip, int32_t n);

// How long the clip plays: the last frame's start plus one frame's duration.
double clipSeconds(const VideoClip& clip);

// Frames per second as the header of the clip's stream gives it (the average of a clip whose
// frames keep their own times); 0 when unknown.
double framesPerSecond(const VideoClip& clip);

// The save dialog's file types for an export of `clip` ("AVI file|*.AVI||MP4 video|*.mp4||..."),
// the clip's own kind first; for a clip of variable frame rate the AVI type says that MP4 or MKV
// keep every frame's own time.
QString exportFilters(const VideoClip& clip);

// Said when the chosen compression cannot store frames of the clip's size.
QString badSizeText(int width, int height);

// Whether a clip whose first frame is `picture` opens scaled to fit `room`: when the user chose
// fitting, or when it would not show whole at 1:1.
bool opensFitted(const QSize& picture, const QSize& room, bool fitChosen);

// A clip opened for work: the file opened, it holds a picture stream, and its frame 0 decodes.
// Anything less is refused, and the clip open before stays.
struct ClipOpening {
    enum class Refused { No, Cancelled, FileOpen, GetStream, FirstFrame };
    Refused refused = Refused::No;
    QString why;  // the refusal in plain words
    QImage first; // frame 0 of the clip opened
    // The short words the window says a refusal with ("open error", ...); Show Details has `why`.
    QString caption() const;
};
// Opens `path` into `clip` (left as it was on a refusal), reporting the index's progress.
ClipOpening openForWork(const QString& path, std::unique_ptr<VideoClip>& clip, const VideoClip::Progress& progress);

// The name a save dialog offers: the clip's own with `tail` and `suffix` added, in `folder` (the
// clip's own when empty), so that the offer is never the clip itself when `tail` is given.
QString suggestedFileName(const QString& clipPath, const QString& folder, const QString& suffix, const QString& tail = {});

// What the compression dialog is told of an export of `clip` to `path`.
struct ExportTarget exportTarget(const VideoClip& clip, const QString& path);

// "Saving AVI File", "Saving MP4 File", "Saving MKV File": the words while `container` is finished.
QString savingText(const QString& container);

} // namespace nimbrel
