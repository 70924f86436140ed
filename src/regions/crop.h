#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "common/app_state.h"

namespace skelvanto {

// A crop in full-frame pixels: rows y1..y2-1 and columns x1..x2-1.
struct CropRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    bool usable() const { return width() > 0 && height() > 0; }
    bool operator==(const CropRect&) const = default;
};

// The crop in force, or none. A crop is in force when its second corner is set; a second corner
// without a first one (left by an editor that outlived the opening of another video) cannot be
// used and throws Abandon. Corners beyond the frame's edges are limited to the frame, so that
// every cut frame has the crop's size.
std::optional<CropRect> crop_in_force(const AppState& state);

// Rows y1..y2-1 and columns x1..x2-1 of `frame`, limited to the frame; empty when the corners
// are in the wrong order. An empty `frame` throws Abandon.
cv::Mat cut_to_crop(const cv::Mat& frame, const CropRect& crop);

}  // namespace skelvanto
