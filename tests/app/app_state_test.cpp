#include "app/app_state.h"

#include <gtest/gtest.h>

#include "tracking/run_input.h"

namespace skelvanto {
namespace {

// The regions go to the application state in both of its forms and come back from it.
TEST(SettingsFile, RegionsReachTheApplicationState) {
    RunSettings s;
    s.crop = CropCorners{5, 6, 70, 80};
    s.mask = {{1, 2}, {3, 4}, {5, 7}};
    AppState state;
    state.polypts = {9, 9};
    set_regions(state, s);
    EXPECT_EQ(state.polypts, (std::vector<int>{1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(state.polypts_np, s.mask);
    EXPECT_EQ(crop_of(state), s.crop);
    // The window's run and the command line's see the same regions.
    EXPECT_EQ(regions_of(state), regions_of(s));

    s.crop.reset();
    s.mask.clear();
    set_regions(state, s);
    EXPECT_FALSE(state.crop_set());
    EXPECT_FALSE(state.x1_crop_np.has_value());
    EXPECT_FALSE(state.mask_set());
    EXPECT_TRUE(state.polypts.empty());
}

}  // namespace
}  // namespace skelvanto
