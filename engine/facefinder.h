#pragma once
#include "detector.h"
#include "detectorpool.h"
#include "searchpass.h"
#include "shotcuts.h"
#include "trackobjects.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nimbrel {

// The threads that follow the found objects by default: one for each core.
int followerThreads();

// How Find Faces and Plates runs.
struct FindSettings {
    // What to look for and the smallest size. The defaults were chosen on footage of people and
    // sequences made from marked photographs (bench_people, bench_detect): every second frame
    // (the tracking bridges the frame between at a tenth of the cost of a look), boxes grown by
    // 25 % where the detector gives no key points (with them a box covers the whole head). A
    // smallest size of 0 follows the clip's picture (minSizeFor); findInClip settles it.
    DetectOptions detect{true, false, false, 60};
    int every = 2;            // the detector runs on every Nth frame (from frame 0)
    double grow = 25.0;       // each box grows by this many percent of its width and height
    int32_t Coeff = 70;       // the accuracy the steady tracking must reach, in percent
    int32_t surround = 12;    // the tracking's search radius in pixels
    // Detector threads (the calling thread decodes and tracks): one, as the neural detector
    // spreads each picture over the cores itself and each thread holds a network's working
    // memory (some 250 MB on 1080p pictures), whatever the number of cores.
    int threads = 1;
    int followers = followerThreads();            // threads following the objects, the calling one with them
};

// The frames of a clip: `fetch` gives frame f (0 .. frames - 1), false when it cannot be decoded.
struct FrameSource {
    int32_t frames = 0;
    std::function<bool(int32_t f, QImage& picture)> fetch;
};

// Progress: frames done of all; returning false cancels the run (nothing is kept).
using FindProgress = std::function<bool(int64_t done, int64_t total)>;

struct FindResult {
    std::vector<TrackObject> objects; // "Face 1", "Face 2", ..., "Plate 1", ... in order of appearance
    std::vector<FoundKind> kinds;     // each object's kind
    int detectionFrames = 0;          // frames the detector ran on
    int detections = 0;               // boxes it gave
    std::vector<ShotChange> cuts;     // where the shot changes in the frames read, in order
    bool cancelled = false;           // nothing is kept
    QString error;                    // a frame could not be read at all, or the detector failed
    // findInClip: why the face detector asked for could not be had and another looked (one
    // sentence); empty when it could.
    QString notice;
    bool noDetector = false;          // the error: no detector could be made for what was asked
};

// Finds the faces and plates of a clip and follows each: the detector runs on every Nth frame
// (on `settings.threads` threads) and each box joins the object it fits best, one box to an
// object: an object followed onto the frame whose rectangle the box overlaps (by the overlap,
// then the face's key points where the detector gives them), else an object lost a short while
// ago near where it was last and of about its size, which is then followed back over the frames
// it was lost on. Neither's smaller side may be more than twice the other's. A box that joins
// nothing is a new object, followed backwards until it is lost, leaves the picture, meets a change
// of shot, or meets an object found before, which it then joins. Between its boxes each object
// is followed by steady tracking forwards until it is lost, leaves the picture or the shot
// changes: no object crosses a change of shot, and a face after one is a new object unless it is
// plainly the same face in the same place (overlapping most of its box, of about its size, on the
// first looks after the change). The frames are held only a few at a time, whatever the clip's
// length. An object found once only though the detector ran on several frames of its course is
// taken as a false box and dropped; so is a face in profile not found on two looks running when
// the detector ran on more than one frame of the clip (the profile cascade's odd boxes are mostly
// shirts and background). Each object's boxes follow the face's place and size from box to box,
// grown by `settings.grow` and made steady over a few frames (the centre averaged, the largest
// size taken), so that the box's own unsteadiness bares no edge of the face. Frames where a box
// was found have the source Found; the frames between are Tracked with their scores, a frame
// where the object was lost keeps its score without a mask, and the frames before an object was
// first followed onto (and after its last) have no record at all. The objects' disguise is left
// unset for the caller.
FindResult findObjects(const FrameSource& source, const Detector& detector, const FindSettings& settings,
                       const FindProgress& progress = {});

class VideoClip;

// The smallest size looked for in pictures of `picture` size when none was asked for: the least
// the neural detector finds on such pictures, a 56th of the shorter side (19 pixels on 1080p,
// 13 on 720p), but at least 12 and at most 60.
int minSizeFor(QSize picture);

// findObjects over `clip`, read from its first frame by the caller's reader (so that a window's
// own stays where it is), with the detector made for `settings.detect`; `undecodable` is told of
// each frame that cannot be decoded (the frame before stands in).
FindResult findInClip(VideoClip& clip, const FindSettings& settings, const FindProgress& progress = {},
                      const std::function<void(int32_t f)>& undecodable = {});

// Takes the found objects into a list that has `existing` already: named to fit it (see
// nameFoundObjects) and each given `current` made strong enough to hide it at its largest on
// the frames 0 to `written` - 1 of `frame` size (foundDisguise). Returns their names.
QStringList adoptFound(FindResult& found, const std::vector<TrackObject>& existing, const Disguise& current,
                       int32_t written, QSize frame);
// What is said after objects were found and taken into the list.
QString foundText(const QStringList& names);

// Makes the found objects fit into a list that has `existing` already: each found face is
// named "Face N" and each plate "Plate N" for the lowest N from 1 that no object of either
// list is called, in the order found, and given an id no object of either has.
void nameFoundObjects(FindResult& found, const std::vector<TrackObject>& existing);

// A box grown by `percent` of its width and height round its centre.
QRectF grownBox(const QRectF& box, double percent);

} // namespace nimbrel
