#include "regions/crop.h"

#include <algorithm>

#include "common/abandon.h"

namespace skelvanto {

std::optional<CropRect> crop_in_force(const AppState& s) {
    if (!s.crop_set())
        return std::nullopt;
    if (!s.x1_crop_np || !s.y1_crop_np)
        throw Abandon("the crop has no top-left corner");
    CropRect c{*s.x1_crop_np, *s.y1_crop_np, *s.x2_crop_np, *s.y2_crop_np};
    if (s.width_stored && s.height_stored) {
        const int w = static_cast<int>(*s.width_stored);
        const int h = static_cast<int>(*s.height_stored);
        c.x1 = std::clamp(c.x1, 0, w);
        c.x2 = std::clamp(c.x2, 0, w);
        c.y1 = std::clamp(c.y1, 0, h);
        c.y2 = std::clamp(c.y2, 0, h);
    }
    return c;
}

cv::Mat cut_to_crop(const cv::Mat& frame, const CropRect& c) {
    if (frame.empty())
        throw Abandon("the frame cannot be read");
    const int x1 = std::clamp(c.x1, 0, frame.cols);
    const int x2 = std::clamp(c.x2, 0, frame.cols);
    const int y1 = std::clamp(c.y1, 0, frame.rows);
    const int y2 = std::clamp(c.y2, 0, frame.rows);
    if (x2 <= x1 || y2 <= y1)
        return cv::Mat();
    return frame(cv::Range(y1, y2), cv::Range(x1, x2)).clone();
}

}  // namespace skelvanto
