#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace skelvanto {

// A crop in full-frame pixels: rows y1..y2-1 and columns x1..x2-1.
struct CropRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    bool usable() const { return width() > 0 && height() > 0; }
    bool operator==(const CropRect&) const = default;
};

// The regions that limit a run or an export: the crop's corners in full-frame pixels as the crop
// editor clicked them, and the mask polygon's corners in click order (in the cropped frame's
// pixels when a crop is set).
struct Regions {
    std::optional<int> x1, y1, x2, y2;
    std::vector<cv::Point> mask;

    // A crop is set exactly when its second corner is.
    bool crop_set() const { return x2.has_value() && y2.has_value(); }
    bool operator==(const Regions&) const = default;
};

// The crop in force, or none. A crop is in force when its second corner is set; a second corner
// without a first one (left by an editor that outlived the opening of another video) cannot be
// used and throws Abandon. Corners beyond the frame's edges (when the frame's size is known) are
// limited to the frame, so that every cut frame has the crop's size.
std::optional<CropRect> crop_in_force(const Regions& regions, std::optional<long long> width,
                                      std::optional<long long> height);

// Whether (x, y) lies in a frame of `width` x `height` pixels, its right and bottom edges included:
// a crop's second corner names the first column and row past it.
bool inside_frame(long long x, long long y, long long width, long long height);

// Why settings cannot apply `crop` to a frame of `width` x `height` pixels: "it reaches beyond the
// video's WxH frame" when a corner lies outside it, as Load Settings and the command line both say;
// empty when it fits.
std::string crop_beyond_frame(const CropRect& crop, long long width, long long height);

// The first corner of `mask` that lies outside a frame of `width` x `height` pixels, if any.
std::optional<cv::Point> mask_corner_beyond(const std::vector<cv::Point>& mask, long long width,
                                            long long height);

// Rows y1..y2-1 and columns x1..x2-1 of `frame`, limited to the frame; empty when the corners
// are in the wrong order. An empty `frame` throws Abandon.
cv::Mat cut_to_crop(const cv::Mat& frame, const CropRect& crop);

}  // namespace skelvanto
