#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "cli/track_options.h"

// The options of `batch`, `summarize` and `analyze`, read from their tables. Nothing here reads a
// video or a result: the command's front answers --help and refuses a bad argument from these
// alone, before the tracking code is started.
namespace skelvanto::cli {

struct BatchOptions : RunOptions {
    std::string manifest;
    int jobs = 1;
    std::optional<long long> row;
    bool keep_going = false;
};

// Throws CommandFailure for a usage error.
BatchOptions parse_batch_options(const std::vector<std::string>& args);

struct WarningRules {
    // A run warns when more than this fraction of its processed frames was not tracked.
    double max_not_tracked = 0.1;
};

// The warning rules as the README and `skelvanto help summarize` state them.
std::string warning_rules_text();

struct SummarizeOptions {
    std::string dir;
    std::optional<std::string> output;
    std::optional<std::string> html;
    WarningRules rules;
    bool fail_on_warning = false;
};

// Throws CommandFailure for a usage error.
SummarizeOptions parse_summarize_options(const std::vector<std::string>& args);

// How to read a table's numbers: the frame rate and scale the user gave, if any.
struct TracksInputOptions {
    std::optional<double> fps;
    std::optional<double> um_per_pixel;
};

struct AnalyzeOptions {
    std::string table;
    std::optional<std::string> out_dir;
    TracksInputOptions input;
};

// Throws CommandFailure for a usage error.
AnalyzeOptions parse_analyze_options(const std::vector<std::string>& args);

}  // namespace skelvanto::cli
