/*
 * Turns the words of the command line into the options of a run, and draws the option lines of the
 * help from the same tables. A table row pairs the texts of one option with a small setter;
 * parse_track_options() joins the shared table with this command's own and hands both to
 * parse_options(). Setters with a structured value check it with the parsers defined here or on
 * the spot, and a malformed one throws CommandFailure with the usage exit code. Apart from this,
 * the last two functions work out how many processor cores to use.
 */
#include "cli/track_options.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "cli/command.h"

namespace skelvanto::cli {

namespace {

const OptionTable<TrackOptions>& track_option_table() {
    // Built once, on the first call, and kept until the program ends, so the reference handed out
    // stays valid.
    static const OptionTable<TrackOptions> table = {
        {{"--progress", nullptr, "MODE",
          "on standard error: a bar (bar), one JSON line a second (jsonl), or nothing (none); "
          "auto is a bar on a terminal and JSON lines otherwise"},
         [](TrackOptions& o, const std::string&, const std::string& v) { o.progress = v; }},
    };
    return table;
}

}  // namespace

// Translates the three parts into KEY=VALUE settings. 1::100 gives two of them, for the Start and
// the End Frame; an empty part gives none, which leaves that setting alone. Whether a part is a
// usable number is not checked here.
std::vector<std::string> frames_assignments(const std::string& frames) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = frames.find(':', from);
        // For the last part colon is npos, and substr() cuts the oversized length at the end of
        // the text. Empty parts are pushed too, so :: counts as three parts, while 1:2 has only
        // two and is refused below.
        parts.push_back(frames.substr(from, colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    if (parts.size() != 3) {
        throw CommandFailure{
            kExitUsage, "--frames " + frames + ": expected START:SKIP:END, e.g. 1:2:100 or ::last"};
    }
    // A word is a TOML string, which a bare `last` would not be.
    if (parts[2] == kLastFrameText)
        parts[2] = std::string("\"") + kLastFrameText + "\"";
    const Param frames_params[] = {Param::StartFrame, Param::SkipFrame, Param::EndFrame};
    std::vector<std::string> assignments;
    for (int k = 0; k < 3; ++k) {
        if (!parts[k].empty())
            assignments.push_back(key_of(parameter(frames_params[k])) + "=" + parts[k]);
    }
    return assignments;
}

// The setters only store what was given. Files, assignments and frames go into separate lists,
// each in the order of the command line, so the order between different flags is not recorded.
const OptionTable<RunOptions>& run_option_table() {
    static const OptionTable<RunOptions> table = {
        {{"--settings", nullptr, "FILE",
          "a settings file (as File > Save Settings writes); later files override earlier ones",
          true},
         [](RunOptions& o, const std::string&, const std::string& v) {
             o.settings_files.push_back(v);
         }},
        {{"--set", nullptr, "KEY=VALUE",
          "one setting, e.g. segmentation.global_threshold=140; applied after the files, in "
          "order",
          true},
         [](RunOptions& o, const std::string&, const std::string& v) {
             o.assignments.push_back(v);
         }},
        {{"--frames", nullptr, "START:SKIP:END",
          "Start, Skip and End Frame, e.g. 1:2:100; an empty part keeps the setting, and an End "
          "of \"last\" is each video's last frame (::last tracks whole videos); for batch, a "
          "manifest's frames columns override it"},
         [](RunOptions& o, const std::string&, const std::string& v) {
             const std::vector<std::string> more = frames_assignments(v);
             o.frames_sets.insert(o.frames_sets.end(), more.begin(), more.end());
         }},
        {{"--out", nullptr, "DIR",
          "the output folder (default: Results/<video name> beside the video); for batch, each "
          "video's folder is DIR/<video name>"},
         [](RunOptions& o, const std::string&, const std::string& v) { o.out_dir = v; }},
        {{"--no-video", nullptr, nullptr, "write no tracked video"},
         [](RunOptions& o, const std::string&, const std::string&) { o.tracked_video = false; }},
        {{"--export", nullptr, "LIST",
          "also write the tracks for other programs, a comma list of: trackmate (tracks.xml, "
          "which Fiji's TrackMate opens with Load a TrackMate file; positions in µm, times in s, "
          "its FRAME our frame - 1 as it counts from 0) and csv (tracks.csv, which a run of "
          "several objects writes anyway, for a run of one object too: particle 1, a row per "
          "frame it was found in)"},
         [](RunOptions& o, const std::string&, const std::string& v) {
             o.exports = parse_exports(v);
         }},
        {{"--field-log", nullptr, "FIELD.csv",
          "relate the motion to the log of the driving field: columns time_s and any of "
          "frequency_hz, field_mT, direction_deg, coil_*, and flash (1 at a logged flash); writes "
          "field_epochs.csv, and with a frequency speed_frequency.csv and .pdf with the step-out "
          "fit; for batch, a manifest's field_log column names each video's log"},
         [](RunOptions& o, const std::string&, const std::string& v) { o.field_log = v; }},
        {{"--field-offset", nullptr, "SECONDS",
          "the field log's clock: field time = video time + SECONDS (default: found by matching "
          "the robot's heading with the logged direction)"},
         [](RunOptions& o, const std::string& name, const std::string& v) {
             double offset = 0;
             const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), offset);
             // from_chars() stops at the first character it cannot use, so 1.5s is caught by
             // comparing the end. It also reads inf and nan as numbers, hence the test for a
             // finite value. A negative offset is accepted, a leading plus sign is not.
             if (v.empty() || error != std::errc() || end != v.data() + v.size() ||
                 !std::isfinite(offset))
                 throw CommandFailure{kExitUsage, name + " " + v + ": not a number of seconds"};
             o.field_offset = offset;
         }},
        {{"--field-flash", nullptr, "REGION",
          "the field log's clock from a light flash in REGION, X,Y,W,H in pixels of the frame: the "
          "first frame whose mean brightness there jumps is the log's row with flash 1"},
         [](RunOptions& o, const std::string&, const std::string& v) {
             o.field_flash = parse_flash_region(v);
         }},
        {{"--force", nullptr, nullptr,
          "run even when the folder holds a finished run with the same settings, or the run of "
          "another video (which this run replaces)"},
         [](RunOptions& o, const std::string&, const std::string&) { o.force = true; }},
    };
    return table;
}

Exports parse_exports(const std::string& list) {
    Exports e;
    std::istringstream words(list);
    bool empty = true;
    // getline() yields no word after a comma at the very end, so trackmate, is read as one format.
    // An empty word before or between commas, as in trackmate,,csv, is refused.
    for (std::string word; std::getline(words, word, ',');) {
        const auto from = word.find_first_not_of(' ');
        const auto to = word.find_last_not_of(' ');
        // Spaces around a word are cut, so a list typed with a space after the comma works. For a
        // word of nothing but spaces from is npos, and the word becomes empty.
        word = from == std::string::npos ? "" : word.substr(from, to - from + 1);
        bool* wanted = word == "trackmate" ? &e.trackmate : word == "csv" ? &e.csv : nullptr;
        if (!wanted) {
            throw CommandFailure{kExitUsage, "--export " + list + ": \"" + word +
                                                 "\" is not a format (trackmate, csv)"};
        }
        if (*wanted)
            throw CommandFailure{kExitUsage, "--export " + list + ": " + word + " given twice"};
        *wanted = true;
        empty = false;
    }
    if (empty)
        throw CommandFailure{kExitUsage, "--export needs a format: trackmate, csv or both"};
    return e;
}

// The order is fixed whatever the user typed: csv,trackmate comes back as trackmate,csv. This
// gives equal choices equal texts; with neither format the text is empty.
std::string exports_list(const Exports& exports) {
    std::string list = exports.trackmate ? "trackmate" : "";
    if (exports.csv)
        list += list.empty() ? "csv" : ",csv";
    return list;
}

FlashRegion parse_flash_region(const std::string& text) {
    int values[4] = {};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    bool fine = true;
    for (int k = 0; k < 4 && fine; ++k) {
        const auto [stop, error] = std::from_chars(at, end, values[k]);
        // Three numbers must be followed by a comma and the fourth by the end of the text, so both
        // 10,10,8 and 10,10,8,8,1 are refused. Reading *stop at the end is allowed because a
        // std::string is followed by a null character, which is not a comma. A number too large
        // for an int comes back as an error.
        fine = error == std::errc() && stop != at && (k == 3 ? stop == end : *stop == ',');
        at = stop + 1;
    }
    // The corner may lie at 0, but the region must be at least one pixel wide and high. Whether it
    // fits into the frame cannot be told here, as the frame's size is not known.
    if (!fine || values[0] < 0 || values[1] < 0 || values[2] <= 0 || values[3] <= 0) {
        throw CommandFailure{
            kExitUsage, "--field-flash " + text + ": expected X,Y,W,H in pixels, e.g. 10,10,8,8"};
    }
    return {values[0], values[1], values[2], values[3]};
}

std::string flash_region_text(const FlashRegion& region) {
    return std::to_string(region.x) + "," + std::to_string(region.y) + "," +
           std::to_string(region.width) + "," + std::to_string(region.height);
}

std::string run_options_help() {
    return "track and batch:\n" + option_lines(texts_of(run_option_table()));
}

TrackOptions parse_track_options(const std::vector<std::string>& args) {
    TrackOptions o;
    parse_options(args, joined(run_option_table(), track_option_table()), o,
                  [&](const std::string& video) {
                      // An empty video means that none has been given yet. A second one is refused
                      // and does not replace the first, and the check after parsing catches a
                      // command line without one.
                      if (!o.video.empty())
                          throw CommandFailure{
                              kExitUsage, "more than one video given: " + o.video + ", " + video};
                      o.video = video;
                  });
    if (o.video.empty())
        throw CommandFailure{kExitUsage, "no video given"};
    return o;
}

// The column lists in this text are typed out and not taken from the code that writes the files,
// so a change of columns there has to be repeated here.
CommandHelp track_help() {
    return command_help(
        "track VIDEO", texts_of(joined(run_option_table(), track_option_table())),
        "track: tracks the microrobot in VIDEO as the window's Tracking Mode does, without a "
        "window.\n",
        texts_of(track_option_table()),
        R"(  The folder receives the run's result files (tracked video, velocity PDF, log, workbook,
  overview picture, settings), track.csv (one row per processed frame, written as the run goes:
  frame,time_s,found,x_px,y_px,x_um,y_um,area_px,displacement_um,speed_um_s,heading_deg,
  turn_deg_s), msd.csv (lag_s,msd_um2,pairs) and run.json (settings and their hash,
  calibration, frame rate, counts, velocities, motion summary, times, status, the video's path
  and fingerprint). With tracking.max_objects other than 1, track.csv describes the longest
  track, and the folder also receives tracks.csv (one row per object per frame:
  frame,particle,x,y,time_s,x_um,y_um,area_px,orientation_deg,elongation,speed_um_s,
  heading_deg,axis_heading_deg,merged), tracks_summary.csv (one row per track: its frames,
  points, motion summary, elongation, axis to heading and rotational diffusion),
  ensemble_msd.csv (lag_frames,lag_s,msd_um2,pairs,tracks), and run.json a "tracks" object
  (count, longest, merges, splits, per-track summaries and the ensemble's fit). With
  drift.correct, track.csv and tracks.csv end with the positions with the stage's drift taken
  out (x_corr_px,y_corr_px,x_corr_um,y_corr_um; x_corr,y_corr,x_corr_um,y_corr_um), the motion
  analysis takes those, and Drift_<stamp>.csv holds the stage's drift per processed frame
  (frame,time_s,dx_px,dy_px,rotation_deg,dx_um,dy_um). A folder whose
  run.json says "done" for the same video (its canonical path, size, modification time and first and last megabyte) with the same settings hash, with a
  tracked video unless --no-video, and with --field-log the same log aligned the same way, is
  skipped; a folder that holds the run of another video is
  refused (exit 4). The run's log goes to standard error; the folder's path to standard output.
)");
}

// SKELVANTO_CORES is looked at first and so overrides what the SLURM scheduler sets. A value that
// atoi() does not read as positive, such as 0 or a word, is passed over for the next name. The
// result 0 means that neither gave a count, and available_cores() then asks the system.
int cores_from_environment() {
    for (const char* name : {"SKELVANTO_CORES", "SLURM_CPUS_PER_TASK"}) {
        if (const char* value = std::getenv(name); value && std::atoi(value) > 0)
            return std::atoi(value);
    }
    return 0;
}

int available_cores() {
    if (const int cores = cores_from_environment())
        return cores;
    cpu_set_t set;
    // The affinity mask holds the processors this process may run on, which can be fewer than the
    // machine has, for instance 4 of 64 under taskset. The call can fail, as on a machine with
    // more processors than cpu_set_t has room for. The hardware's thread count is used then, and
    // since that may be reported as 0, the result is held at 1 or more.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace skelvanto::cli
