#pragma once
#include <QSize>
#include <QString>
#include <cstdint>

namespace nimbrel {

class VideoClip;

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

} // namespace nimbrel
