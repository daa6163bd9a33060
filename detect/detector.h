#pragma once
#include <QImage>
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
};

// What to look for and how small a thing may be.
struct DetectOptions {
    bool faces = true;
    bool profiles = false;
    bool plates = false;
    // The smallest side, in pixels of the picture, of a box worth finding; smaller boxes are
    // neither looked for nor given.
    int minSize = 40;
};

// A picture in, boxes out. One instance is used by one thread at a time: clone() gives another
// for another thread.
class Detector {
public:
    virtual ~Detector() = default;
    virtual std::vector<Detection> detect(const QImage& picture) = 0;
    virtual std::unique_ptr<Detector> clone() const = 0;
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

// The detector the program uses for `options`: faces by their gradients, profiles and plates by
// cascades. Null, with `error` set, when nothing was asked for or a cascade cannot be read.
std::unique_ptr<Detector> makeDetector(const DetectOptions& options, QString& error);

// The folder the cascade files are read from.
QString cascadeFolder();

// The share of the smaller of two boxes that lies inside the other (0 .. 1).
double overlapOfSmaller(const QRectF& a, const QRectF& b);
// Intersection over union (0 .. 1).
double intersectionOverUnion(const QRectF& a, const QRectF& b);

} // namespace nimbrel
