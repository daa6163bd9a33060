// The reader of TFLite networks, on the full-range face model: faces found where a person sees
// them, a network that runs on a whole frame, and damaged files refused without a crash.
#include "tflitenet.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sys/stat.h>

using namespace nimbrel;

namespace {

const std::string modelPath = NIMBREL_FULL_RANGE_MODEL;
const std::string facesDir = NIMBREL_FACES_DIR;

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool haveModel()
{
    return std::ifstream(modelPath).good();
}

float iou(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const float in = (a & b).area();
    return in > 0 ? in / (a.area() + b.area() - in) : 0.0f;
}

// The faces in the picture looked at whole, fitted into the file's input or at its own size,
// overlapping boxes kept once (the surest).
std::vector<FaceCandidate> findFaces(cv::dnn::Net& net, const TfLiteNetInfo& info, const cv::Mat& bgr, bool fitted)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const double scale = fitted ? std::min(double(info.inputWidth) / rgb.cols, double(info.inputHeight) / rgb.rows) : 1.0;
    std::vector<FaceCandidate> all = lookForFullRangeFaces(net, info, rgb, scale, 0.5f);
    std::sort(all.begin(), all.end(), [](const FaceCandidate& a, const FaceCandidate& b) { return a.score > b.score; });
    std::vector<FaceCandidate> kept;
    for (const FaceCandidate& f : all)
        if (std::none_of(kept.begin(), kept.end(), [&](const FaceCandidate& k) { return iou(k.box, f.box) > 0.3f; }))
            kept.push_back(f);
    return kept;
}

class TfLiteNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveModel())
            GTEST_SKIP() << "no model at " << modelPath << " (scripts/fetch-models.sh fetches it)";
    }
};

struct Picture {
    const char* file; // beside the marked faces
    bool fitted; // fitted into the network's input, else at its own size
    std::vector<cv::Rect2f> faces; // checked by eye on the boxes drawn
};

} // namespace

TEST_F(TfLiteNet, ReadsTheFaceModel)
{
    std::string error;
    TfLiteNetInfo info;
    cv::dnn::Net net = readTfLiteNet(modelPath, error, &info);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(net.empty());
    EXPECT_EQ(info.inputHeight, 192);
    EXPECT_EQ(info.inputWidth, 192);
    EXPECT_EQ(info.inputChannels, 3);
    EXPECT_EQ(info.outputs.size(), 2u);
    for (const char* op : {"DEQUANTIZE", "CONV_2D", "DEPTHWISE_CONV_2D", "ADD", "RELU", "PAD", "MAX_POOL_2D",
                           "RESIZE_BILINEAR", "RESHAPE"})
        EXPECT_NE(std::find(info.operations.begin(), info.operations.end(), op), info.operations.end()) << op;
}

// Every face a person sees in these pictures is found, in its place and at its size, and nothing
// else is: at the network's own size and, for the group, in one pass over the whole picture.
TEST_F(TfLiteNet, FindsTheFacesOfPictures)
{
    const std::vector<Picture> pictures = {
        {"2008_001009.jpg", true, {{144, 83, 76, 76}, {121, 208, 94, 94}}},
        {"2008_001322.jpg", true, {{223, 211, 76, 76}, {101, 157, 85, 85}, {343, 149, 103, 103}}},
        {"2007_007763.jpg",
         true,
         {{163, 120, 29, 29},
          {297, 86, 38, 38},
          {315, 241, 36, 36},
          {98, 197, 31, 31},
          {385, 92, 43, 43},
          {194, 96, 34, 34},
          {184, 216, 29, 29}}},
        {"../people/group_six_faces_1280x886.jpg",
         false,
         {{63, 291, 99, 99}, {266, 165, 95, 95}, {451, 279, 131, 131}, {1116, 284, 114, 114}, {723, 355, 121, 121},
          {871, 71, 134, 134}}},
    };
    std::string error;
    TfLiteNetInfo info;
    cv::dnn::Net net = readTfLiteNet(modelPath, error, &info);
    ASSERT_EQ(error, "");
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.file);
        const cv::Mat image = cv::imread(facesDir + "/" + picture.file);
        ASSERT_FALSE(image.empty());
        const std::vector<FaceCandidate> found = findFaces(net, info, image, picture.fitted);
        EXPECT_EQ(found.size(), picture.faces.size());
        for (const cv::Rect2f& face : picture.faces) {
            const auto match = std::find_if(found.begin(), found.end(),
                                            [&](const FaceCandidate& f) { return iou(f.box, face) > 0.7f; });
            ASSERT_NE(match, found.end()) << "no box on the face at " << face.x << "," << face.y;
            // The key points in the person's order: the right eye and ear on the picture's
            // left, the eyes above the mouth and the nose above it, all inside the face's box
            // but the ears at its sides.
            const auto& k = match->keypoints;
            EXPECT_LT(k[0].x, k[1].x);
            EXPECT_LT(std::max(k[0].y, k[1].y), k[3].y);
            EXPECT_LT(k[2].y, k[3].y);
            EXPECT_LT(k[4].x, k[5].x);
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(face.contains(k[size_t(i)])) << "key point " << i;
        }
    }
}

// The network is fully convolutional: one pass over a whole 1088-line frame gives one anchor for
// every 4x4 cell.
TEST_F(TfLiteNet, RunsOnAWholeFrame)
{
    std::string error;
    TfLiteNetInfo info;
    cv::dnn::Net net = readTfLiteNet(modelPath, error, &info);
    ASSERT_EQ(error, "");
    const int size[] = {1, 3, 1088, 1920};
    net.setInput(cv::Mat(4, size, CV_32F, cv::Scalar::all(0)));
    std::vector<cv::Mat> out;
    net.forward(out, info.outputs);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].total(), size_t(480 * 272 * 16));
    EXPECT_EQ(out[1].total(), size_t(480 * 272));
    EXPECT_TRUE(decodeFullRangeFaces(out[0], out[1], cv::Size(1920, 1088), 0.5f).empty());
    // Outputs that do not fit the input's size give no face.
    EXPECT_TRUE(decodeFullRangeFaces(out[0], out[1], cv::Size(192, 192), 0.0f).empty());
}

// A file that is missing, empty, not a model, cut short or damaged anywhere is refused with a
// message, or read into a network that runs; never a crash.
TEST_F(TfLiteNet, RefusesDamagedFiles)
{
    const std::vector<uint8_t> good = readAll(modelPath);
    ASSERT_GT(good.size(), 100000u);
    std::string error;
    TfLiteNetInfo info;

    EXPECT_TRUE(readTfLiteNet("/nonexistent/model.tflite", error, &info).empty());
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    // A folder, or a FIFO that would block a reader, is not opened.
    const std::string fifo = ::testing::TempDir() + "/model.fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& notFile : {::testing::TempDir(), fifo}) {
        EXPECT_TRUE(readTfLiteNet(notFile, error, &info).empty());
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    std::remove(fifo.c_str());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    std::vector<Case> cases = {
        {"empty", {}, "too short"},
        {"text", std::vector<uint8_t>(64, 'x'), "not a TFLite model"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "truncated or damaged"},
        {"first kilobyte", std::vector<uint8_t>(good.begin(), good.begin() + 1024), "truncated or damaged"},
        {"half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), "truncated or damaged"},
    };
    std::vector<uint8_t> root = good; // the root table's reference pointing past the end
    root[0] = root[1] = root[2] = 0xff;
    cases.push_back({"root past the end", root, "truncated or damaged"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(readTfLiteNet(c.bytes, error, &info).empty());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(info.outputs.empty());
    }

    // Through a file on disk, the message names it.
    const std::string cut = ::testing::TempDir() + "/cut.tflite";
    {
        std::ofstream out(cut, std::ios::binary);
        out.write(reinterpret_cast<const char*>(good.data()), long(good.size() - 1));
    }
    EXPECT_TRUE(readTfLiteNet(cut, error).empty());
    EXPECT_EQ(error.rfind(cut + ": ", 0), 0u) << error;
    std::remove(cut.c_str());

    // Copies cut at random lengths and with random bytes changed: each read gives a network that
    // runs or an error, and a network only without one.
    std::mt19937 random(39);
    int refused = 0, read = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> bytes = good;
        if (round % 3 == 0) {
            bytes.resize(std::uniform_int_distribution<size_t>(0, good.size() - 1)(random));
        } else {
            // Mostly in the structure before and after the weights, where a change matters.
            const size_t region = round % 3 == 1 ? 4096 : good.size();
            for (int k = 0; k < 4; ++k) {
                const size_t at = round % 2 ? std::uniform_int_distribution<size_t>(0, region - 1)(random)
                                            : good.size() - 1 - std::uniform_int_distribution<size_t>(0, 4095)(random);
                bytes[at] ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
            }
        }
        cv::dnn::Net net = readTfLiteNet(bytes, error, &info);
        if (net.empty()) {
            ++refused;
            EXPECT_FALSE(error.empty());
            continue;
        }
        ++read;
        EXPECT_EQ(error, "");
        const int size[] = {1, info.inputChannels, info.inputHeight, info.inputWidth};
        net.setInput(cv::Mat(4, size, CV_32F, cv::Scalar::all(0.5)));
        std::vector<cv::Mat> out;
        EXPECT_NO_THROW(net.forward(out, info.outputs));
    }
    EXPECT_GT(refused, 40);
    EXPECT_GT(read, 0);
    std::printf("damaged copies: %d refused, %d read\n", refused, read);
}
