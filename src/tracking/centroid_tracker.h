#pragma once

#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "tracking/run_types.h"

namespace skelvanto {

// Gives a processed frame its centre from the contours of its final layer and records it:
// - with contours, failed 0 and the centre of the last contour in OpenCV's list (moments, each
//   quotient truncated toward zero; a contour of zero area gives (0, 0));
// - without, failed 1, and the centre stays that of the previous processed frame ((0, 0) before
//   the first);
// then appends the point and back-fills: when the point before the new one has x 0, every
// earlier point takes the new centre.
// Beside the point it appends the same contour's centroid as a real number (the mean of its
// points for a contour of zero area), or NaN without contours; these are never back-filled.
void track_centre(const std::vector<std::vector<cv::Point>>& contours, RunRecord& record);

// The same for a centre found some other way (or none): the whole-pixel centre is the centroid
// with each coordinate truncated toward zero.
void record_centre(const std::optional<cv::Point2d>& centroid, RunRecord& record);

// Whether any of `contours` has a point on the border of a frame of `width` x `height` pixels:
// the first or last column or row.
bool outline_touches_border(const std::vector<std::vector<cv::Point>>& contours, int width,
                            int height);

}  // namespace skelvanto
