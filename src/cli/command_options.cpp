#include "cli/command_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/command.h"
#include "common/number_text.h"
#include "tracking/track_linker.h"

namespace skelvanto::cli {

namespace {

long long whole_argument(const std::string& option, const std::string& text, long long least) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (...) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value < least) {
        throw CommandFailure{
            kExitUsage,
            option + " " + text + ": expected a whole number of at least " + std::to_string(least)};
    }
    return value;
}

const OptionTable<BatchOptions>& batch_option_table() {
    static const OptionTable<BatchOptions> table = {
        {{"--jobs", "-j", "N",
          "N videos at once (default 1); the cores (SLURM_CPUS_PER_TASK when set) are shared "
          "among them. A video whose frames are done leaves its place to the next while it "
          "writes its result files"},
         [](BatchOptions& o, const std::string& option, const std::string& v) {
             o.jobs = static_cast<int>(std::min(whole_argument(option, v, 1), 256LL));
         }},
        {{"--row", nullptr, "N",
          "only the N-th video row (1 is the row after the header), e.g. an array task"},
         [](BatchOptions& o, const std::string& option, const std::string& v) {
             o.row = whole_argument(option, v, 1);
         }},
        {{"--keep-going", nullptr, nullptr,
          "go on after a video fails (default: start no new video after a failure)"},
         [](BatchOptions& o, const std::string&, const std::string&) { o.keep_going = true; }},
    };
    return table;
}

}  // namespace

BatchOptions parse_batch_options(const std::vector<std::string>& args) {
    BatchOptions o;
    parse_options(args, joined(run_option_table(), batch_option_table()), o,
                  [&](const std::string& manifest) {
                      if (!o.manifest.empty())
                          throw CommandFailure{kExitUsage, "more than one manifest given: " +
                                                               o.manifest + ", " + manifest};
                      o.manifest = manifest;
                  });
    if (o.manifest.empty())
        throw CommandFailure{kExitUsage, "no manifest given"};
    return o;
}

namespace {

const OptionTable<SummarizeOptions>& summarize_option_table() {
    static const OptionTable<SummarizeOptions> table = {
        {{"-o", "--output", "FILE",
          "the table goes to FILE, replacing it, instead of standard output"},
         [](SummarizeOptions& o, const std::string&, const std::string& v) { o.output = v; }},
        {{"--html", nullptr, "FILE",
          "also writes FILE, replacing it: one HTML page that holds everything it shows (no "
          "network, no other file): a card per run with its overview picture (the newest "
          "Overview_*.png in its folder), its key numbers, its status and its warnings, the runs "
          "with warnings first; then the table, sorted by a column when its header is clicked"},
         [](SummarizeOptions& o, const std::string&, const std::string& v) { o.html = v; }},
        {{"--max-not-tracked", nullptr, "FRACTION",
          "a run warns when more than FRACTION (0 to 1) of its processed frames were not "
          "tracked (default 0.1)"},
         [](SummarizeOptions& o, const std::string& option, const std::string& v) {
             char* end = nullptr;
             const double fraction = std::strtod(v.c_str(), &end);
             if (v.empty() || *end != '\0' || !(fraction >= 0 && fraction <= 1))
                 throw CommandFailure{kExitUsage,
                                      option + " takes a fraction from 0 to 1, not \"" + v + "\""};
             o.rules.max_not_tracked = fraction;
         }},
        {{"--fail-on-warning", nullptr, nullptr,
          "exits with 5 when any run has a warning, after writing the table and the page"},
         [](SummarizeOptions& o, const std::string&, const std::string&) {
             o.fail_on_warning = true;
         }},
    };
    return table;
}

}  // namespace

SummarizeOptions parse_summarize_options(const std::vector<std::string>& args) {
    SummarizeOptions o;
    parse_options(args, summarize_option_table(), o, [&](const std::string& dir) {
        if (!o.dir.empty())
            throw CommandFailure{kExitUsage, "more than one folder given: " + o.dir + ", " + dir};
        o.dir = dir;
    });
    if (o.dir.empty())
        throw CommandFailure{kExitUsage, "no folder given"};
    return o;
}

namespace {

// Each line of `text` indented by two spaces, as the sections of --help are.
std::string indented(const std::string& text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        out += "  " + text.substr(from, end + 1 - from);
    return out;
}

double positive(const std::string& option, const std::string& value) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(value, &used);
    } catch (...) {
        used = 0;
    }
    if (used == 0 || used != value.size() || !std::isfinite(v) || v <= 0)
        throw CommandFailure{kExitUsage, option + " " + value + ": expected a positive number"};
    return v;
}

const OptionTable<AnalyzeOptions>& analyze_option_table() {
    static const OptionTable<AnalyzeOptions> table = {
        {{"--out", nullptr, "DIR", "the output folder (required); made when missing"},
         [](AnalyzeOptions& o, const std::string&, const std::string& v) { o.out_dir = v; }},
        {{"--fps", nullptr, "F",
          "the frame rate: frame N is at (N - 1) / F seconds, over the table's time column"},
         [](AnalyzeOptions& o, const std::string& option, const std::string& v) {
             o.input.fps = positive(option, v);
         }},
        {{"--um-per-pixel", nullptr, "S",
          "µm per pixel of the table's x and y, over its x_um and y_um columns"},
         [](AnalyzeOptions& o, const std::string& option, const std::string& v) {
             o.input.um_per_pixel = positive(option, v);
         }},
    };
    return table;
}

}  // namespace

AnalyzeOptions parse_analyze_options(const std::vector<std::string>& args) {
    AnalyzeOptions o;
    parse_options(args, analyze_option_table(), o, [&](const std::string& table) {
        if (!o.table.empty())
            throw CommandFailure{kExitUsage,
                                 "more than one table given: " + o.table + ", " + table};
        o.table = table;
    });
    if (o.table.empty())
        throw CommandFailure{kExitUsage, "no tracks table given"};
    if (!o.out_dir)
        throw CommandFailure{kExitUsage, "no output folder given (--out DIR)"};
    return o;
}

std::string warning_rules_text() {
    return R"(A run warns, in the warnings column and on its card, when:
* its status is not "done": stopped, interrupted, or unfinished (still running, or killed);
* more than --max-not-tracked (default 0.1) of its processed frames were not tracked;
* two consecutive tracked positions of a track (each track of tracks.csv, else track.csv)
  lie farther apart than the linker's gate: tracking.max_speed_um_s times the time between
  them, plus )" +
           format_real(LinkSettings{}.position_noise_px) +
           R"( pixels of segmentation noise;
* its motion analysis used the frame times stored in the video, which depart from the frame
  rate by more than a frame interval (run.json "motion_times");
* the found outline touches the border of the analysed frame (the crop) in 1 or more
  processed frames (run.json "frames_at_edge");
* run.json holds warnings of its own (a video shorter than End Frame, nothing found).
)";
}

CommandHelp batch_help() {
    return command_help(
        "batch MANIFEST.csv", texts_of(joined(run_option_table(), batch_option_table())),
        R"(batch: runs track on every video of MANIFEST.csv. Its first row names the columns: "video"
  (the path, relative to the manifest's folder or absolute) and any settings keys as further
  columns, whose non-empty cells override the settings for that video, e.g.
      video,frames.end,calibration.pixel_size
      day1/a.avi,300,
      day1/b.avi,,5.86
  A column "settings" names one more settings file for that row (e.g. with its mask), and a
  column "field_log" that video's field log (as --field-log, relative to the manifest). A manifest
  saved by a spreadsheet reads too: with a byte-order mark, or with ';' between the cells.
)",
        texts_of(batch_option_table()),
        R"(  Prints one line per video, its outcome as the run's run.json records it; returns the worst
  exit code of its videos.
)");
}

CommandHelp summarize_help() {
    return command_help(
        "summarize DIR", texts_of(summarize_option_table()),
        R"(summarize: one row per video folder under DIR (a folder holding run.json), to standard output
  or -o FILE: video,frames,fraction_not_tracked,velocity_start_end_um_s,
  velocity_1s_interval_um_s,path_length_um,settings_hash,status,diffusion_um2_s,
  propulsion_speed_um_s,alpha,straightness,mean_speed_um_s,net_velocity_um_s,folder,fps,
  um_per_pixel (folder: the run's folder relative to DIR), and when a run tracked several
  objects, tracks,ensemble_diffusion_um2_s,ensemble_propulsion_speed_um_s,ensemble_alpha
  (empty for the runs that tracked one); last, warnings: the run's warnings joined with "; ".
  A folder or run.json that does not read is named on standard error and left out, and the
  exit code is 4. With --fail-on-warning, a run with a warning makes the exit code 5, unless
  it is 4.
)" + indented(warning_rules_text()),
        texts_of(summarize_option_table()));
}

CommandHelp analyze_help() {
    return command_help(
        "analyze TRACKS.csv", texts_of(analyze_option_table()),
        R"(analyze: the motion analysis of a run of several objects, on tracks from a CSV table that
  another program or track wrote. Columns by their header's names, in any order, others
  ignored: frame (or TrackMate's FRAME, counted from 0), particle (or TRACK_ID), x and y in
  pixels (or POSITION_X and POSITION_Y), and time_s (or POSITION_T) in seconds unless --fps
  is given; x_um and y_um, if there, give µm unless --um-per-pixel is given; without either
  the positions stay in pixels and each µm of the results is a pixel (TrackMate's positions
  are in its image's units: give --um-per-pixel 1 for a table in µm). tracks.csv's area_px,
  orientation_deg, elongation and merged are read when there. The frames are those the table
  names, filled in between at the step they share. The folder receives tracks_summary.csv and
  ensemble_msd.csv (as track writes them), msd.csv of the longest track and analysis.json
  (columns, times, calibration, the tracks and their ensemble as run.json's "tracks", the
  longest track's motion); standard output a summary and the folder. A table with a missing
  column or a cell that does not read, or without --fps and a time column, is refused (exit
  2), and so is a folder that holds a tracking run (exit 4).
)",
        texts_of(analyze_option_table()));
}

}  // namespace skelvanto::cli
