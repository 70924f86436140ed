#include "app/app_state.h"

#include "common/abandon.h"

namespace skelvanto {

VideoFacts video_facts(const AppState& s) {
    return {s.filename, s.frames, s.fps, s.width_stored, s.height_stored, s.height_resize_stored};
}

Regions regions_of(const AppState& s) {
    return {s.x1_crop_np, s.y1_crop_np, s.x2_crop_np, s.y2_crop_np, s.polypts_np};
}

std::optional<CropCorners> crop_of(const AppState& state) {
    if (!state.crop_set())
        return std::nullopt;
    if (!state.x1_crop_np || !state.y1_crop_np)
        throw Abandon("the crop has no top-left corner");
    return CropCorners{*state.x1_crop_np, *state.y1_crop_np, *state.x2_crop_np, *state.y2_crop_np};
}

void set_regions(AppState& state, const RunSettings& s) {
    if (s.crop) {
        state.x1_crop_np = s.crop->x1;
        state.y1_crop_np = s.crop->y1;
        state.x2_crop_np = s.crop->x2;
        state.y2_crop_np = s.crop->y2;
    } else {
        state.x1_crop_np.reset();
        state.y1_crop_np.reset();
        state.x2_crop_np.reset();
        state.y2_crop_np.reset();
    }
    state.polypts_np = s.mask;
    state.polypts.clear();
    for (const cv::Point& p : s.mask) {
        state.polypts.push_back(p.x);
        state.polypts.push_back(p.y);
    }
}

}  // namespace skelvanto
