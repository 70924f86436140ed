#include "regions/crop.h"

#include <algorithm>

#include "common/abandon.h"

namespace skelvanto {

std::optional<CropRect> crop_in_force(const Regions& regions, std::optional<long long> width,
                                      std::optional<long long> height) {
    if (!regions.crop_set())
        return std::nullopt;
    if (!regions.x1 || !regions.y1)
        throw Abandon("the crop has no top-left corner");
    CropRect c{*regions.x1, *regions.y1, *regions.x2, *regions.y2};
    if (width && height) {
        const int w = static_cast<int>(*width);
        const int h = static_cast<int>(*height);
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
