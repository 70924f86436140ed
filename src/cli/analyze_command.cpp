// `skelvanto analyze`: the motion analysis of `track`'s several objects, on tracks from a table
// that another program (or `track`) wrote.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"
#include "cli/option_table.h"
#include "cli/output_folder.h"
#include "cli/run_record.h"
#include "cli/track_csv.h"
#include "cli/track_tables.h"
#include "cli/tracks_input.h"
#include "common/number_text.h"
#include "common/whole_file.h"
#include "parameters/settings_file.h"
#include "tracking/motion_analysis.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* kAnalysisJson = "analysis.json";
inline constexpr const char* kMsdCsv = "msd.csv";

// A tracks table is larger than a settings file can be: a million rows take some 100 MB.
constexpr std::uint64_t kTableLimit = 2ull << 30;

struct AnalyzeOptions {
    std::string table;
    std::optional<std::string> out_dir;
    TracksInputOptions input;
};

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

// The track with most rows, ties to the first; none without tracks.
const TrackAnalysis* longest_of(const MultiTrackAnalysis& analysis) {
    const TrackAnalysis* longest = nullptr;
    for (const TrackAnalysis& t : analysis.tracks) {
        if (!longest || t.points > longest->points)
            longest = &t;
    }
    return longest;
}

QJsonObject motion_json(const MotionSummary& summary) {
    QJsonObject motion;
    for (const auto& [name, value] : motion_summary_values(summary))
        motion[QString::fromStdString(name)] = json_number(value);
    if (summary.fit.negative_diffusion())
        motion["diffusion_note"] = kNegativeDiffusion;
    return motion;
}

std::string shown(double value) {
    return std::isfinite(value) ? format_real(value) : "none";
}

int analyze(const std::vector<std::string>& args) {
    const AnalyzeOptions o = parse_analyze_options(args);
    std::string text;
    try {
        text = read_whole_file(o.table, kTableLimit);
    } catch (const WholeFileError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
    const TracksInput in = read_tracks_table(text, o.table, o.input);
    const MultiTrackAnalysis analysis = analyse_tracks(in.record, in.um_per_pixel);

    const std::string folder = make_output_folder(fs::u8path(*o.out_dir));
    lock_folder(folder);
    // Files of the same names as a tracking run's, which they would replace.
    std::error_code ec;
    if (fs::exists(fs::u8path(folder) / kRunJson, ec)) {
        throw CommandFailure{kExitResultFile, folder +
                                                  " holds a tracking run (run.json): give analyze "
                                                  "a folder of its own"};
    }
    const fs::path to = fs::u8path(folder);
    const TrackAnalysis* longest = longest_of(analysis);
    replace_file(to / kTracksSummaryCsv, tracks_summary_csv(analysis));
    replace_file(to / kEnsembleMsdCsv, ensemble_msd_csv(analysis));
    replace_file(to / kMsdCsv, msd_csv(longest ? longest->motion : MotionAnalysis{}));

    const fs::path table_path = fs::absolute(fs::u8path(o.table), ec);
    const QJsonObject record{
        {"program", "skelvanto"},
        {"command", "analyze"},
        {"version", settings_program_version()},
        {"input", QString::fromStdString(ec ? o.table : table_path.string())},
        {"columns", QJsonObject{{"frame", QString::fromStdString(in.frame_column)},
                                {"particle", QString::fromStdString(in.particle_column)},
                                {"x", QString::fromStdString(in.x_column)},
                                {"y", QString::fromStdString(in.y_column)}}},
        {"rows", static_cast<double>(in.rows)},
        {"frames", static_cast<double>(in.record.frames.size())},
        {"times", QString::fromStdString(in.times_source)},
        {"fps", o.input.fps ? QJsonValue(*o.input.fps) : QJsonValue(QJsonValue::Null)},
        {"um_per_pixel", json_number(in.um_per_pixel)},
        {"um_per_pixel_source", QString::fromStdString(in.calibration_source)},
        {"units", in.calibrated ? "µm" : "px"},
        {"tracks", tracks_json(in.record, analysis)},
        {"longest", longest ? QJsonObject{{"particle", longest->number},
                                          {"points", static_cast<double>(longest->points)},
                                          {"motion", motion_json(longest->motion.summary)}}
                            : QJsonObject{}},
        {"files", QJsonObject{{"tracks_summary_csv", kTracksSummaryCsv},
                              {"ensemble_msd_csv", kEnsembleMsdCsv},
                              {"msd_csv", kMsdCsv}}},
    };
    replace_file(to / kAnalysisJson,
                 QJsonDocument(record).toJson(QJsonDocument::Indented).toStdString());

    const std::string unit = in.calibrated ? "µm" : "px";
    std::printf("tracks: %zu, rows: %zu, frames: %zu\n", analysis.tracks.size(), in.rows,
                in.record.frames.size());
    std::printf("units: %s, from %s; times from %s\n", unit.c_str(), in.calibration_source.c_str(),
                in.times_source.c_str());
    const MsdFit& fit = analysis.ensemble.fit;
    std::printf(
        "ensemble: D = %s %s²/s, v = %s %s/s, alpha = %s\n",
        fit.valid && !fit.negative_diffusion() ? shown(fit.diffusion_um2_s).c_str() : "none",
        unit.c_str(), fit.valid ? shown(fit.speed_um_s).c_str() : "none", unit.c_str(),
        shown(analysis.ensemble.alpha).c_str());
    if (longest) {
        std::printf("longest: particle %d, %zu points, path %s %s, mean speed %s %s/s\n",
                    longest->number, longest->points,
                    shown(longest->motion.summary.path_length_um).c_str(), unit.c_str(),
                    shown(longest->motion.summary.mean_speed_um_s).c_str(), unit.c_str());
    }
    std::printf("%s\n", folder.c_str());
    return kExitDone;
}

}  // namespace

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

int analyze_command(const std::vector<std::string>& args) {
    try {
        return analyze(args);
    } catch (...) {
        return report_failure("analyze", std::current_exception());
    }
}

}  // namespace skelvanto::cli
