/*
 * Turns clicked crop corners into a rectangle, tests regions against a frame's size and cuts
 * frames. crop_in_force supplies the rectangle, crop_beyond_frame and mask_corner_beyond report
 * what does not fit without changing it, and cut_to_crop limits the corners again to the actual
 * frame.
 */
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
    // Without both sizes the corners pass through unlimited. In a frame 1920 wide, an x2 of 2000
    // becomes 1920.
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

bool inside_frame(long long x, long long y, long long width, long long height) {
    return x >= 0 && y >= 0 && x <= width && y <= height;
}

std::string crop_beyond_frame(const CropRect& c, long long width, long long height) {
    if (inside_frame(c.x1, c.y1, width, height) && inside_frame(c.x2, c.y2, width, height))
        return {};
    return "it reaches beyond the video's " + std::to_string(width) + "x" + std::to_string(height) +
           " frame";
}

std::optional<cv::Point> mask_corner_beyond(const std::vector<cv::Point>& mask, long long width,
                                            long long height) {
    for (const cv::Point& p : mask) {
        if (!inside_frame(p.x, p.y, width, height))
            return p;
    }
    return std::nullopt;
}

cv::Mat cut_to_crop(const cv::Mat& frame, const CropRect& c) {
    if (frame.empty())
        throw Abandon("the frame cannot be read");
    const int x1 = std::clamp(c.x1, 0, frame.cols);
    const int x2 = std::clamp(c.x2, 0, frame.cols);
    const int y1 = std::clamp(c.y1, 0, frame.rows);
    const int y2 = std::clamp(c.y2, 0, frame.rows);
    // Also catches a crop wholly outside the frame: columns 2000 to 2100 of a 1920-wide frame both
    // clamp to 1920.
    if (x2 <= x1 || y2 <= y1)
        return cv::Mat();
    // The clone owns its pixels; the bare range would share the frame's buffer and change with it.
    return frame(cv::Range(y1, y2), cv::Range(x1, x2)).clone();
}

}  // namespace skelvanto
