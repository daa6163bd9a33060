#pragma once
#include "detector.h"

#include <QStringList>

namespace nimbrel {

// The network the neural face detector runs.
enum class NeuralFaceModel : uint8_t {
    // BlazeFace for a phone's back camera (ONNX), looked at in tiles of 256 x 256.
    Back = 0,
    // BlazeFace full range (TFLite, 192 x 192), fully convolutional: looked at whole at each scale.
    FullRange = 1,
};

// How the neural face detector looks at a picture. The defaults are the finder's; forOptions()
// gives the check's (thorough) where the options ask for it.
struct NeuralFaceSettings {
    NeuralFaceModel model = NeuralFaceModel::Back;
    // A face scored below this is not one (0 .. 1).
    double threshold = 0.75;
    // The picture is looked at whole (fitted to the network's input) and at up to `levels` - 1
    // scales after it, each twice the one before, in overlapping tiles, but never scaled up by
    // more than `mostScale`, and no finer than the smallest size asked for needs.
    int levels = 3;
    double mostScale = 1.0;
    // The smallest face the network finds at the finest scale, in pixels of its input.
    double leastFace = 10.0;
    bool thorough = false;

    // The settings for `options` and `model`; the full-range model is the one the program uses:
    // on faces marked by hand in footage of people (a street, a dinner scene, a crowd and a
    // group photograph) it found more faces than the back-camera model, with as few false boxes.
    static NeuralFaceSettings forOptions(const DetectOptions& options, NeuralFaceModel model = NeuralFaceModel::FullRange);
};

// The neural detector with settings of its own (for measuring them); null, with `error` set,
// when the model cannot be had.
std::unique_ptr<Detector> makeNeuralFaceDetector(const DetectOptions& options, const NeuralFaceSettings& settings,
                                                 QString& error);

// The model's file name, and the paths it is looked for at, first first: the file named by
// NIMBREL_FACE_MODEL (NIMBREL_FULL_RANGE_FACE_MODEL for the full-range model) when that is set
// (and then only it), else beside the program, in the share/nimbrel folder beside the program's,
// in the installed data folder, in /usr/share/nimbrel and in the build's own folder.
QString neuralFaceModelName(NeuralFaceModel model = NeuralFaceModel::FullRange);
QStringList neuralFaceModelPlaces(NeuralFaceModel model = NeuralFaceModel::FullRange);

} // namespace nimbrel
