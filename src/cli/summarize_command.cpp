#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/csv.h"
#include "cli/option_table.h"
#include "cli/run_record.h"
#include "common/number_text.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSummaryHeader =
    "video,frames,fraction_not_tracked,velocity_start_end_um_s,velocity_1s_interval_um_s,"
    "path_length_um,settings_hash,status,diffusion_um2_s,propulsion_speed_um_s,alpha,"
    "straightness,mean_speed_um_s,net_velocity_um_s,folder,fps,um_per_pixel";

// A number cell: empty for a value the record does not have (null or missing).
std::string number_cell(const QJsonValue& value) {
    return value.isDouble() ? format_real(value.toDouble()) : std::string();
}

std::string whole_cell(const QJsonValue& value) {
    return value.isDouble() ? format_whole(static_cast<long long>(value.toDouble()))
                            : std::string();
}

// `folder` is the run's folder relative to the summarized one: with the frame rate and the scale
// it tells two runs of one video apart. These columns come last, so that a script reading the
// earlier ones by position keeps working.
std::string summary_row(const QJsonObject& run, const std::string& folder) {
    const QJsonObject motion = run.value("motion").toObject();
    const QJsonValue processed = run.value("frames_processed");
    const QJsonValue not_tracked = run.value("frames_not_tracked");
    std::string fraction;
    if (processed.isDouble() && not_tracked.isDouble() && processed.toDouble() > 0)
        fraction = format_real(not_tracked.toDouble() / processed.toDouble());
    return csv_field(run.value("video").toString().toStdString()) + "," + whole_cell(processed) +
           "," + fraction + "," + number_cell(run.value("velocity_start_end_um_s")) + "," +
           number_cell(run.value("velocity_1s_interval_um_s")) + "," +
           number_cell(run.value("path_length_um")) + "," +
           csv_field(run.value("settings_hash").toString().toStdString()) + "," +
           csv_field(run.value("status").toString().toStdString()) + "," +
           number_cell(motion.value("diffusion_um2_s")) + "," +
           number_cell(motion.value("propulsion_speed_um_s")) + "," +
           number_cell(motion.value("alpha")) + "," + number_cell(motion.value("straightness")) +
           "," + number_cell(run.value("mean_speed_um_s")) + "," +
           number_cell(run.value("net_velocity_um_s")) + "," + csv_field(folder) + "," +
           number_cell(run.value("fps")) + "," + number_cell(run.value("um_per_pixel"));
}

// The columns of runs that tracked several objects, which the table has only when one of its
// runs did: the number of tracks and the ensemble's D, v and alpha.
constexpr const char* kTracksHeader =
    ",tracks,ensemble_diffusion_um2_s,ensemble_propulsion_speed_um_s,ensemble_alpha";

std::string tracks_cells(const QJsonObject& run) {
    const QJsonValue tracks = run.value("tracks");
    if (!tracks.isObject())
        return ",,,,";
    const QJsonObject ensemble = tracks["ensemble"].toObject();
    return "," + whole_cell(tracks["count"]) + "," +
           number_cell(ensemble.value("diffusion_um2_s")) + "," +
           number_cell(ensemble.value("propulsion_speed_um_s")) + "," +
           number_cell(ensemble.value("alpha"));
}

struct Unreadable {
    fs::path path;
    std::string reason;
};

struct Gathered {
    std::vector<std::pair<fs::path, QJsonObject>> runs;  // sorted by folder
    std::vector<Unreadable> unreadable;
};

// Every folder under `top` that holds a run.json, and every folder or record that could not be
// read on the way: a folder that does not open (permissions, removed meanwhile) may hold runs,
// so it is named rather than passed over. Symbolic links to folders are not followed, as a
// recursive listing does by default, so that a link loop cannot trap the walk.
Gathered gather_runs(const fs::path& top) {
    Gathered g;
    std::vector<fs::path> pending{top};
    std::vector<fs::path> records;
    while (!pending.empty()) {
        const fs::path folder = pending.back();
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            const fs::file_status link = it->symlink_status(type_ec);
            if (it->path().filename() == kRunJson) {
                if (it->is_regular_file(type_ec))
                    records.push_back(it->path().parent_path());
                else
                    g.unreadable.push_back({it->path(), "run.json is not a regular file"});
            } else if (fs::is_directory(link)) {
                pending.push_back(it->path());
            }
        }
        if (ec)
            g.unreadable.push_back({folder, "the folder does not read: " + ec.message()});
    }
    std::sort(records.begin(), records.end());
    for (const fs::path& folder : records) {
        try {
            if (std::optional<QJsonObject> run = read_run_json(folder))
                g.runs.emplace_back(folder, std::move(*run));
            else
                g.unreadable.push_back({folder / kRunJson, "run.json does not read"});
        } catch (const CommandFailure& f) {
            g.unreadable.push_back({folder / kRunJson, f.what()});
        }
    }
    std::sort(g.unreadable.begin(), g.unreadable.end(),
              [](const Unreadable& a, const Unreadable& b) { return a.path < b.path; });
    return g;
}

struct SummarizeOptions {
    std::string dir;
    std::optional<std::string> output;
};

const OptionTable<SummarizeOptions>& summarize_option_table() {
    static const OptionTable<SummarizeOptions> table = {
        {{"-o", "--output", "FILE",
          "the table goes to FILE, replacing it, instead of standard output"},
         [](SummarizeOptions& o, const std::string&, const std::string& v) { o.output = v; }},
    };
    return table;
}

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

}  // namespace

CommandHelp summarize_help() {
    return command_help(
        "summarize DIR", texts_of(summarize_option_table()),
        R"(summarize: one row per video folder under DIR (a folder holding run.json), to standard output
  or -o FILE: video,frames,fraction_not_tracked,velocity_start_end_um_s,
  velocity_1s_interval_um_s,path_length_um,settings_hash,status,diffusion_um2_s,
  propulsion_speed_um_s,alpha,straightness,mean_speed_um_s,net_velocity_um_s,folder,fps,
  um_per_pixel (folder: the run's folder relative to DIR), and when a run tracked several
  objects, tracks,ensemble_diffusion_um2_s,ensemble_propulsion_speed_um_s,ensemble_alpha
  (empty for the runs that tracked one). A folder or run.json that does not read is named on
  standard error and left out, and the exit code is 4
)",
        texts_of(summarize_option_table()));
}

int summarize_command(const std::vector<std::string>& args) {
    try {
        const SummarizeOptions options = parse_summarize_options(args);
        const std::string& dir = options.dir;
        const std::optional<std::string>& output = options.output;
        std::error_code ec;
        if (!fs::is_directory(fs::u8path(dir), ec))
            throw CommandFailure{kExitUsage, dir + ": no such folder"};

        const Gathered gathered = gather_runs(fs::u8path(dir));
        for (const Unreadable& u : gathered.unreadable)
            std::fprintf(stderr, "skelvanto summarize: %s: %s\n", u.path.string().c_str(),
                         u.reason.c_str());
        const bool with_tracks =
            std::any_of(gathered.runs.begin(), gathered.runs.end(),
                        [](const auto& run) { return run.second.value("tracks").isObject(); });
        std::string table = std::string(kSummaryHeader) + (with_tracks ? kTracksHeader : "") + "\n";
        for (const auto& [folder, run] : gathered.runs) {
            table += summary_row(run, folder.lexically_relative(fs::u8path(dir)).generic_string()) +
                     (with_tracks ? tracks_cells(run) : "") + "\n";
        }
        const int code = gathered.unreadable.empty() ? kExitDone : kExitResultFile;
        if (!gathered.unreadable.empty())
            std::fprintf(stderr, "skelvanto summarize: %zu folders left out: they do not read\n",
                         gathered.unreadable.size());
        if (!output) {
            std::fputs(table.c_str(), stdout);
            return code;
        }
        replace_file(fs::u8path(*output), table);
        std::fprintf(stderr, "skelvanto summarize: %zu video folders in %s\n", gathered.runs.size(),
                     output->c_str());
        return code;
    } catch (...) {
        return report_failure("summarize", std::current_exception());
    }
}

}  // namespace skelvanto::cli
