#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace skelvanto {

// The long axis of a region from its second central moments.
// Image axes: x to the right, y down. The orientation is the angle from +x toward +y (clockwise
// as seen on the screen), in [0, 180): an axis has no head, so 0 and 180 are the same line.
// This is the convention of cv::ellipse and cv::RotatedRect angles.
struct BodyAxis {
    double orientation_deg = 0.0;
    // Major over minor axis: the square root of the larger over the smaller eigenvalue of the
    // covariance of the region's pixels; 1 for a disc. Infinite for a region of zero width (a
    // line).
    double elongation = 1.0;
    // False when the region is round enough (elongation below kRoundElongation) that the
    // orientation is only pixel noise, or when the region is empty.
    bool orientation_meaningful = false;
};

// Below this elongation the long axis is not told from the short one.
inline constexpr double kRoundElongation = 1.05;

// From moments as cv::moments gives them (of a contour or of an image); an empty region (m00 0)
// gives elongation 1, orientation 0, not meaningful.
BodyAxis body_axis(const cv::Moments& moments);
// Of the non-zero pixels of a single-channel 8-bit mask.
BodyAxis body_axis_of_mask(const cv::Mat& mask);
// Of the area inside a closed contour.
BodyAxis body_axis_of_contour(const std::vector<cv::Point>& contour);

// The angle between a body axis and a heading (any degrees, same convention), in [0, 90]: the
// axis has no head, so a heading along it either way gives 0 and across it 90.
double axis_heading_angle_deg(double axis_deg, double heading_deg);

}  // namespace skelvanto
