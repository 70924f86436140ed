#pragma once

#include <cmath>
#include <filesystem>

#include "synthetic_video.h"
#include "tracking/run_input.h"

namespace skelvanto::test {

// The input of a run over a generated video, as the window's opening of it gives: its frames,
// rate and size from the scene, results into `folder`.
inline RunInput synthetic_run_input(const synthetic::SceneOptions& o,
                                    const std::filesystem::path& video,
                                    const std::filesystem::path& folder, RunMode mode) {
    RunInput in;
    in.video.path = video.string();
    in.video.frames = o.frames;
    in.video.fps = static_cast<long long>(o.fps);
    in.video.width = o.width;
    in.video.height = o.height;
    in.video.height_resize = std::lround(480.0 / (double(o.width) / o.height));
    in.save_folder = folder.string();
    in.mode = mode;
    return in;
}

}  // namespace skelvanto::test
