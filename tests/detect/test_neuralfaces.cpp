#include <QDir>
#include <sys/stat.h>
#include "detector.h"
#include "markedfaces.h"
#include "neuralfaces.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace nimbrel;

namespace {

// The model file named by the environment for as long as it lives (and then only it).
class ModelAt {
public:
    explicit ModelAt(const QString& path) { qputenv("NIMBREL_FULL_RANGE_FACE_MODEL", path.toLocal8Bit()); }
    ~ModelAt() { qunsetenv("NIMBREL_FULL_RANGE_FACE_MODEL"); }
};

// The model file the build placed, found as the program finds it.
QString installedModel()
{
    for (const QString& p : neuralFaceModelPlaces())
        if (QFile::exists(p))
            return p;
    return {};
}

QRectF scaled(const QRectF& r, double s, QPointF at = {})
{
    return QRectF(r.x() * s + at.x(), r.y() * s + at.y(), r.width() * s, r.height() * s);
}

struct Made {
    QImage picture;
    std::vector<QRectF> faces; // where the faces are, marked by hand on the photograph
};

Made blank()
{
    QImage grey(1920, 1080, QImage::Format_RGB32);
    grey.fill(QColor(120, 120, 120));
    return {grey, {}};
}

// A photograph shrunk and set into a 1080p frame: seven faces of 28 to 34 pixels.
Made smallFacesIn1080p()
{
    const QString file = QStringLiteral("2007_007763.jpg");
    const QImage photo = testclips::markedPhotograph(file);
    constexpr double kScale = 0.75;
    const QPointF at(700, 400);
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(QColor(90, 100, 110));
    QPainter p(&frame);
    p.drawImage(at, photo.scaled(photo.size() * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    p.end();
    Made m{frame, {}};
    for (const QRectF& r : testclips::markedFaces().value(file))
        m.faces.push_back(scaled(r, kScale, at));
    return m;
}

// One face cut from a photograph and enlarged until it fills most of the picture.
Made oneFaceFillsThePicture()
{
    const QString file = QStringLiteral("2008_001009.jpg");
    const QRect cut(95, 175, 150, 170);
    constexpr double kScale = 4.0;
    const QImage photo = testclips::markedPhotograph(file).copy(cut);
    Made m{photo.scaled(photo.size() * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), {}};
    for (const QRectF& r : testclips::markedFaces().value(file))
        if (QRectF(cut).contains(r))
            m.faces.push_back(scaled(r.translated(-cut.topLeft()), kScale));
    return m;
}

// A picture smaller than the network's input, with one face of 76 pixels.
Made smallPicture()
{
    const QString file = QStringLiteral("2008_001322.jpg");
    const QRect cut(0, 100, 200, 200);
    Made m{testclips::markedPhotograph(file).copy(cut), {}};
    for (const QRectF& r : testclips::markedFaces().value(file))
        if (QRectF(cut).contains(r))
            m.faces.push_back(r.translated(-cut.topLeft()));
    return m;
}

struct PictureCase {
    const char* name;
    std::function<Made()> make;
    size_t faces;
    bool thorough = false; // looked at as the check of a written file looks
    NeuralFaceModel model = NeuralFaceModel::Back;
};

class NeuralPictures : public testing::TestWithParam<PictureCase> {};

// Each made picture: every face found where it was marked, no box elsewhere, and the key points
// of each face where a face has them (eyes in the upper half, the person's right eye on the
// picture's left, the mouth below the eyes and above the chin).
TEST_P(NeuralPictures, FacesWhereMarkedWithTheirKeyPoints)
{
    if (testclips::markedFaces().isEmpty())
        GTEST_SKIP() << "no marked faces at " << testclips::facesDir().toStdString();
    const PictureCase c = GetParam();
    const Made made = c.make();
    ASSERT_EQ(made.faces.size(), c.faces);
    QString error;
    DetectOptions options{true, false, false, 20};
    options.thorough = c.thorough;
    const NeuralFaceSettings settings = NeuralFaceSettings::forOptions(options, c.model);
    std::unique_ptr<Detector> detector = makeNeuralFaceDetector(options, settings, error);
    ASSERT_TRUE(detector) << error.toStdString();
    const std::vector<Detection> found = detector->detect(made.picture);
    std::vector<bool> hit(made.faces.size(), false);
    for (const Detection& d : found) {
        bool any = false;
        for (size_t k = 0; k < made.faces.size(); ++k)
            if (intersectionOverUnion(d.box, made.faces[k]) >= 0.4)
                hit[k] = any = true;
        EXPECT_TRUE(any) << "a box where no face is: " << d.box.x() << "," << d.box.y() << " " << d.box.width();
        EXPECT_EQ(d.kind, FoundKind::Face);
        EXPECT_GE(d.score, settings.threshold);
        ASSERT_EQ(d.keypoints.size(), size_t(FaceKeyPoints));
        const QRectF& b = d.box;
        for (FaceKeyPoint eye : {RightEye, LeftEye}) {
            EXPECT_TRUE(b.contains(d.keypoints[eye]));
            EXPECT_LT(d.keypoints[eye].y(), b.center().y());
        }
        EXPECT_LT(d.keypoints[RightEye].x(), d.keypoints[LeftEye].x());
        EXPECT_GT(d.keypoints[Mouth].y(), d.keypoints[RightEye].y());
        EXPECT_LT(d.keypoints[Mouth].y(), b.bottom());
    }
    EXPECT_EQ(size_t(std::count(hit.begin(), hit.end(), true)), made.faces.size());
    // Looked at again (the scales in the other order): the same boxes.
    const std::vector<Detection> again = detector->detect(made.picture);
    ASSERT_EQ(again.size(), found.size());
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(again[k].box, found[k].box);
        EXPECT_EQ(again[k].score, found[k].score);
    }
}

INSTANTIATE_TEST_SUITE_P(Made, NeuralPictures,
                         testing::Values(PictureCase{"Blank1080p", blank, 0},
                                         PictureCase{"SmallFacesIn1080p", smallFacesIn1080p, 7, true},
                                         PictureCase{"OneFaceFillsThePicture", oneFaceFillsThePicture, 1},
                                         PictureCase{"SmallerThanTheInput", smallPicture, 1},
                                         PictureCase{"FullRangeBlank1080p", blank, 0, false, NeuralFaceModel::FullRange},
                                         PictureCase{"FullRangeSmallFacesIn1080p", smallFacesIn1080p, 7, true,
                                                     NeuralFaceModel::FullRange},
                                         PictureCase{"FullRangeOneFaceFillsThePicture", oneFaceFillsThePicture, 1,
                                                     false, NeuralFaceModel::FullRange},
                                         PictureCase{"FullRangeSmallerThanTheInput", smallPicture, 1, false,
                                                     NeuralFaceModel::FullRange}),
                         [](const testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

struct DamageCase {
    const char* name;
    std::function<bool(const QByteArray& model, const QString& path)> write; // false: leave no file
    const char* says;
};

class DamagedModel : public testing::TestWithParam<DamageCase> {};

// A model missing, cut short or with other bytes: the neural detector is refused with one
// sentence naming the file; the program's detector finds faces by their gradients instead, says
// why, and says which detector it is.
TEST_P(DamagedModel, RefusedAndTheGradientsFindFaces)
{
    const QString model = installedModel();
    ASSERT_FALSE(model.isEmpty()) << "the build placed no neural face model (scripts/fetch-models.sh)";
    QFile in(model);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(neuralFaceModelName());
    const DamageCase c = GetParam();
    c.write(bytes, path);
    const ModelAt at(path);

    QString error;
    EXPECT_FALSE(makeNeuralFaceDetector(DetectOptions{}, error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    EXPECT_FALSE(error.contains(u'\n'));

    QString notice;
    error.clear();
    std::unique_ptr<Detector> detector = makeDetector(DetectOptions{true, false, false, 30}, error, &notice);
    ASSERT_TRUE(detector) << error.toStdString();
    EXPECT_FALSE(notice.contains(u'\n'));
    EXPECT_TRUE(notice.contains(path)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QLatin1String("gradients"))) << notice.toStdString();
    EXPECT_TRUE(detector->describe().contains(QLatin1String("gradients"))) << detector->describe().toStdString();
    if (!testclips::markedFaces().isEmpty()) {
        const std::vector<Detection> found = detector->detect(testclips::markedPhotograph(QStringLiteral("2008_001009.jpg")));
        EXPECT_EQ(found.size(), 2u);
        for (const Detection& d : found)
            EXPECT_TRUE(d.keypoints.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedModel,
    testing::Values(DamageCase{"Missing", [](const QByteArray&, const QString&) { return false; }, "missing"},
                    DamageCase{"CutShort",
                               [](const QByteArray& m, const QString& p) {
                                   QFile f(p);
                                   return f.open(QIODevice::WriteOnly) && f.write(m.left(m.size() / 3)) > 0;
                               },
                               "damaged"},
                    DamageCase{"OtherBytes",
                               [](const QByteArray& m, const QString& p) {
                                   QByteArray changed = m;
                                   changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x5a);
                                   QFile f(p);
                                   return f.open(QIODevice::WriteOnly) && f.write(changed) == changed.size();
                               },
                               "damaged"},
                    DamageCase{"Empty",
                               [](const QByteArray&, const QString& p) {
                                   QFile f(p);
                                   return f.open(QIODevice::WriteOnly);
                               },
                               "damaged"},
                    DamageCase{"Folder", [](const QByteArray&, const QString& p) { return QDir().mkdir(p); },
                               "not a regular file"},
                    DamageCase{"Fifo",
                               [](const QByteArray&, const QString& p) {
                                   return mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
                               },
                               "not a regular file"}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// The full-range model is checked as the other is, through its own file: missing, cut short or
// with other bytes, it is refused with one sentence naming the file.
TEST(NeuralFaces, FullRangeModelDamaged)
{
    QString model;
    for (const QString& p : neuralFaceModelPlaces(NeuralFaceModel::FullRange))
        if (QFile::exists(p)) {
            model = p;
            break;
        }
    ASSERT_FALSE(model.isEmpty()) << "the build placed no full-range face model (scripts/fetch-models.sh)";
    QFile in(model);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QByteArray changed = bytes;
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x5a);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(neuralFaceModelName(NeuralFaceModel::FullRange));
    qputenv("NIMBREL_FULL_RANGE_FACE_MODEL", path.toLocal8Bit());
    const NeuralFaceSettings settings = NeuralFaceSettings::forOptions(DetectOptions{}, NeuralFaceModel::FullRange);
    struct Case {
        const char* what;
        std::optional<QByteArray> contents;
        const char* says;
    };
    for (const Case& c : {Case{"missing", std::nullopt, "missing"}, Case{"cut short", bytes.left(bytes.size() / 2), "damaged"},
                          Case{"other bytes", changed, "damaged"}, Case{"whole", bytes, ""}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        if (c.contents) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(*c.contents), c.contents->size());
        }
        QString error;
        std::unique_ptr<Detector> detector = makeNeuralFaceDetector(DetectOptions{}, settings, error);
        if (*c.says == 0) {
            ASSERT_TRUE(detector) << error.toStdString();
            EXPECT_TRUE(detector->describe().contains(QLatin1String("full range"))) << detector->describe().toStdString();
            continue;
        }
        EXPECT_FALSE(detector);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
        EXPECT_FALSE(error.contains(u'\n'));
    }
    qunsetenv("NIMBREL_FULL_RANGE_FACE_MODEL");
}

// With the model in place, the program's detector is the neural one (faces come with key
// points) and says nothing went wrong; the gradients are used where they are asked for; the
// thorough detector looks with a lower threshold and says so.
TEST(NeuralFaces, TheDefaultForFacesAndWhatItSays)
{
    QString error, notice = QStringLiteral("left over");
    std::unique_ptr<Detector> neural = makeDetector(DetectOptions{true, false, false, 30}, error, &notice);
    ASSERT_TRUE(neural) << error.toStdString();
    EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
    EXPECT_TRUE(neural->describe().startsWith(QLatin1String("neural face detector"))) << neural->describe().toStdString();
    EXPECT_TRUE(neural->describe().contains(QLatin1String("full range, finding looks), threshold 0.55")))
        << neural->describe().toStdString();

    DetectOptions thorough{true, false, false, 20};
    thorough.thorough = true;
    std::unique_ptr<Detector> check = makeDetector(thorough, error, &notice);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->describe().contains(QLatin1String("full range, thorough looks), threshold 0.50")))
        << check->describe().toStdString();

    DetectOptions gradients{true, false, false, 30};
    gradients.faceModel = FaceModel::Gradients;
    std::unique_ptr<Detector> hog = makeDetector(gradients, error, &notice);
    ASSERT_TRUE(hog);
    EXPECT_TRUE(notice.isEmpty());
    EXPECT_TRUE(hog->describe().contains(QLatin1String("gradients")));

    if (testclips::markedFaces().isEmpty())
        return;
    const QImage photo = testclips::markedPhotograph(QStringLiteral("2008_001322.jpg"));
    const std::vector<Detection> found = neural->detect(photo);
    EXPECT_EQ(found.size(), 3u);
    for (const Detection& d : found)
        EXPECT_EQ(d.keypoints.size(), size_t(FaceKeyPoints));
    for (const Detection& d : hog->detect(photo))
        EXPECT_TRUE(d.keypoints.empty());
}

} // namespace

namespace {

// The head box of each face found on the photographs, upright and turned by 25 degrees: it holds
// the face's box, its key points and the face as marked (brow to chin), reaches above the
// marked brow towards the hairline (a fifth of the face's height at least) and below the chin,
// and is no larger than a head (2.2 times the marked face wide, 2.4 high). Without key points a
// box is grown by a quarter.
TEST(NeuralFaces, HeadBoxFromHairlineToChinAndEarToEar)
{
    Detection bare{QRectF(100, 100, 40, 40), FoundKind::Face, 1.0, {}};
    EXPECT_EQ(headBox(bare), QRectF(95, 95, 50, 50));
    const auto marked = testclips::markedFaces();
    if (marked.isEmpty())
        GTEST_SKIP() << "no marked faces";
    QString error;
    std::unique_ptr<Detector> detector = makeNeuralFaceDetector(DetectOptions{true, false, false, 20}, error);
    ASSERT_TRUE(detector) << error.toStdString();
    int heads = 0;
    for (auto it = marked.begin(); it != marked.end(); ++it) {
        const QImage photo = testclips::markedPhotograph(it.key());
        for (const double turn : {0.0, 25.0}) {
            SCOPED_TRACE(it.key().toStdString() + (turn != 0 ? " turned" : ""));
            // The photograph turned round its centre on a picture large enough to hold it.
            QTransform t;
            const double side = std::hypot(photo.width(), photo.height());
            t.translate(side / 2, side / 2).rotate(turn).translate(-photo.width() / 2.0, -photo.height() / 2.0);
            const int n = int(side);
            QImage picture(n, n, QImage::Format_RGB32);
            picture.fill(Qt::black);
            QPainter p(&picture);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setTransform(t);
            p.drawImage(0, 0, photo);
            p.end();
            for (const Detection& d : detector->detect(picture)) {
                const QRectF head = headBox(d);
                EXPECT_TRUE(head.contains(d.box));
                for (const QPointF& k : d.keypoints)
                    EXPECT_TRUE(head.contains(k));
                for (const QRectF& face : it.value()) {
                    const QPolygonF turned = t.map(QPolygonF(face));
                    const QRectF f = turned.boundingRect();
                    if (intersectionOverUnion(d.box, f) < 0.3)
                        continue;
                    ++heads;
                    // The marked face's corners lie inside (the chin's with a little slack).
                    for (const QPointF& c : turned)
                        EXPECT_TRUE(head.adjusted(-0.05 * f.width(), -0.05 * f.height(), 0.05 * f.width(), 0.05 * f.height())
                                        .contains(c))
                            << "corner " << c.x() << "," << c.y() << " head " << head.x() << "," << head.y() << " " << head.width()
                            << "x" << head.height() << " face " << f.width();
                    if (turn == 0) {
                        EXPECT_LE(head.top(), f.top() - 0.2 * f.height());
                        EXPECT_GE(head.bottom(), f.bottom() - 0.05 * f.height());
                        EXPECT_LE(head.width(), 2.2 * f.width());
                        EXPECT_LE(head.height(), 2.4 * f.height());
                    }
                }
            }
        }
    }
    EXPECT_GE(heads, 30); // nearly every marked face, upright and turned
}

} // namespace
