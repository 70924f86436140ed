#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "regions/crop.h"

namespace skelvanto {

// The 0-based frame indices of the four picks, in the order first, last, one third, two thirds.
// An index that an earlier pick already took is left out, so fewer than four frames give fewer
// picks.
std::vector<long long> reference_pick_indices(long long frames);

struct ReferenceImage {
    cv::Mat image;  // 8-bit BGR, the frames' (cut) size; empty when no pick could be read
    int picks_wanted = 0;
    int picks_read = 0;
};

// Reads `frames` frames from the first, in order, cutting each to `crop` when given, and averages
// the picks channel by channel, truncating to 8 bits. Picks that cannot be read (the file ends
// early, or holds fewer frames than it claims) are left out of the mean, so the picture is built
// from the picks that exist.
ReferenceImage build_reference_image(const std::string& path, long long frames,
                                     const std::optional<CropRect>& crop);

}  // namespace skelvanto
