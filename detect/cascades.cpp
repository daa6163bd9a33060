// Faces, profiles and plates by OpenCV's cascades. OpenCV's headers are included here only.
#include "detector.h"

#include <QFileInfo>
#include <QStringList>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

// The folder and the file names come from the build (detect/CMakeLists.txt), which also makes
// the package depend on the package they belong to.
#ifndef NIMBREL_CASCADE_DIR
#define NIMBREL_CASCADE_DIR "/usr/share/opencv4/haarcascades"
#endif
#ifndef NIMBREL_CASCADE_FACE
#define NIMBREL_CASCADE_FACE "haarcascade_frontalface_alt2.xml"
#endif
#ifndef NIMBREL_CASCADE_PROFILE
#define NIMBREL_CASCADE_PROFILE "haarcascade_profileface.xml"
#endif
#ifndef NIMBREL_CASCADE_PLATE
#define NIMBREL_CASCADE_PLATE "haarcascade_russian_plate_number.xml"
#endif

namespace nimbrel {

QString cascadeFolder()
{
    return QStringLiteral(NIMBREL_CASCADE_DIR);
}

namespace {

// Copying a Cascade copies the shared_ptr, so both copies point at one classifier; clone() has to
// replace it. The path stays in `file` so that the classifier can be loaded again.
struct Cascade {
    FoundKind kind;
    QString file;
    std::shared_ptr<cv::CascadeClassifier> classifier;
    bool bothWays = false; // looked for in the mirrored picture too
};

class CascadeDetector : public Detector {
public:
    CascadeDetector(std::vector<Cascade> cascades, int minSize) : m_cascades(std::move(cascades)), m_minSize(minSize) {}

    // Each cascade searches the same equalised grey picture, and its boxes are gathered in the
    // picture's own coordinates before repeats are dropped. A null picture gives an empty list.
    std::vector<Detection> detect(const QImage& picture) override
    {
        std::vector<Detection> out;
        if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
            return out;
        const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
        cv::Mat image(grey.height(), grey.width(), CV_8UC1);
        // Copied row by row because QImage pads each scan line to a multiple of 4 bytes, while
        // this Mat's rows are packed: a picture 5 pixels wide takes 8 bytes a line in one and 5 in
        // the other.
        for (int y = 0; y < grey.height(); ++y)
            std::copy_n(grey.constScanLine(y), grey.width(), image.ptr<uchar>(y));
        cv::equalizeHist(image, image);
        cv::Mat mirrored;
        for (const Cascade& c : m_cascades) {
            for (int way = 0; way < (c.bothWays ? 2 : 1); ++way) {
                // Flipped at the first need and reused by any later cascade that looks both ways.
                if (way == 1 && mirrored.empty())
                    cv::flip(image, mirrored, 1);
                std::vector<cv::Rect> boxes;
                std::vector<int> levels;
                std::vector<double> weights;
                const int least = std::max(m_minSize, 1);
                // Plates are wide, so the least size applies to their height and the width is
                // three times that: 20 gives 60 x 20 for a plate and 20 x 20 for a face.
                const cv::Size smallest = c.kind == FoundKind::Plate ? cv::Size(least * 3, least) : cv::Size(least, least);
                // The final `true` asks for levels and weights, and the weights become the scores
                // below. The empty cv::Size() sets no upper limit on the size of a box.
                c.classifier->detectMultiScale(way == 0 ? image : mirrored, boxes, levels, weights, 1.1, 3, 0, smallest,
                                               cv::Size(), true);
                for (size_t k = 0; k < boxes.size(); ++k) {
                    const cv::Rect& b = boxes[k];
                    // A box in the mirrored picture is turned back by measuring from the other
                    // edge: in a picture 100 wide, x 10 and width 30 become 100 - 10 - 30 = 60.
                    const double x = way == 0 ? b.x : image.cols - b.x - b.width;
                    out.push_back({QRectF(x, b.y, b.width, b.height), c.kind, k < weights.size() ? weights[k] : 0.0, {}});
                }
            }
        }
        // A box drawn both ways round, or by two cascades of one kind, is kept once.
        std::vector<Detection> kept;
        // Highest score first, so that of several overlapping boxes the loop below keeps the
        // strongest. Without this order the survivor would depend on the order of the cascades.
        std::sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) { return a.score > b.score; });
        for (const Detection& d : out) {
            bool same = false;
            // Overlap is a share of the smaller box, so a 10 x 10 box wholly inside a 40 x 40 one
            // counts as 1.0 and is dropped. Boxes of different kinds both stay, however much they
            // overlap.
            for (const Detection& k : kept)
                same = same || (k.kind == d.kind && overlapOfSmaller(k.box, d.box) > 0.5);
            if (!same)
                kept.push_back(d);
        }
        return kept;
    }

    std::unique_ptr<Detector> clone() const override
    {
        // Each copy its own classifiers: a classifier is not shared between threads.
        std::vector<Cascade> copies = m_cascades;
        for (Cascade& c : copies) {
            c.classifier = std::make_shared<cv::CascadeClassifier>();
            c.classifier->load(c.file.toStdString());
        }
        return std::make_unique<CascadeDetector>(std::move(copies), m_minSize);
    }

    QString describe() const override
    {
        QStringList kinds;
        for (const Cascade& c : m_cascades)
            kinds << QString::fromLatin1(foundKindWord(c.kind));
        kinds.removeDuplicates();
        return QStringLiteral("cascades (%1)").arg(kinds.join(QStringLiteral(", ")));
    }

private:
    std::vector<Cascade> m_cascades;
    int m_minSize;
};

} // namespace

// Returns null with `error` set when nothing is asked for or when any one cascade fails to load;
// on success `error` is left as it was.
std::unique_ptr<Detector> makeCascadeDetector(const DetectOptions& options, QString& error)
{
    std::vector<Cascade> cascades;
    const QString folder = cascadeFolder();
    if (options.faces)
        cascades.push_back({FoundKind::Face, folder + QStringLiteral("/" NIMBREL_CASCADE_FACE), nullptr});
    // The last value sets bothWays, so that profiles facing either way are looked for with one
    // cascade file.
    if (options.profiles)
        cascades.push_back({FoundKind::Profile, folder + QStringLiteral("/" NIMBREL_CASCADE_PROFILE), nullptr, true});
    if (options.plates)
        cascades.push_back({FoundKind::Plate, folder + QStringLiteral("/" NIMBREL_CASCADE_PLATE), nullptr});
    if (cascades.empty()) {
        error = QStringLiteral("nothing to look for");
        return nullptr;
    }
    for (Cascade& c : cascades) {
        c.classifier = std::make_shared<cv::CascadeClassifier>();
        bool loaded = false;
        if (QFileInfo(c.file).isFile()) {
            // OpenCV can throw on a file it cannot parse; caught here, that ends in the same
            // message as a missing file.
            try {
                loaded = c.classifier->load(c.file.toStdString());
            } catch (const cv::Exception&) {
                loaded = false;
            }
        }
        if (!loaded || c.classifier->empty()) {
            error = QStringLiteral("cannot read the %1 cascade '%2' (is opencv-data installed?)")
                        .arg(QLatin1String(foundKindWord(c.kind)), c.file);
            return nullptr;
        }
    }
    return std::make_unique<CascadeDetector>(std::move(cascades), options.minSize);
}

} // namespace nimbrel
