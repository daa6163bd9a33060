// Faces by a small convolutional network (BlazeFace) run by OpenCV's DNN module. OpenCV's DNN
// headers are included here only.
#include "detector.h"
#include "neuralfaces.h"
#include "tflitenet.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

// The model's file name, size and SHA-256, and the folders it is looked for in, come from the
// build (detect/CMakeLists.txt), which fetches it and installs it.
#ifndef NIMBREL_FACE_MODEL_FILE
#define NIMBREL_FACE_MODEL_FILE "face_detection_back_256x256_barracuda.onnx"
#endif
#ifndef NIMBREL_FACE_MODEL_SIZE
#define NIMBREL_FACE_MODEL_SIZE 603432
#endif
#ifndef NIMBREL_FACE_MODEL_SHA256
#define NIMBREL_FACE_MODEL_SHA256 "427cbbe0fc41448d09e1dc9cfabe2423d997cf2faaeab91fadd09a510b63b8e2"
#endif
#ifndef NIMBREL_FULL_RANGE_MODEL_FILE
#define NIMBREL_FULL_RANGE_MODEL_FILE "face_detection_full_range.tflite"
#endif
#ifndef NIMBREL_FULL_RANGE_MODEL_SIZE
#define NIMBREL_FULL_RANGE_MODEL_SIZE 1083984
#endif
#ifndef NIMBREL_FULL_RANGE_MODEL_SHA256
#define NIMBREL_FULL_RANGE_MODEL_SHA256 "99bf9494d84f50acc6617d89873f71bf6635a841ea699c17cb3377f9507cfec3"
#endif
#ifndef NIMBREL_INSTALL_DATADIR
#define NIMBREL_INSTALL_DATADIR "/usr/local/share/nimbrel"
#endif
#ifndef NIMBREL_BUILD_MODEL_DIR
#define NIMBREL_BUILD_MODEL_DIR ""
#endif

namespace nimbrel {

namespace {

constexpr int kInput = 256; // the network's input is kInput x kInput, RGB in [-1, 1]
constexpr int kKeyPoints = 6;
// The two grids of anchors: 16 x 16 cells of 2 anchors and 8 x 8 cells of 6.
struct Grid {
    int cells;
    int anchors;
};
constexpr Grid kGrids[2] = {{16, 2}, {8, 6}};
// Boxes found in one look that overlap by this much of their union are one face.
constexpr double kSameFace = 0.3;
// The width, in pixels of the network's input, of the smallest face a scale that is not the
// finest gives (smaller ones are blurred together there: the next scale sees them better), and
// of the largest one a tiled scale gives (a tile's overlap with the next is a quarter of it, 64
// pixels; larger faces are seen whole at the scale before).
constexpr double kSureFace = 16.0;
constexpr double kTiledFace = 56.0;
// The width, in pixels of its input, of the largest face the full-range model gives at a scale
// that is not the coarsest (it learnt faces of up to about 45 % of its 192 pixels; larger ones
// are seen at the scale before).
constexpr double kWholeFace = 96.0;
// A face's box as marked by hand, from the network's: its sides this much longer, its centre
// this share of its width higher. On the 18 marked faces of the test photographs the back
// model's box is 9 % smaller and 4 % of its width lower; the full-range model's is the marked
// one's (1 % smaller, its centre as high).
struct Marked {
    double size, rise;
};
constexpr Marked kMarkedBack{1.09, 0.04};
constexpr Marked kMarkedFullRange{1.0, 0.0};

// The network's file read into memory, checked; each detector builds its own network from it
// (a network is used by one thread at a time).
struct Model {
    QString path;
    NeuralFaceModel kind = NeuralFaceModel::Back;
    std::vector<uchar> bytes;
    // The full-range model's input and outputs, as its reader found them.
    TfLiteNetInfo info;
};

// Empty, with `error` set, where the full-range model's reader refuses the file; the ONNX reader
// throws instead.
cv::dnn::Net buildNet(const Model& model, std::string& error, TfLiteNetInfo* info = nullptr)
{
    cv::dnn::Net net;
    if (model.kind == NeuralFaceModel::FullRange) {
        TfLiteNetInfo found;
        net = readTfLiteNet(model.bytes, error, info ? info : &found);
    } else {
        net = cv::dnn::readNetFromONNX(model.bytes);
    }
    if (!net.empty()) {
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    }
    return net;
}

// A face before the looks are joined: its box, key points and score in the picture's pixels.
struct Candidate {
    double x0, y0, x1, y1;
    double points[2 * kKeyPoints];
    double score;
};

double unionShare(const Candidate& a, const Candidate& b)
{
    const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    if (w <= 0 || h <= 0)
        return 0.0;
    const double in = w * h;
    const double un = (a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - in;
    return un > 0 ? in / un : 0.0;
}

// The boxes of one face, from one look or several, become one: their mean weighted by score,
// with the best score.
std::vector<Candidate> joinOverlapping(std::vector<Candidate> all)
{
    std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<bool> used(all.size(), false);
    std::vector<Candidate> out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (used[i])
            continue;
        Candidate sum{};
        double weight = 0.0;
        for (size_t j = i; j < all.size(); ++j) {
            if (used[j] || (j != i && unionShare(all[i], all[j]) < kSameFace))
                continue;
            used[j] = true;
            const Candidate& c = all[j];
            sum.x0 += c.x0 * c.score;
            sum.y0 += c.y0 * c.score;
            sum.x1 += c.x1 * c.score;
            sum.y1 += c.y1 * c.score;
            for (int k = 0; k < 2 * kKeyPoints; ++k)
                sum.points[k] += c.points[k] * c.score;
            weight += c.score;
        }
        sum.x0 /= weight;
        sum.y0 /= weight;
        sum.x1 /= weight;
        sum.y1 /= weight;
        for (double& p : sum.points)
            p /= weight;
        sum.score = all[i].score;
        out.push_back(sum);
    }
    // A box mostly inside a larger, surer one is a part of that face (an eye and a brow seen as
    // a face at a finer scale): faces do not lie inside faces.
    std::vector<Candidate> kept;
    for (const Candidate& c : out) {
        bool part = false;
        for (const Candidate& o : out) {
            const double w = std::min(c.x1, o.x1) - std::max(c.x0, o.x0);
            const double h = std::min(c.y1, o.y1) - std::max(c.y0, o.y0);
            const double area = (c.x1 - c.x0) * (c.y1 - c.y0);
            if (&o != &c && o.score >= c.score && (o.x1 - o.x0) > 1.5 * (c.x1 - c.x0) && w > 0 && h > 0
                && w * h > 0.6 * area)
                part = true;
        }
        if (!part)
            kept.push_back(c);
    }
    return kept;
}

// Whether a face's key points are laid out as a face's are: the eyes apart by at least an eighth
// of the box (where the network sees no face it often puts them on one spot), the mouth below
// the line through the eyes by 0.4 to 3 times their distance. Holds for faces turned or tilted.
bool faceLike(const Candidate& c)
{
    const double* k = c.points;
    const double ex = k[2 * LeftEye] - k[2 * RightEye], ey = k[2 * LeftEye + 1] - k[2 * RightEye + 1];
    const double eyes = std::hypot(ex, ey);
    if (eyes < (c.x1 - c.x0) / 8)
        return false;
    const double mx = k[2 * Mouth] - (k[2 * RightEye] + k[2 * LeftEye]) / 2;
    const double my = k[2 * Mouth + 1] - (k[2 * RightEye + 1] + k[2 * LeftEye + 1]) / 2;
    const double below = (-mx * ey + my * ex) / eyes; // along the perpendicular, downwards
    return below >= 0.4 * eyes && below <= 3.0 * eyes;
}

class NeuralFaceDetector : public Detector {
public:
    NeuralFaceDetector(std::shared_ptr<const Model> model, cv::dnn::Net net, const NeuralFaceSettings& settings,
                       int minSize)
        : m_model(std::move(model)), m_net(std::move(net)), m_settings(settings), m_minSize(std::max(minSize, 1))
    {
        if (fullRange())
            m_input = m_model->info.inputWidth;
        else
            m_outputs = m_net.getUnconnectedOutLayersNames();
    }

    std::vector<Detection> detect(const QImage& picture) override
    {
        std::vector<Detection> out;
        if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
            return out;
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        const cv::Mat whole(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                            size_t(rgb.bytesPerLine()));
        const std::vector<double> scales = scalesFor(rgb.width(), rgb.height());
        // The network lays out its buffers anew for an input of another size: the scales are
        // looked at finest last on one picture and finest first on the next, so that the finest
        // (the largest buffers) is laid out once for two pictures. What each scale finds is
        // joined in the same order either way.
        std::vector<std::vector<Candidate>> byScale(scales.size());
        m_finestFirst = !m_finestFirst;
        for (size_t i = 0; i < scales.size(); ++i) {
            const size_t k = m_finestFirst ? scales.size() - 1 - i : i;
            // Each scale gives the faces it sees best: faces too small for it are left to the
            // finer scale after it (at the finest, down to the least the network finds), faces
            // too large to lie whole in one tile to the coarser scale before it.
            const double least = k + 1 == scales.size() ? m_settings.leastFace : kSureFace;
            if (fullRange())
                lookWhole(whole, scales[k], least, k == 0 ? std::numeric_limits<double>::max() : kWholeFace,
                          byScale[k]);
            else
                look(whole, scales[k], least, k == 0 ? kInput : kTiledFace, byScale[k]);
        }
        std::vector<Candidate> found;
        for (const std::vector<Candidate>& some : byScale)
            found.insert(found.end(), some.begin(), some.end());
        const Marked marked = fullRange() ? kMarkedFullRange : kMarkedBack;
        for (const Candidate& c : joinOverlapping(std::move(found))) {
            // The box given is the one a face marked by hand from brow to chin would have.
            const double w = (c.x1 - c.x0) * marked.size, h = (c.y1 - c.y0) * marked.size;
            const double cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2 - (c.x1 - c.x0) * marked.rise;
            const QRectF box = QRectF(cx - w / 2, cy - h / 2, w, h).intersected(QRectF(picture.rect()));
            // A face's box is within about a fifth of a box marked by hand (the spread of
            // their sizes on those faces was 12 %): one that may be of the smallest size is kept.
            if (box.width() < 0.9 * m_minSize || box.height() < 1)
                continue;
            Detection d{box, FoundKind::Face, c.score, {}};
            for (int k = 0; k < kKeyPoints; ++k)
                d.keypoints.emplace_back(c.points[2 * k], c.points[2 * k + 1]);
            out.push_back(std::move(d));
        }
        return out;
    }

    std::unique_ptr<Detector> clone() const override
    {
        std::string error;
        return std::make_unique<NeuralFaceDetector>(m_model, buildNet(*m_model, error), m_settings, m_minSize);
    }

    QString describe() const override
    {
        return QStringLiteral("neural face detector (BlazeFace %1, %2 looks), threshold %3")
            .arg(fullRange() ? QStringLiteral("full range") : QStringLiteral("back camera"))
            .arg(m_settings.thorough ? QStringLiteral("thorough") : QStringLiteral("finding"))
            .arg(m_settings.threshold, 0, 'f', 2);
    }

    // The scales a picture of w x h is looked at: the whole picture fitted to the network's
    // input first, then each level twice as fine, as long as it can find faces a level before
    // it could not (down to the smallest size asked for) and the settings allow.
    std::vector<double> scalesFor(int w, int h) const
    {
        std::vector<double> levels;
        const double first = double(m_input) / std::max(w, h);
        double scale = first;
        for (int k = 0; k < m_settings.levels; ++k) {
            // The whole picture is always looked at (a small one scaled up to the input); the
            // last level may be less than twice the one before, to reach the finest scale allowed.
            if (k > 0 && scale > m_settings.mostScale) {
                if (levels.back() >= m_settings.mostScale * 0.9)
                    break;
                scale = m_settings.mostScale;
            }
            levels.push_back(scale);
            // The smallest face this level finds for sure, in the picture's pixels.
            if (kSureFace / scale <= m_minSize)
                break;
            scale *= 2.0;
        }
        return levels;
    }

private:
    bool fullRange() const { return m_model->kind == NeuralFaceModel::FullRange; }

    // Looks at the whole picture scaled by `scale` in one pass of the full-range model; adds the
    // faces it finds from `least` to `most` pixels wide at that scale, in the picture's pixels.
    void lookWhole(const cv::Mat& whole, double scale, double least, double most, std::vector<Candidate>& found)
    {
        // A network that could not be built (no memory for another copy) fails the frame, which
        // is then counted as not looked at, never as one where no face is.
        if (m_net.empty())
            throw std::runtime_error("the face network could not be built");
        // The scale the picture is given at, its sides rounded to whole pixels.
        const double sx = double(std::max(1L, std::lround(whole.cols * scale))) / whole.cols;
        const double sy = double(std::max(1L, std::lround(whole.rows * scale))) / whole.rows;
        for (const FaceCandidate& f :
             lookForFullRangeFaces(m_net, m_model->info, whole, scale, float(m_settings.threshold))) {
            const double bw = f.box.width * sx;
            if (bw < least || bw > most || f.box.height * sy <= 1)
                continue;
            Candidate c;
            c.x0 = f.box.x;
            c.y0 = f.box.y;
            c.x1 = f.box.x + f.box.width;
            c.y1 = f.box.y + f.box.height;
            for (int k = 0; k < kKeyPoints; ++k) {
                c.points[2 * k] = f.keypoints[size_t(k)].x;
                c.points[2 * k + 1] = f.keypoints[size_t(k)].y;
            }
            c.score = f.score;
            if (faceLike(c))
                found.push_back(c);
        }
    }

    // Looks at the picture scaled by `scale` in tiles of the network's input that overlap by a
    // quarter; adds what each finds, in the picture's pixels.
    void look(const cv::Mat& whole, double scale, double least, double most, std::vector<Candidate>& found)
    {
        const int w = std::max(1, int(std::lround(whole.cols * scale)));
        const int h = std::max(1, int(std::lround(whole.rows * scale)));
        cv::Mat scaled;
        if (w == whole.cols && h == whole.rows)
            scaled = whole;
        else
            cv::resize(whole, scaled, cv::Size(w, h), 0, 0, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const auto starts = [](int length) {
            std::vector<int> at;
            if (length <= kInput)
                return std::vector<int>{0};
            const int step = kInput * 3 / 4;
            const int n = (length - kInput + step - 1) / step + 1;
            for (int i = 0; i < n; ++i)
                at.push_back(int(std::lround(double(length - kInput) * i / (n - 1))));
            return at;
        };
        const double sx = double(w) / whole.cols;
        const double sy = double(h) / whole.rows;
        for (int ty : starts(h))
            for (int tx : starts(w))
                lookAt(scaled, cv::Rect(tx, ty, std::min(kInput, w - tx), std::min(kInput, h - ty)), sx, sy, least, most,
                       found);
    }

    // One look of the network at `tile` of the scaled picture (padded with black to its input).
    void lookAt(const cv::Mat& scaled, const cv::Rect& tile, double sx, double sy, double least, double most,
                std::vector<Candidate>& found)
    {
        cv::Mat canvas(kInput, kInput, CV_8UC3, cv::Scalar(0, 0, 0));
        scaled(tile).copyTo(canvas(cv::Rect(0, 0, tile.width, tile.height)));
        cv::Mat input(std::vector<int>{1, kInput, kInput, 3}, CV_32F);
        cv::Mat plane(kInput, kInput, CV_32FC3, input.ptr<float>());
        canvas.convertTo(plane, CV_32FC3, 2.0 / 255.0, -1.0);
        m_net.setInput(input);
        std::vector<cv::Mat> outs;
        m_net.forward(outs, m_outputs);
        if (outs.size() != 4)
            return;
        // A box that reaches an edge of the tile inside the picture is a face cut by the tile,
        // found whole in the tile beside it.
        const int edge = 2;
        const bool innerLeft = tile.x > 0, innerTop = tile.y > 0;
        const bool innerRight = tile.x + tile.width < scaled.cols, innerBottom = tile.y + tile.height < scaled.rows;
        const double threshold = inverseSigmoid(m_settings.threshold);
        for (int g = 0; g < 2; ++g) {
            const Grid grid = kGrids[g];
            const cv::Mat& scores = outs[size_t(g)];
            const cv::Mat& boxes = outs[size_t(g) + 2];
            const int count = grid.cells * grid.cells * grid.anchors;
            if (int(scores.total()) != count || int(boxes.total()) != count * 16)
                return;
            const float* s = scores.ptr<float>();
            const float* b = boxes.ptr<float>();
            for (int i = 0; i < count; ++i) {
                if (s[i] < threshold)
                    continue;
                const int cell = i / grid.anchors;
                const double ax = (cell % grid.cells + 0.5) * kInput / grid.cells;
                const double ay = (cell / grid.cells + 0.5) * kInput / grid.cells;
                const float* r = b + size_t(i) * 16;
                const double cx = ax + r[0], cy = ay + r[1], bw = r[2], bh = r[3];
                if (bw < least || bw > most || bh <= 1)
                    continue;
                const double x0 = cx - bw / 2, y0 = cy - bh / 2, x1 = cx + bw / 2, y1 = cy + bh / 2;
                if ((innerLeft && x0 < edge) || (innerTop && y0 < edge) || (innerRight && x1 > tile.width - edge)
                    || (innerBottom && y1 > tile.height - edge))
                    continue;
                Candidate c;
                c.x0 = (x0 + tile.x) / sx;
                c.y0 = (y0 + tile.y) / sy;
                c.x1 = (x1 + tile.x) / sx;
                c.y1 = (y1 + tile.y) / sy;
                for (int k = 0; k < kKeyPoints; ++k) {
                    c.points[2 * k] = (ax + r[4 + 2 * k] + tile.x) / sx;
                    c.points[2 * k + 1] = (ay + r[5 + 2 * k] + tile.y) / sy;
                }
                c.score = 1.0 / (1.0 + std::exp(-double(s[i])));
                if (faceLike(c))
                    found.push_back(c);
            }
        }
    }

    static double inverseSigmoid(double p)
    {
        p = std::clamp(p, 1e-6, 1.0 - 1e-6);
        return std::log(p / (1.0 - p));
    }

    std::shared_ptr<const Model> m_model;
    cv::dnn::Net m_net;
    std::vector<cv::String> m_outputs;
    NeuralFaceSettings m_settings;
    int m_minSize;
    bool m_finestFirst = true; // the picture looked at last was looked at finest scale first
    int m_input = kInput; // the side of the network's input
};

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

} // namespace

NeuralFaceSettings NeuralFaceSettings::forOptions(const DetectOptions& options, NeuralFaceModel model)
{
    NeuralFaceSettings s;
    s.model = model;
    s.thorough = options.thorough;
    if (model == NeuralFaceModel::FullRange) {
        s.threshold = options.thorough ? 0.5 : 0.55;
        // It finds faces down to about 12 pixels of its input: a picture is never scaled up,
        // which would cost more than twice the finest look for little more.
        s.levels = options.thorough ? 5 : 4;
        s.mostScale = 1.0;
        s.leastFace = 12.0;
        return s;
    }
    if (options.thorough) {
        s.threshold = 0.7;
        s.levels = 4;
        s.mostScale = 1.5;
    }
    return s;
}

QString neuralFaceModelName(NeuralFaceModel model)
{
    return model == NeuralFaceModel::FullRange ? QStringLiteral(NIMBREL_FULL_RANGE_MODEL_FILE)
                                               : QStringLiteral(NIMBREL_FACE_MODEL_FILE);
}

QStringList neuralFaceModelPlaces(NeuralFaceModel model)
{
    QStringList places;
    const QString file = neuralFaceModelName(model);
    const QString given = qEnvironmentVariable(model == NeuralFaceModel::FullRange ? "NIMBREL_FULL_RANGE_FACE_MODEL"
                                                                                     : "NIMBREL_FACE_MODEL");
    if (!given.isEmpty())
        return {given};
    const QString program = programFolder();
    if (!program.isEmpty()) {
        places << program + u'/' + file;
        places << QDir::cleanPath(program + QStringLiteral("/../share/nimbrel/") + file);
    }
    places << QStringLiteral(NIMBREL_INSTALL_DATADIR "/") + file;
    places << QStringLiteral("/usr/share/nimbrel/") + file;
    if (!QStringLiteral(NIMBREL_BUILD_MODEL_DIR).isEmpty())
        places << QStringLiteral(NIMBREL_BUILD_MODEL_DIR "/") + file;
    places.removeDuplicates();
    return places;
}

std::unique_ptr<Detector> makeNeuralFaceDetector(const DetectOptions& options, const NeuralFaceSettings& settings,
                                                 QString& error)
{
    const NeuralFaceModel kind = settings.model;
    const QStringList places = neuralFaceModelPlaces(kind);
    const qint64 expectedSize =
        kind == NeuralFaceModel::FullRange ? NIMBREL_FULL_RANGE_MODEL_SIZE : NIMBREL_FACE_MODEL_SIZE;
    const QByteArray expectedSum = kind == NeuralFaceModel::FullRange ? QByteArrayLiteral(NIMBREL_FULL_RANGE_MODEL_SHA256)
                                                                       : QByteArrayLiteral(NIMBREL_FACE_MODEL_SHA256);
    QString path;
    for (const QString& p : places)
        if (QFileInfo(p).isFile()) {
            path = p;
            break;
        }
    if (path.isEmpty()) {
        for (const QString& p : places)
            if (QFileInfo::exists(p)) {
                error = QStringLiteral("the neural face model '%1' is not a regular file").arg(p);
                return nullptr;
            }
        error = places.size() == 1
                    ? QStringLiteral("the neural face model '%1' is missing").arg(places.front())
                    : QStringLiteral("the neural face model %1 is missing (looked in %2)")
                          .arg(neuralFaceModelName(kind), places.join(QStringLiteral(", ")));
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the neural face model '%1': %2").arg(path, file.errorString());
        return nullptr;
    }
    const qint64 size = file.size();
    if (size != expectedSize) {
        error = QStringLiteral("the neural face model '%1' is damaged: %2 bytes where %3 were expected")
                    .arg(path)
                    .arg(size)
                    .arg(expectedSize);
        return nullptr;
    }
    auto model = std::make_shared<Model>();
    model->path = path;
    model->kind = kind;
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size) {
        error = QStringLiteral("cannot read the neural face model '%1': %2").arg(path, file.errorString());
        return nullptr;
    }
    const QByteArray sum = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (sum != expectedSum) {
        error = QStringLiteral("the neural face model '%1' is damaged: its SHA-256 is not the one expected").arg(path);
        return nullptr;
    }
    model->bytes.assign(bytes.begin(), bytes.end());
    try {
        std::string why;
        cv::dnn::Net net = buildNet(*model, why, &model->info);
        if (net.empty()) {
            error = why.empty() ? QStringLiteral("the neural face model '%1' cannot be read").arg(path)
                                : QStringLiteral("the neural face model '%1' cannot be read: %2")
                                      .arg(path, QString::fromStdString(why));
            return nullptr;
        }
        return std::make_unique<NeuralFaceDetector>(std::move(model), std::move(net), settings, options.minSize);
    } catch (const cv::Exception& e) {
        error = QStringLiteral("the neural face model '%1' cannot be read: %2").arg(path, QString::fromStdString(e.msg));
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("no memory to read the neural face model '%1'").arg(path);
    }
    return nullptr;
}

std::unique_ptr<Detector> makeNeuralFaceDetector(const DetectOptions& options, QString& error)
{
    return makeNeuralFaceDetector(options, NeuralFaceSettings::forOptions(options), error);
}

} // namespace nimbrel
