#pragma once
#include "detector.h"

#include <QStringList>

namespace nimbrel {

// How the neural face detector looks at a picture. The defaults are the finder's; forOptions()
// gives the check's (thorough) where the options ask for it.
struct NeuralFaceSettings {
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

    static NeuralFaceSettings forOptions(const DetectOptions& options);
};

// The neural detector with settings of its own (for measuring them); null, with `error` set,
// when the model cannot be had.
std::unique_ptr<Detector> makeNeuralFaceDetector(const DetectOptions& options, const NeuralFaceSettings& settings,
                                                 QString& error);

// The model's file name, and the paths it is looked for at, first first: the file named by
// NIMBREL_FACE_MODEL when that is set (and then only it), else beside the program, in the
// share/nimbrel folder beside the program's, in the installed data folder, in
// /usr/share/nimbrel and in the build's own folder.
QString neuralFaceModelName();
QStringList neuralFaceModelPlaces();

} // namespace nimbrel
