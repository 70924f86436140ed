#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "parameters/settings_file.h"
#include "regions/crop.h"
#include "video/open_video.h"

namespace skelvanto {

// The application-wide record: the only state that lives from one user action to the next.
// Created at start-up, read and written on the GUI thread only. Paths are UTF-8. The processing
// code never sees it: a run, an export or an editor's picture takes the facts and regions it
// needs, made from it by the functions below.
struct AppState {
    // Opened video: full path as the open dialog returned it; empty before any opening.
    std::string filename;
    // Folder the open dialog starts in: the working directory at start-up, never changed.
    std::string dir_path;
    // Folder of the video and its "Results" folder; unset until an opening sets them.
    std::optional<std::string> vid_dir;
    std::optional<std::string> sav_dir;
    // Frame count and whole-number frame rate; placeholders 2 and 1 before a video is opened.
    long long frames = 2;
    long long fps = 1;
    // Frame size in pixels and the height of a frame scaled to `width_resize` pixels of width.
    std::optional<long long> width_stored;
    std::optional<long long> height_stored;
    std::optional<long long> height_resize_stored;
    // Width in pixels of a frame in the live results view; constant.
    static constexpr int width_resize = kLiveViewWidth;
    // Mask polygon: flattened x, y, x, y, ... in click order, and the same as points.
    std::vector<int> polypts;
    std::vector<cv::Point> polypts_np;
    // Crop corners in pixels of the full frame. A crop is set exactly when the bottom-right
    // corner is present.
    std::optional<int> x1_crop_np, y1_crop_np, x2_crop_np, y2_crop_np;
    // 1 in Preview Mode, 0 in Tracking Mode.
    int preview_tab = 1;

    bool crop_set() const { return x2_crop_np.has_value() && y2_crop_np.has_value(); }
    bool mask_set() const { return !polypts_np.empty(); }
};

// The opened video's facts as a run or an export reads them.
VideoFacts video_facts(const AppState& state);

// The crop's corners and the mask polygon.
Regions regions_of(const AppState& state);

// The crop in `state`, when its second corner is set. A second corner without a first one throws
// Abandon.
std::optional<CropCorners> crop_of(const AppState& state);

// Sets the crop corners and the mask polygon of `state` (both forms) to those of `settings`.
void set_regions(AppState& state, const RunSettings& settings);

}  // namespace skelvanto
