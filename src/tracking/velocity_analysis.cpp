#include "tracking/velocity_analysis.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "common/abandon.h"
#include "common/bad_setting.h"
#include "common/number_text.h"

namespace skelvanto {

namespace {

// The velocities are measured over steps of this many seconds.
constexpr double kSamplingInterval = 1.0;

}  // namespace

VelocityAnalysis analyse_velocity(const std::vector<cv::Point>& pts, double pixel_dist,
                                  long long frames, double fps, long long skipframe) {
    if (pts.empty())
        throw Abandon("no frame was tracked");
    if (skipframe == 0)
        throw BadSetting("Skip Frame is 0");
    // A processed frame is taken every `skipframe` frames, so k processed frames span about one
    // second. The quotient is truncated: with fps 30 and skip 4 the samples are 28 frames apart.
    const long long k = truncate_to_whole(fps / static_cast<double>(skipframe) * kSamplingInterval);
    if (k <= 0)
        throw BadSetting("no velocity can be sampled: Skip Frame " + std::to_string(skipframe) +
                         " is more than the frame rate " +
                         (fps == std::trunc(fps) ? format_whole(static_cast<long long>(fps))
                                                 : format_real(fps)));

    VelocityAnalysis a;
    const std::size_t n = pts.size();
    a.x_list_pixel.reserve(n);
    a.y_list_pixel.reserve(n);
    a.x_list.reserve(n);
    a.y_list.reserve(n);
    a.r_list.reserve(n);
    for (const cv::Point& p : pts) {
        a.x_list_pixel.push_back(p.x);
        a.y_list_pixel.push_back(p.y);
        a.x_list.push_back(pixel_dist * p.x);
        a.y_list.push_back(pixel_dist * p.y);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = a.x_list[i] - a.x_list[0];
        const double dy = a.y_list[i] - a.y_list[0];
        a.r_list.push_back(std::sqrt(dx * dx + dy * dy));
    }

    // R is the distance from the first point, not the path length: these are rates at which the
    // object moves away from (or back towards) where it started.
    const std::size_t step = static_cast<std::size_t>(k);
    for (std::size_t i = 0; i + step < n; i += step) {
        a.vel_interval.push_back(std::fabs(a.r_list[i] - a.r_list[i + step]) / kSamplingInterval);
    }
    if (!a.vel_interval.empty()) {
        double sum = 0.0;
        for (double v : a.vel_interval)
            sum += v;
        a.vel_interval_ave = sum / static_cast<double>(a.vel_interval.size());
    }

    // The divisor is the duration of the whole video in whole seconds, whatever range was tracked.
    const long long seconds = truncate_to_whole(static_cast<double>(frames) / fps);
    a.vel_ave = std::fabs(a.r_list.back() - a.r_list.front()) / static_cast<double>(seconds);
    return a;
}

double round_by_scaling(double value) {
    if (!std::isfinite(value))
        return value;
    return std::nearbyint(value * 100.0) / 100.0;
}

std::string velocity_report(const VelocityAnalysis& a, int failed_total, long long frames) {
    std::string out;
    out += "Average Velocity (start-end frame) = " + format_real(round_by_scaling(a.vel_ave)) +
           " μm/s\n";
    out += "Average Velocity (1s interval) = " + format_real(round_by_scaling(a.vel_interval_ave)) +
           " μm/s\n";
    out += format_whole(failed_total) + "/" + format_whole(frames) + " frames were not tracked\n";
    return out;
}

}  // namespace skelvanto
