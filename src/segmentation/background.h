#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The still background of a video (uneven illumination, dust on the optics) as a per-pixel median
// of grey frames, and its subtraction from a grey frame before the detectors. Pure OpenCV.
namespace skelvanto {

// A background and the grey level that a pixel equal to it becomes after the subtraction.
struct BackgroundCorrection {
    cv::Mat background;  // 8-bit single-channel, the (cropped) frame's size
    int level = 0;       // the background's median grey level
    bool empty() const { return background.empty(); }
};

// The per-pixel median of `greys` (8-bit single-channel, all of one size, at least one): the
// middle value of each pixel, the upper one of the two middle values for an even count. Throws
// Abandon for no frame or frames of different sizes or types.
cv::Mat median_of_frames(const std::vector<cv::Mat>& greys);

// The median grey level of an 8-bit single-channel image (the upper middle value).
int median_level(const cv::Mat& grey);

// The correction of `background`: it and its median level.
BackgroundCorrection correction_of(cv::Mat background);

// grey - background + level, saturated to 0..255: the field becomes the level everywhere, and
// an object keeps its contrast against the field as a grey-level difference, darker or brighter,
// so that the thresholds read as before on an even field. Throws Abandon when the sizes differ.
cv::Mat subtract_background(const cv::Mat& grey, const BackgroundCorrection& correction);

}  // namespace skelvanto
