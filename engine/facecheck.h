#pragma once
#include "detector.h"
#include "detectorpool.h"
#include "readback.h"

#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace nimbrel {

class VideoClip;

// How the written file is searched for faces left bare.
struct FaceCheckSettings {
    // Frontal faces of 16 pixels and more, by the neural detector in its thorough mode: more
    // passes and a lower threshold than Find Faces uses, so that the check sees faces the finder
    // missed (a painted or drawn face counts: the check errs on the side of hiding).
    DetectOptions detect{true, false, false, 16, FaceModel::Neural, true};
    // The detector looks at every Nth frame of the file (from frame 0), and at its last frame.
    // Chosen with bench_check (1280x720, the full-range network): every 2nd frame named 67 % of
    // the frames showing a marked face, at 21 ms a frame of the file; every frame 68 %, at 46 ms.
    int every = 2;
    // Detector threads (the calling thread decodes): one, as the neural detector spreads each
    // picture over the cores itself and each thread holds a network's working memory (some
    // 300 MB on 1080p pictures in the thorough looks), whatever the number of cores.
    int threads = 1;
    // The frames decoded and not yet searched are at most this many and hold at most this many
    // bytes (at least one frame is always in hand): enough for the decode to stay ahead.
    int queueFrames = 4;
    qint64 queueBytes = qint64(40) << 20;
    // A face the detector is less sure of than `sure` (on its own scale) is named only when it is
    // seen at the same place on at least `seen` frames looked at one after another, scoring at
    // least `likely` on one of them: the thorough detector takes faces it is not sure of, and the
    // shapes it takes for faces by mistake seldom stay or score low.
    // The gradients detector, where it looks in the neural one's place, scores on a scale of its own.
    double sure = 0.7;
    double likely = 0.55;
    int seen = 3;
    // The neural detector takes faces it scores at least this (0 .. 1; 0: its own threshold for
    // the thorough looks), the rule above keeping what it takes by mistake from being named.
    // Chosen with bench_check on the back-camera network, whose thorough looks take 0.70: at 0.5
    // it found 81 % of the marked faces on the frames looked at (at 0.70, 57 %; the finder's,
    // 29 %), the gain in small faces of a crowd, for one run on no face in 55 frames of the other
    // photographs. The full-range network's thorough looks take 0.5 too: 72 % (the finder's 24 %).
    double threshold = 0.5;
    // The detector looks at each frame with a black border of this share of its height round
    // it: a face the picture's edge cuts through (a nose, mouth and chin at the top) is found as
    // a face at the edge of a larger picture, where with no border the network seldom takes it
    // for one. A face's box is what of it lies inside the picture. The border makes a 1280x720
    // picture a third larger (the figures above were measured with none).
    double margin = 0.1;
    // A face is disguised when at least this share of its box lies in what one object disguises
    // on that frame: inside its mask, or for an object that disguises all but itself, outside it.
    double covered = 0.5;
    // The clip's frame each frame of the file shows, in the file's order (an AVI file written
    // from a clip whose rate varies repeats or leaves out frames: see exportedFrames()); empty
    // when frame i of the file is the clip's frame i. A file's frame past its end is taken as
    // the clip's frame of that number.
    std::vector<int32_t> clipFrames;
};

// Frames in a row (of those looked at) where one face was found bare.
struct BareFaceRun {
    int32_t first = 0; // the clip's frames the file's show (see FaceCheckSettings::clipFrames)
    int32_t last = 0;
    QRectF box; // where the face was on the run's first frame, in the file's pixels (its part inside the picture)
    double score = 0.0; // the detector's highest score for it over the run
    int looks = 1;      // the frames looked at it was seen on
    // "Frame 40 may still show a face." / "Frames 120 and 121 ..." / "Frames 120 to 130 ...";
    // with `faces` above one, "... may still show 3 faces.".
    QString text(int faces = 1) const;
};

struct FaceCheckResult {
    enum class End { Checked, Cancelled, NotRead };
    End end = End::Checked;
    QString error; // NotRead: why the file could not be read or searched (no frame of it), in plain words
    std::vector<BareFaceRun> runs; // in order of their first frame
    int32_t framesLooked = 0;      // frames the detector looked at
    int32_t framesUnread = 0;      // frames of the file that could not be decoded (not looked at)
    int facesFound = 0;            // faces the detector found, disguised or not
    int every = 1;                 // every Nth frame was looked at (and the last)
    // Which detector looked and at what threshold (Detector::describe()), and, when the detector
    // asked for could not be had, why another looked in its place (empty when it looked itself).
    QString detector;
    QString fellBack;

    bool passed() const { return end == End::Checked && runs.empty(); }
    // The runs' texts, one a line; runs of the same frames in one line.
    QStringList texts() const;
    // "Looked with the neural face detector ..., threshold 0.40, on every 2nd frame and the last."
    // and, for a detector that fell back, why.
    QStringList detectorLines() const;
};

// The detector a face check with `settings` uses: null with `error` set when there is none; with
// `fellBack` set when the one asked for could not be had (its model file missing or damaged) and
// another looks in its place.
std::unique_ptr<Detector> makeCheckDetector(const FaceCheckSettings& settings, QString& error, QString& fellBack);

// Told how far the check has come (0 to 1); returns false to stop it.
using FaceCheckProgress = std::function<bool(double done)>;

// Whether `face` on frame i is disguised by one of `objects` as they are painted (see
// FaceCheckSettings::covered).
bool faceDisguised(const QRectF& face, const std::vector<ReadBackObject>& objects, int32_t i, double covered);

// Decodes `written` and runs the detector over its frames: every face found that no object
// disguises on the clip's frame the file's frame shows (settings.clipFrames) is listed, faces
// seen on frames looked at one after another at the same place joined into one run. With no
// objects every face found is listed.
FaceCheckResult checkFaces(VideoClip& written, const std::vector<ReadBackObject>& objects, const Detector& detector,
                           const FaceCheckSettings& settings = {}, const FaceCheckProgress& progress = {});
// The same on the file at `path` (NotRead when it does not open as a clip).
FaceCheckResult checkFaces(const QString& path, const std::vector<ReadBackObject>& objects, const Detector& detector,
                           const FaceCheckSettings& settings = {}, const FaceCheckProgress& progress = {});

} // namespace nimbrel
