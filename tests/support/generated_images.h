#pragma once

#include <opencv2/core.hpp>

namespace skelvanto::test {

// A grey frame as the microscope shows a robot: a dark disc of grey `disc` and `radius` at
// `centre` on a background of 200, with Gaussian noise of `noise_sigma`, blurred 3 x 3.
cv::Mat blob_frame(cv::RNG& rng, cv::Size size, cv::Point centre, int radius, int disc,
                   double noise_sigma);

// Smooth ramps in a random direction with a checkerboard of steps of random size on top.
cv::Mat ramp_image(cv::RNG& rng, cv::Size size);

}  // namespace skelvanto::test
