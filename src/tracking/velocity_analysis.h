#pragma once

#include <limits>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace skelvanto {

// The path of a tracking run in micrometres and the velocities derived from it.
struct VelocityAnalysis {
    std::vector<int> x_list_pixel, y_list_pixel;
    std::vector<double> x_list, y_list;  // μm
    std::vector<double> r_list;          // μm from the first point; the first entry is 0
    std::vector<double> vel_interval;    // μm/s, one per one-second step
    double vel_interval_ave = std::numeric_limits<double>::quiet_NaN();  // NaN when no step
    double vel_ave = std::numeric_limits<double>::quiet_NaN();  // may be inf or NaN, see below
};

// Converts the centre points (one per processed frame, in order) to μm and derives:
// - vel_interval from R sampled every k = int(fps / skipframe) processed frames, each difference
//   taken as one second, and its mean;
// - vel_ave = |R_last - R_first| / int(frames / fps), the whole video's length in whole seconds.
//   A video shorter than one second makes that an IEEE division by 0 (inf, or NaN when the object
//   ended where it began); it is reported as such, not refused.
// Throws Abandon for no points, and BadSetting when k is not positive (skipframe 0, or above
// fps).
// `fps` is the whole number the video stores, or the rate calibration.fps sets.
VelocityAnalysis analyse_velocity(const std::vector<cv::Point>& pts, double pixel_dist,
                                  long long frames, double fps, long long skipframe);

// value * 100 rounded to the nearest whole number (ties to even), divided by 100. Unlike a correct
// two-decimal rounding this gives 2.68 for 2.675. inf and NaN pass through.
double round_by_scaling(double value);

// The three lines the analysis adds to the message log, each ending in a newline.
std::string velocity_report(const VelocityAnalysis& a, int failed_total, long long frames);

}  // namespace skelvanto
