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
#include "cli/command_options.h"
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

// The track with most rows, ties to the first; none without tracks.
const TrackAnalysis* longest_of(const MultiTrackAnalysis& analysis) {
    // Points into analysis.tracks, so the result is valid only while the analysis lives and its
    // tracks are not changed.
    const TrackAnalysis* longest = nullptr;
    for (const TrackAnalysis& t : analysis.tracks) {
        // With 5, 9 and 9 points the second track is kept, since an equal count does not displace
        // it.
        if (!longest || t.points > longest->points)
            longest = &t;
    }
    return longest;
}

// The keys are the names that motion_summary_values gives. diffusion_note is added only for a
// negative fit, so a reader must expect it to be absent.
QJsonObject motion_json(const MotionSummary& summary) {
    QJsonObject motion;
    for (const auto& [name, value] : motion_summary_values(summary))
        motion[QString::fromStdString(name)] = json_number(value);
    if (summary.fit.negative_diffusion())
        motion["diffusion_note"] = kNegativeDiffusion;
    return motion;
}

// Infinity and NaN, which stand for a value that could not be had, print as "none".
std::string shown(double value) {
    return std::isfinite(value) ? format_real(value) : "none";
}

int analyze(const std::vector<std::string>& args) {
    const AnalyzeOptions o = parse_analyze_options(args);
    std::string text;
    try {
        text = read_whole_file(o.table, kTableLimit);
    } catch (const WholeFileError& e) {
        // A table that cannot be read, or is larger than kTableLimit, ends with the usage exit
        // code.
        throw CommandFailure{kExitUsage, e.what()};
    }
    // Reading and analysis come before the output folder is made, so a table refused here by an
    // exception leaves no empty folder behind.
    const TracksInput in = read_tracks_table(text, o.table, o.input);
    const MultiTrackAnalysis analysis = analyse_tracks(in.record, in.um_per_pixel);

    const std::string folder = make_output_folder(fs::u8path(*o.out_dir));
    // Locked before the look for run.json, so that the check and the writes that follow all fall
    // under the lock.
    lock_folder(folder);
    // Files of the same names as a tracking run's, which they would replace.
    std::error_code ec;
    // The overload with an error code returns false on trouble instead of throwing.
    if (fs::exists(fs::u8path(folder) / kRunJson, ec)) {
        throw CommandFailure{kExitResultFile, folder +
                                                  " holds a tracking run (run.json): give analyze "
                                                  "a folder of its own"};
    }
    const fs::path to = fs::u8path(folder);
    const TrackAnalysis* longest = longest_of(analysis);
    replace_file(to / kTracksSummaryCsv, tracks_summary_csv(analysis));
    replace_file(to / kEnsembleMsdCsv, ensemble_msd_csv(analysis));
    // Without tracks the table is made from an empty MotionAnalysis. The file is written all the
    // same, so one from an earlier analysis in this folder does not stay beside the new results.
    replace_file(to / kMsdCsv, msd_csv(longest ? longest->motion : MotionAnalysis{}));

    // This call sets ec anew, so the test of ec in the record below concerns only the path. If no
    // absolute path can be formed, the record takes the path as it was given.
    const fs::path table_path = fs::absolute(fs::u8path(o.table), ec);
    // JSON numbers are doubles, hence the casts of the counts, which stay exact up to 2^53. An fps
    // that was not given is written as null, and without tracks "longest" is an empty object, so
    // both keys are present in every record.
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
    // Written after the three tables it names, so an exception from one of those writes leaves no
    // new record that points at missing results.
    replace_file(to / kAnalysisJson,
                 QJsonDocument(record).toJson(QJsonDocument::Indented).toStdString());

    // The members printed below have um in their names, but their values are labelled px when the
    // table has no calibration.
    const std::string unit = in.calibrated ? "µm" : "px";
    std::printf("tracks: %zu, rows: %zu, frames: %zu\n", analysis.tracks.size(), in.rows,
                in.record.frames.size());
    std::printf("units: %s, from %s; times from %s\n", unit.c_str(), in.calibration_source.c_str(),
                in.times_source.c_str());
    const MsdFit& fit = analysis.ensemble.fit;
    // D needs a valid fit that is not negative, while v needs only a valid one: a valid fit with
    // negative diffusion prints D as "none" and still gives v. The strings whose c_str() is passed
    // are temporaries that live until the printf call ends, so the pointers must not be kept
    // beyond it.
    std::printf(
        "ensemble: D = %s %s²/s, v = %s %s/s, alpha = %s\n",
        fit.valid && !fit.negative_diffusion() ? shown(fit.diffusion_um2_s).c_str() : "none",
        unit.c_str(), fit.valid ? shown(fit.speed_um_s).c_str() : "none", unit.c_str(),
        shown(analysis.ensemble.alpha).c_str());
    // Without tracks this line is left out altogether.
    if (longest) {
        std::printf("longest: particle %d, %zu points, path %s %s, mean speed %s %s/s\n",
                    longest->number, longest->points,
                    shown(longest->motion.summary.path_length_um).c_str(), unit.c_str(),
                    shown(longest->motion.summary.mean_speed_um_s).c_str(), unit.c_str());
    }
    // The folder is printed last and alone on its line, as make_output_folder returned it, which
    // is where the results really are.
    std::printf("%s\n", folder.c_str());
    return kExitDone;
}

}  // namespace

int analyze_command(const std::vector<std::string>& args) {
    try {
        return analyze(args);
    } catch (...) {
        // Turns whatever was thrown, CommandFailure included, into the exit code, so no exception
        // leaves the command. current_exception has to be called inside the handler, where the
        // exception is still held.
        return report_failure("analyze", std::current_exception());
    }
}

}  // namespace skelvanto::cli
