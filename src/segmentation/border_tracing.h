#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Following one object's outer border through the layer's pixels, without searching the whole
// layer for contours.
namespace skelvanto {

// The outer border of the 8-connected region of non-zero pixels whose first pixel in raster order
// is `start`, with the points cv::findContours gives for it with CHAIN_APPROX_SIMPLE, in the same
// order: the border is followed the same way, from `start`, and a point kept wherever the
// direction changes. A single pixel gives itself alone.
std::vector<cv::Point> trace_outer_border(const cv::Mat& layer, cv::Point start);

}  // namespace skelvanto
