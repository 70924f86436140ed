#pragma once

#include <QJsonObject>
#include <filesystem>
#include <string>
#include <vector>

// Running the `skelvanto` command as a child process, and reading what it leaves.
namespace skelvanto::test {

struct Outcome {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the command with `args` (and `environment` entries "NAME=value" added) and waits for it.
Outcome run_cli(const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {});

// Lossless video: a black 21 x 21 square on white moving right and down by (5, 2) pixels a
// frame from (20, 60), so that every frame has one centre to the pixel.
std::filesystem::path square_video(const std::filesystem::path& path, int frames);

void write_text(const std::filesystem::path& path, const std::string& text);

// Rows split at commas (the files read here quote nothing).
std::vector<std::vector<std::string>> csv_rows(const std::filesystem::path& path);

// The lines of `text`, empty ones included, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

bool has_prefix(const std::vector<std::string>& names, const std::string& prefix);

// The folder's run.json; a failure when it does not read as a JSON object.
QJsonObject run_json(const std::filesystem::path& folder);

}  // namespace skelvanto::test
