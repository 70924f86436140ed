#pragma once

#include <QJsonObject>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_options.h"

// What `skelvanto summarize` finds wrong with a run, from its folder: run.json and the track files
// beside it. Each warning is one short sentence.
namespace skelvanto::cli {

// The fastest step between two consecutive tracked positions of one track that the linker's gate
// would not let through: farther than tracking.max_speed_um_s times the time between them, plus
// the gate's allowance for segmentation noise.
struct Jump {
    double speed_um_s = 0;
    long long from_frame = 0;
    long long to_frame = 0;
    long long track = 0;  // the particle of tracks.csv, 0 for track.csv
    long long count = 0;  // how many steps in all jump the gate
};

// The jumps of tracks.csv in `folder`, or of track.csv when there is no tracks.csv, for a run that
// measured `um_per_pixel` and linked at `max_speed_um_s`. Files that are missing or do not read
// count as having no jump; rows without a position (a frame not tracked) are passed over, so that a
// step spans the frames between two found positions.
std::optional<Jump> fastest_jump(const std::filesystem::path& folder, double um_per_pixel,
                                 double max_speed_um_s);

// The warnings of the run whose record `run` lies in `folder`, in this order:
// - its status, unless "done" (stopped, interrupted, or unfinished: still running or killed);
// - frames not tracked, when their fraction of the processed frames is above
//   rules.max_not_tracked;
// - a jump (fastest_jump), with the linker's gate from the run's settings;
// - frame times stored in the video that depart from its frame rate, when the motion analysis
//   took them ("motion_times");
// - "frames_at_edge" above 0: frames whose outline touches the border of the analysed frame;
// - the record's own "warnings", as they stand.
std::vector<std::string> run_warnings(const QJsonObject& run, const std::filesystem::path& folder,
                                      const WarningRules& rules);

}  // namespace skelvanto::cli
