#pragma once

#include <span>

#include <opencv2/core.hpp>

namespace skelvanto {

// Minima and maxima over square windows for the usual segmentation layer, one that holds two
// values: every pixel is 0 or one other value v (a layer that is all 0 or all v counts too). Each
// step gives exactly the pixels of cv::erode or cv::dilate with cv::Mat::ones(size, size, CV_8U),
// its anchor in the centre, one iteration and the default border, where the pixels outside the
// image take part in neither the minimum nor the maximum. So binary_dilate_rect(layer, 5) equals
// cv::dilate(layer, layer, cv::Mat(), cv::Point(-1, -1), 2) too: OpenCV turns two iterations of its
// 3 x 3 square into one 5 x 5 square.
//
// The layer is packed once to one bit per pixel (the check for two values is part of packing),
// every step then works on 64 pixels per word, and the result is unpacked once, in place, back to
// 0 and v. Packing and unpacking cost about what copying the layer does, the steps themselves
// far less than OpenCV's on bytes: a call of several steps gains the most.
//
// A call gives up, returns false and leaves the layer untouched when the layer holds more than
// two values, is not CV_8UC1, is empty or is a region of a larger image (OpenCV's windows see the
// pixels around a region), or when a size is even or below 1. The caller then runs OpenCV's own
// calls. A size of 1 changes nothing; a window wider than the image covers all of it.

enum class RectMorphOp { Erode, Dilate };

struct RectMorphStep {
    RectMorphOp op;
    int size;  // the square's side, odd
};

// The steps in order, each as one cv::erode or cv::dilate.
bool binary_rect_morphology(cv::Mat& layer, std::span<const RectMorphStep> steps);

// cv::dilate(layer, layer, cv::Mat::ones(size, size, CV_8U)).
bool binary_dilate_rect(cv::Mat& layer, int size);

// cv::erode(layer, layer, cv::Mat::ones(size, size, CV_8U)).
bool binary_erode_rect(cv::Mat& layer, int size);

// cv::erode with the 5 x 5 square, cv::dilate with the 9 x 9 one, cv::erode with the 5 x 5 one:
// an opening then a closing by the 5 x 5 square, whose two dilations in a row are one 9 x 9
// dilation.
bool binary_open_then_close(cv::Mat& layer);

}  // namespace skelvanto
