#pragma once

#include <opencv2/core.hpp>

namespace skelvanto {

// The edges of an 8-bit single-channel image: the same pixels as cv::Canny(src, dst, threshold1,
// threshold2) with its 3 x 3 Sobel aperture and the L1 gradient, 255 on an edge and 0 elsewhere.
// It is computed row by row, so that its working set stays in the cache where OpenCV keeps two
// whole gradient images: at 1920 x 1080 that alone made it several times slower. Inputs it does
// not handle itself (another type, a region of a larger image, thresholds that are not finite or
// far beyond any gradient) go to cv::Canny.
void canny_edges(const cv::Mat& src, cv::Mat& dst, double threshold1, double threshold2);

}  // namespace skelvanto
