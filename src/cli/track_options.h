#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "parameters/settings_file.h"

namespace skelvanto::cli {

// The options `track` and `batch` share.
struct RunOptions {
    std::vector<std::string> settings_files;
    std::vector<std::string> assignments;
    std::optional<std::string> out_dir;
    bool tracked_video = true;
    bool force = false;
};

// The arguments of `skelvanto track`.
struct TrackOptions : RunOptions {
    std::string video;
    std::optional<std::string> frames;  // START:SKIP:END
    std::string progress = "auto";
};

// The options `track` and `batch` share, as one table.
const OptionTable<RunOptions>& run_option_table();

// What --help says of the shared options.
std::string run_options_help();

// Throws CommandFailure for a usage error.
TrackOptions parse_track_options(const std::vector<std::string>& args);

// The cores this process may keep busy when its environment says: SKELVANTO_CORES (what batch
// gives each of its runs), else SLURM_CPUS_PER_TASK; 0 when neither holds a positive number.
int cores_from_environment();

// What decides whether a finished folder is done with: SHA-256 of the settings file's text,
// without the program version that wrote it.
std::string settings_hash(const RunSettings& settings);

}  // namespace skelvanto::cli
