#pragma once

#include <QJsonObject>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `skelvanto summarize --html`: one self-contained HTML page for a batch of runs, to open from
// anywhere without a network: its style, its script and its pictures are all inside the file.
namespace skelvanto::cli {

// One run as its card shows it.
struct RunCard {
    std::string folder;  // relative to the summarized folder
    QJsonObject run;     // its run.json
    std::vector<std::string> warnings;
    // The overview picture's PNG bytes and its file name; no name when the folder has none.
    std::string picture_name;
    std::string picture_png;
    std::string picture_problem;  // why a picture that is there could not be read, or ""
};

// The newest Overview_<stamp>.png in `folder`: the last by name, since the stamp
// (YYYYMMDD-HHMMSS, then _2, _3, ... within a second) sorts in time.
std::optional<std::filesystem::path> newest_overview(const std::filesystem::path& folder);

// "data:image/png;base64,...".
std::string png_data_uri(std::string_view png);

// The page: a title naming `top`, the cards (those with warnings first, each group in the order
// given), the runs left out because they do not read (`left_out`, one line each), and a table of
// `header` and `rows`, whose headers sort it when clicked.
std::string summary_html(const std::string& top, const std::vector<RunCard>& cards,
                         const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows,
                         const std::vector<std::string>& left_out);

}  // namespace skelvanto::cli
