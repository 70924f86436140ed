#include "tracking/centroid_tracker.h"

#include <opencv2/imgproc.hpp>

#include "common/number_text.h"

namespace skelvanto {

void track_centre(const std::vector<std::vector<cv::Point>>& contours, RunRecord& r) {
    if (!contours.empty()) {
        r.failed.push_back(0);
        for (const auto& contour : contours) {
            const cv::Moments m = cv::moments(contour);
            if (m.m00 != 0) {
                r.cX = static_cast<int>(truncate_to_whole(m.m10 / m.m00));
                r.cY = static_cast<int>(truncate_to_whole(m.m01 / m.m00));
            } else {
                r.cX = 0;
                r.cY = 0;
            }
        }
    } else {
        r.failed.push_back(1);
        ++r.failed_total;
    }
    r.pts.emplace_back(r.cX.value_or(0), r.cY.value_or(0));

    // Only the x of the point before the new one is tested.
    if (r.pts.size() < 2 || r.pts[r.pts.size() - 2].x != 0)
        return;
    const cv::Point centre = r.pts.back();
    for (size_t i = 0; i + 1 < r.pts.size(); ++i)
        r.pts[i] = centre;
}

}  // namespace skelvanto
