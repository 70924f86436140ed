#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Reads a command's arguments: each shared option into `shared`; any other option goes to
// `own(option, value_of)`, which returns false for one it does not know (a usage error), and
// `value_of()` takes the option's value; each plain argument goes to `plain`.
void read_arguments(
    const std::vector<std::string>& args, RunOptions& shared,
    const std::function<bool(const std::string&, const std::function<std::string()>&)>& own,
    const std::function<void(const std::string&)>& plain);

// Throws CommandFailure for a usage error.
TrackOptions parse_track_options(const std::vector<std::string>& args);

// Results/<video name without extension>/ beside the video, or `out_dir` when given.
std::filesystem::path output_folder_for(const std::string& video,
                                        const std::optional<std::string>& out_dir);

// The cores this process may keep busy when its environment says: SKELVANTO_CORES (what batch
// gives each of its runs), else SLURM_CPUS_PER_TASK; 0 when neither holds a positive number.
int cores_from_environment();

// What decides whether a finished folder is done with: SHA-256 of the settings file's text,
// without the program version that wrote it.
std::string settings_hash(const RunSettings& settings);

}  // namespace skelvanto::cli
