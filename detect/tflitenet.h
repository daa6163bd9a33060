#pragma once
// A reader of networks stored as TFLite flat buffers, built into an OpenCV DNN network, and the
// decoding of the full-range face model's outputs. Private to detect/: it names OpenCV's types.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

// What the reader learnt about a network beside the network itself.
struct TfLiteNetInfo {
    // The input as the file gives it (height, width, channels of an NHWC input); the network
    // takes it as an NCHW blob.
    int inputHeight = 0;
    int inputWidth = 0;
    int inputChannels = 0;
    // The names of the network's outputs in the file's order, to hand to Net::forward. Each output
    // comes in the file's own layout (a 4-D output as NHWC).
    std::vector<std::string> outputs;
    // The operations the file uses, by their names ("CONV_2D"), each once, in order of first use.
    std::vector<std::string> operations;
};

// The network in a TFLite file, or an empty network with `error` set when the file cannot be
// read, is damaged, or uses what the reader does not build (a custom or unknown operation, a
// quantised tensor). Every offset and length in the file is checked against its size. Supported:
// convolution, depthwise convolution, addition, ReLU and ReLU6 (also fused), padding, maximum and
// average pooling, reshaping, concatenation, bilinear resizing, the logistic function and float16
// constants behind DEQUANTIZE. A network with no layer that fixes its size (as a fully
// convolutional one) also runs on inputs of other sizes.
cv::dnn::Net readTfLiteNet(const std::string& path, std::string& error, TfLiteNetInfo* info = nullptr);
cv::dnn::Net readTfLiteNet(const std::vector<uint8_t>& bytes, std::string& error, TfLiteNetInfo* info = nullptr);

// One face as the full-range face model gives it, in pixels of the network's input.
struct FaceCandidate {
    cv::Rect2f box;
    float score = 0.0f; // 0 .. 1
    // Right eye, left eye, nose tip, mouth, right ear, left ear (the person's own right).
    std::array<cv::Point2f, 6> keypoints;
};

// The faces in the full-range face model's outputs for an input of `inputSize` pixels (a multiple
// of 4 on each side): `regressors` holds 16 numbers per anchor, `scores` one logit per anchor,
// one anchor per cell of a grid of stride 4 over the input (rows first). The box's centre and size
// and the key points are given relative to the anchor's centre in the input's pixels. Faces whose
// score is below `threshold` are left out; no suppression of overlapping boxes is done. Empty
// when the outputs do not fit the input's size.
std::vector<FaceCandidate> decodeFullRangeFaces(const cv::Mat& regressors, const cv::Mat& scores, cv::Size inputSize,
                                                float threshold);

// One look of the full-range face model (read by readTfLiteNet, its outputs named in `info`) at
// the whole of `rgb` (8-bit RGB) scaled by `scale`: the scaled picture, padded with black to a
// multiple of 32 on each side and to at least the file's input, is given to the network in one
// pass, its values mapped to [-1, 1]. The faces whose score is at least `threshold`, in `rgb`'s
// pixels, overlapping ones not joined.
std::vector<FaceCandidate> lookForFullRangeFaces(cv::dnn::Net& net, const TfLiteNetInfo& info, const cv::Mat& rgb,
                                                 double scale, float threshold);

} // namespace nimbrel
