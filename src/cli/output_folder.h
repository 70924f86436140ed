#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A video's output folder: where it is, made when missing, and held by one run at a time.
namespace skelvanto::cli {

// Results/<video name without extension>/ beside the video, or `out_dir` when given.
std::filesystem::path output_folder_for(const std::string& video,
                                        const std::optional<std::string>& out_dir);

// The folder made when missing; the path without trailing slashes. Throws CommandFailure (a
// result file) when it cannot be made.
std::string make_output_folder(const std::filesystem::path& dir);

// One run at a time per folder: a lock on a hidden file in it, held until the process ends.
// Throws CommandFailure (a result file) when another run holds it or it cannot be taken.
void lock_folder(const std::string& folder);

}  // namespace skelvanto::cli
