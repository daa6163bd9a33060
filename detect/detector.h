#pragma once
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbrel {

// What a detector looks for.
enum class FoundKind : uint8_t {
    Face = 0,    // a face seen from the front
    Profile = 1, // a face in profile
    Plate = 2,   // a number plate
};

// The word for a kind in names and on the command line: "face", "profile", "plate".
const char* foundKindWord(FoundKind kind);

// One thing found in a picture: its box in the picture's pixels, what it is, and how sure the
// detector is (its own scale: higher is surer; compare scores of one detector only).
struct Detection {
    QRectF box;
    FoundKind kind = FoundKind::Face;
    double score = 0.0;
    // A face's key points in the picture's pixels, in the order of FaceKeyPoint, where the
    // detector gives them (the neural detector does); empty otherwise.
    std::vector<QPointF> keypoints;
};

// The key points of a face, in the order a Detection holds them ("right" is the person's own).
enum FaceKeyPoint : uint8_t { RightEye = 0, LeftEye, NoseTip, Mouth, RightEar, LeftEar, FaceKeyPoints };

// Which detector looks for faces seen from the front.
enum class FaceModel : uint8_t {
    Neural = 0,    // the neural detector (the default)
    Gradients = 1, // histograms of oriented gradients (the fallback)
};

// What to look for and how small a thing may be.
struct DetectOptions {
    bool faces = true;
    bool profiles = false;
    bool plates = false;
    // The smallest side, in pixels of the picture, of a box worth finding; smaller boxes are
    // neither looked for nor given.
    int minSize = 40;
    FaceModel faceModel = FaceModel::Neural;
    // More passes and a lower threshold than finding uses: the check of a written file, which
    // must see what the finder missed.
    bool thorough = false;
};

// A picture in, boxes out. One instance is used by one thread at a time: clone() gives another
// for another thread.
class Detector {
public:
    virtual ~Detector() = default;
    virtual std::vector<Detection> detect(const QImage& picture) = 0;
    virtual std::unique_ptr<Detector> clone() const = 0;
    // Which detector this is and how it looks, for reports and messages ("neural face detector
    // (BlazeFace full range), threshold 0.50"); empty where there is nothing to say.
    virtual QString describe() const { return {}; }
};

// Frontal faces by histograms of oriented gradients (the model is built into the library; no
// file is read). Faces whose box is smaller than the detector's own window are found in the
// picture scaled up. With `fast`, on a processor with AVX2 and FMA, the detector built for them
// does the work (about twice as fast, the same boxes); fastHogFaces() says whether it can.
std::unique_ptr<Detector> makeHogFaceDetector(int minSize, bool fast = true);
bool fastHogFaces();

// Boosted cascades of simple features, from the cascade files installed with the system's
// vision library: frontal faces, faces in profile (looked for both ways round) and number
// plates. Null, with `error` set, when a file needed cannot be read.
std::unique_ptr<Detector> makeCascadeDetector(const DetectOptions& options, QString& error);

// Frontal faces by a small neural network (BlazeFace), from the model file installed with the
// program; each face comes with its six key points. With `options.thorough` it looks at more
// scales and takes less sure faces. Null, with `error` set (one sentence naming the file), when
// the model is missing, damaged or cannot be read.
std::unique_ptr<Detector> makeNeuralFaceDetector(const DetectOptions& options, QString& error);

// The detector the program uses for `options`: faces by the model `options.faceModel` names,
// profiles and plates by cascades. Where the neural model cannot be had, faces are found by
// their gradients instead and `notice` (when given) says why, in one sentence; otherwise it is
// left empty. Null, with `error` set, when nothing was asked for or a cascade cannot be read.
std::unique_ptr<Detector> makeDetector(const DetectOptions& options, QString& error, QString* notice = nullptr);

// The folder the cascade files are read from.
QString cascadeFolder();

// The box of a found face's whole head, from the hairline to the chin and from ear to ear, as
// the face's key points place it (turned or tilted faces too; never smaller than the face's
// box); a detection without key points has its box grown by a quarter of its width and height.
QRectF headBox(const Detection& face);

// The share of the smaller of two boxes that lies inside the other (0 .. 1).
double overlapOfSmaller(const QRectF& a, const QRectF& b);
// Intersection over union (0 .. 1).
double intersectionOverUnion(const QRectF& a, const QRectF& b);

} // namespace nimbrel
