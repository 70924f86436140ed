#include "tracking/body_axis.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace skelvanto {

BodyAxis body_axis(const cv::Moments& moments) {
    BodyAxis axis;
    if (!(moments.m00 > 0.0))
        return axis;
    // The covariance of the region: [a b; b c].
    const double a = moments.mu20 / moments.m00;
    const double b = moments.mu11 / moments.m00;
    const double c = moments.mu02 / moments.m00;
    const double half_diff = 0.5 * (a - c);
    const double root = std::hypot(half_diff, b);
    const double mean = 0.5 * (a + c);
    const double major = mean + root;
    const double minor = mean - root;
    axis.elongation =
        minor > 0.0 ? std::sqrt(major / minor) : std::numeric_limits<double>::infinity();
    // The eigenvector of the larger eigenvalue is at 0.5 atan2(2b, a - c) from +x; with y down
    // that angle turns from +x toward +y.
    double deg = 0.5 * std::atan2(2.0 * b, a - c) * 180.0 / std::numbers::pi;
    if (deg < 0.0)
        deg += 180.0;
    if (deg >= 180.0)
        deg -= 180.0;
    axis.orientation_deg = deg;
    axis.orientation_meaningful = axis.elongation >= kRoundElongation;
    return axis;
}

BodyAxis body_axis_of_mask(const cv::Mat& mask) {
    if (mask.type() != CV_8UC1)
        throw std::invalid_argument("body axis: the mask must be 8-bit single channel");
    return body_axis(cv::moments(mask, true));
}

BodyAxis body_axis_of_contour(const std::vector<cv::Point>& contour) {
    // cv::moments gives a contour's area and moments positive whichever way it is walked.
    return body_axis(cv::moments(contour));
}

double axis_heading_angle_deg(double axis_deg, double heading_deg) {
    double d = std::fmod(std::fabs(axis_deg - heading_deg), 180.0);
    return d > 90.0 ? 180.0 - d : d;
}

}  // namespace skelvanto
