#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "parameters/settings_file.h"
#include "tracking/flash_region.h"

namespace skelvanto::cli {

// What --export asks for.
struct Exports {
    bool trackmate = false;
    bool csv = false;

    bool any() const { return trackmate || csv; }
};

// The words of a comma list, "trackmate", "csv" or both, each at most once; spaces around a word
// do not count. Throws CommandFailure (usage) for another word or an empty list.
Exports parse_exports(const std::string& list);

// The list back, as --export takes it ("" for none).
std::string exports_list(const Exports& exports);

// The options `track` and `batch` share.
struct RunOptions {
    std::vector<std::string> settings_files;
    std::vector<std::string> assignments;
    // What --frames sets, applied after `assignments`.
    std::vector<std::string> frames_sets;
    std::optional<std::string> out_dir;
    bool tracked_video = true;
    bool force = false;
    Exports exports;  // --export: none by default
    // --field-log, and how its clock is aligned with the video's (--field-offset or
    // --field-flash; by the heading without either). For batch, a manifest's field_log column
    // overrides the log.
    std::optional<std::string> field_log;
    std::optional<double> field_offset;
    std::optional<FlashRegion> field_flash;
};

// --field-flash X,Y,W,H. Throws CommandFailure (usage) for anything but four whole numbers, the
// corner not negative and the sides positive.
FlashRegion parse_flash_region(const std::string& text);

// The region as --field-flash takes it: X,Y,W,H.
std::string flash_region_text(const FlashRegion& region);

// The arguments of `skelvanto track`.
struct TrackOptions : RunOptions {
    std::string video;
    std::string progress = "auto";
};

// --frames START:SKIP:END as settings assignments, one for each part that is not empty; an End
// of "last" is the video's last frame. Throws CommandFailure for a usage error.
std::vector<std::string> frames_assignments(const std::string& frames);

// The options `track` and `batch` share, as one table. --frames adds its assignments after the
// --set ones.
const OptionTable<RunOptions>& run_option_table();

// What --help says of the shared options.
std::string run_options_help();

// Throws CommandFailure for a usage error.
TrackOptions parse_track_options(const std::vector<std::string>& args);

// The cores this process may keep busy when its environment says: SKELVANTO_CORES (what batch
// gives each of its runs), else SLURM_CPUS_PER_TASK; 0 when neither holds a positive number.
int cores_from_environment();

// The cores this process may use: those its environment gives, else those it may run on.
int available_cores();

}  // namespace skelvanto::cli
