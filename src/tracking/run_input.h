#pragma once

#include <optional>
#include <string>

#include "parameters/settings_file.h"
#include "regions/crop.h"
#include "tracking/field_analysis.h"
#include "tracking/overlays.h"
#include "tracking/run_parameters.h"
#include "video/open_video.h"

namespace skelvanto {

// Everything one run reads, handed over when it starts: the opened video's facts, the folder
// that receives the results, the regions, the mode and the parameters taken from the controls
// or the settings files. The window and the command line each make one from what they hold.
struct RunInput {
    VideoFacts video;
    // The "Results" folder beside the video, or the folder the command line was given; the
    // working directory when unset.
    std::optional<std::string> save_folder;
    Regions regions;
    RunMode mode = RunMode::Preview;
    RunParameters parameters;
    // The field log to relate the run to; none for a run without one.
    std::optional<FieldRequest> field;
};

// The crop and the mask that `settings` hold.
Regions regions_of(const RunSettings& settings);

}  // namespace skelvanto
