#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_file.h"

namespace skelvanto::cli {

// The arguments of `skelvanto track`.
struct TrackOptions {
    std::string video;
    std::vector<std::string> settings_files;
    std::vector<std::string> assignments;
    std::optional<std::string> out_dir;
    std::optional<std::string> frames;  // START:SKIP:END
    bool tracked_video = true;
    bool force = false;
    std::string progress = "auto";
};

// Throws CommandFailure for a usage error.
TrackOptions parse_track_options(const std::vector<std::string>& args);

// Results/<video name without extension>/ beside the video, or `out_dir` when given.
std::filesystem::path output_folder_for(const std::string& video,
                                        const std::optional<std::string>& out_dir);

// What decides whether a finished folder is done with: SHA-256 of the settings file's text,
// without the program version that wrote it.
std::string settings_hash(const RunSettings& settings);

}  // namespace skelvanto::cli
