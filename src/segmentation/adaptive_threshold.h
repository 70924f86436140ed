#pragma once

#include <opencv2/core.hpp>

namespace skelvanto {

// The same pixels as cv::adaptiveThreshold(src, dst, max_value, method, cv::THRESH_BINARY_INV,
// block_size, delta): max_value, rounded and saturated to 8 bits, where a pixel is at most the
// mean of its neighbourhood, rounded to 8 bits, minus delta rounded down, and 0 elsewhere; the
// border is replicated and nothing outside `src` is read, even when it is a region of a larger
// image.
//
// The segmentation's case, an 8-bit single-channel image of at least 2 x 2 pixels with an
// 11 x 11 block, either method, a delta within +-1e6 and a max_value in [0, 1e6], is computed row
// by row with AVX2, so that no whole float or mean image is made. The 11 x 11 box mean is an exact
// integer sum rounded to the nearest integer, as OpenCV's 8-bit box filter rounds it. The
// Gaussian mean repeats, operation for operation, the float arithmetic of OpenCV's separable
// filter on CPUs where OpenCV runs its AVX2 code with fused multiply-adds; the first Gaussian call
// compares it with OpenCV on generated images, and if anything differs, or the CPU or OpenCV's
// settings take another route, every Gaussian call goes to cv::adaptiveThreshold.
//
// Everything else goes to cv::adaptiveThreshold: other block sizes, methods or types, an image
// with a single row or column (where OpenCV shrinks the block to a line), a delta or max_value
// outside those ranges, a `dst` that shares memory with `src`, and every call while
// vector_level() is below AVX2: on a CPU without AVX2 and FMA, or with OpenCV's optimisations
// switched off.
void adaptive_threshold_inv(const cv::Mat& src, cv::Mat& dst, double max_value, int method,
                            int block_size, double delta);

// Whether adaptive_threshold_inv computes the Gaussian method itself on this CPU, with OpenCV's
// current settings, rather than handing it to cv::adaptiveThreshold. The first call makes the
// comparison with OpenCV if no Gaussian call has made it yet.
bool adaptive_threshold_gaussian_accelerated();

}  // namespace skelvanto
