#include "tracking/centroid_tracker.h"

#include <limits>

#include <opencv2/imgproc.hpp>

#include "common/number_text.h"

namespace skelvanto {

namespace {

// A contour of zero area (a line or a point) has no centroid of its area: its points' mean
// stands in, which is where a line of pixels has its middle.
cv::Point2d mean_point(const std::vector<cv::Point>& contour) {
    cv::Point2d sum(0, 0);
    for (const cv::Point& p : contour)
        sum += cv::Point2d(p.x, p.y);
    return contour.empty() ? sum : sum * (1.0 / double(contour.size()));
}

// Appends the whole-pixel centre and back-fills: when the point before the new one has x 0,
// every earlier point takes the new centre.
void append_point(RunRecord& r) {
    r.pts.emplace_back(r.cX.value_or(0), r.cY.value_or(0));
    // Only the x of the point before the new one is tested.
    if (r.pts.size() < 2 || r.pts[r.pts.size() - 2].x != 0)
        return;
    const cv::Point centre = r.pts.back();
    for (size_t i = 0; i + 1 < r.pts.size(); ++i)
        r.pts[i] = centre;
}

}  // namespace

void track_centre(const std::vector<std::vector<cv::Point>>& contours, RunRecord& r) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cv::Point2d centroid(nan, nan);
    if (!contours.empty()) {
        r.failed.push_back(0);
        for (const auto& contour : contours) {
            const cv::Moments m = cv::moments(contour);
            if (m.m00 != 0) {
                centroid = {m.m10 / m.m00, m.m01 / m.m00};
                r.cX = static_cast<int>(truncate_to_whole(centroid.x));
                r.cY = static_cast<int>(truncate_to_whole(centroid.y));
            } else {
                centroid = mean_point(contour);
                r.cX = 0;
                r.cY = 0;
            }
        }
    } else {
        r.failed.push_back(1);
        ++r.failed_total;
    }
    r.centroids.push_back(centroid);
    append_point(r);
}

bool outline_touches_border(const std::vector<std::vector<cv::Point>>& contours, int width,
                            int height) {
    for (const auto& contour : contours) {
        for (const cv::Point& p : contour) {
            if (p.x <= 0 || p.y <= 0 || p.x >= width - 1 || p.y >= height - 1)
                return true;
        }
    }
    return false;
}

void record_centre(const std::optional<cv::Point2d>& centroid, RunRecord& r) {
    if (centroid) {
        r.failed.push_back(0);
        r.cX = static_cast<int>(truncate_to_whole(centroid->x));
        r.cY = static_cast<int>(truncate_to_whole(centroid->y));
        r.centroids.push_back(*centroid);
    } else {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.failed.push_back(1);
        ++r.failed_total;
        r.centroids.emplace_back(nan, nan);
    }
    append_point(r);
}

}  // namespace skelvanto
