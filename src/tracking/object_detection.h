#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "tracking/track_linker.h"

namespace skelvanto {

// One object of a frame's final layer: a region of 8-connected non-zero pixels.
struct FoundObject {
    Detection detection;  // centroid of the pixels, their count, body axis and elongation
    bool axis_meaningful = false;
};

// The objects of `layer` (8-bit, single channel), at most `max_objects` of them (0: every one):
// the largest by pixel count, ties to the one whose first pixel in raster order comes first.
// They are listed in that order, largest first. Positions are in the layer's pixels, the
// top-left pixel's centre at (0, 0).
std::vector<FoundObject> find_objects(const cv::Mat& layer, long long max_objects);

}  // namespace skelvanto
