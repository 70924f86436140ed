#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "regions/crop.h"
#include "video/packet_index.h"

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

// Averages the picks among `frames` frames channel by channel, truncating to 8 bits, each cut to
// `crop` when given. The picture is the one reading the frames from the first, in order, gives:
// picks that cannot be read (the file ends early, or holds fewer frames than it claims) are left
// out of the mean, so the picture is built from the picks that exist. With the video's packet
// `index` each pick is decoded from the keyframe before it; without one, or where the index
// cannot vouch for the file, the frames are read from the first. `fast` decodes the picks the
// faster way of KeyframeReader::set_fast, which gives the same picture.
ReferenceImage build_reference_image(const std::string& path, long long frames,
                                     const std::optional<CropRect>& crop,
                                     std::shared_ptr<const PacketIndex> index = nullptr,
                                     bool fast = false);

}  // namespace skelvanto
