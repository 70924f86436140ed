/*
 * Walks a folder tree for run records and turns them into one CSV table and, on request, an HTML
 * page of cards. The walk is finished before a row is built, because a single run with tracks
 * widens the table for all of them, and header and rows must follow the same decision. Each record
 * then becomes a row whose last cell joins its warnings. What could not be read is reported and
 * changes the exit code, while the readable runs still reach the table. Exceptions on the way end
 * in one handler that yields the exit code.
 */
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/command_options.h"
#include "cli/csv.h"
#include "cli/option_table.h"
#include "cli/run_record.h"
#include "cli/run_warnings.h"
#include "cli/summary_report.h"
#include "common/number_text.h"
#include "common/whole_file.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

// The columns every table has, in their order.
constexpr const char* kSummaryHeader =
    "video,frames,fraction_not_tracked,velocity_start_end_um_s,velocity_1s_interval_um_s,"
    "path_length_um,settings_hash,status,diffusion_um2_s,propulsion_speed_um_s,alpha,"
    "straightness,mean_speed_um_s,net_velocity_um_s,folder,fps,um_per_pixel";

// A number cell: empty for a value the record does not have (null or missing).
std::string number_cell(const QJsonValue& value) {
    // The type test keeps a null or missing value from becoming a 0 that would look measured.
    return value.isDouble() ? format_real(value.toDouble()) : std::string();
}

// The cast drops a fractional part: 12.9 gives 12.
std::string whole_cell(const QJsonValue& value) {
    return value.isDouble() ? format_whole(static_cast<long long>(value.toDouble()))
                            : std::string();
}

// `folder` is the run's folder relative to the summarized one: with the frame rate and the scale
// it tells two runs of one video apart. These columns come last, so that a script reading the
// earlier ones by position keeps working.
std::vector<std::string> summary_cells(const QJsonObject& run, const std::string& folder) {
    // Without a motion object this is empty, and its lookups leave blank cells while the row keeps
    // its width.
    const QJsonObject motion = run.value("motion").toObject();
    const QJsonValue processed = run.value("frames_processed");
    const QJsonValue not_tracked = run.value("frames_not_tracked");
    std::string fraction;
    // 30 of 120 frames give 0.25. With no processed frames the cell stays blank, which differs
    // from the 0 of a run that tracked every frame.
    if (processed.isDouble() && not_tracked.isDouble() && processed.toDouble() > 0)
        fraction = format_real(not_tracked.toDouble() / processed.toDouble());
    // These 17 cells match the names in kSummaryHeader by position alone, so a column has to be
    // added or moved in both places.
    return {run.value("video").toString().toStdString(),
            whole_cell(processed),
            fraction,
            number_cell(run.value("velocity_start_end_um_s")),
            number_cell(run.value("velocity_1s_interval_um_s")),
            number_cell(run.value("path_length_um")),
            run.value("settings_hash").toString().toStdString(),
            run.value("status").toString().toStdString(),
            number_cell(motion.value("diffusion_um2_s")),
            number_cell(motion.value("propulsion_speed_um_s")),
            number_cell(motion.value("alpha")),
            number_cell(motion.value("straightness")),
            number_cell(run.value("mean_speed_um_s")),
            number_cell(run.value("net_velocity_um_s")),
            folder,
            number_cell(run.value("fps")),
            number_cell(run.value("um_per_pixel"))};
}

// The columns of runs that tracked several objects, which the table has only when one of its
// runs did: the number of tracks and the ensemble's D, v and alpha.
constexpr const char* kTracksColumns[] = {"tracks", "ensemble_diffusion_um2_s",
                                          "ensemble_propulsion_speed_um_s", "ensemble_alpha"};

// Gives four cells in the order of kTracksColumns either way; the blanks keep a run without tracks
// aligned with a header that another run widened.
std::vector<std::string> tracks_cells(const QJsonObject& run) {
    const QJsonValue tracks = run.value("tracks");
    if (!tracks.isObject())
        return {"", "", "", ""};
    // Without an ensemble the count still stands and the other three cells are blank.
    const QJsonObject ensemble = tracks["ensemble"].toObject();
    return {whole_cell(tracks["count"]), number_cell(ensemble.value("diffusion_um2_s")),
            number_cell(ensemble.value("propulsion_speed_um_s")),
            number_cell(ensemble.value("alpha"))};
}

// The run's warnings in one cell, the last column of every table.
constexpr const char* kWarningsColumn = "warnings";
constexpr const char* kWarningSeparator = "; ";

// Cuts at each comma and then adds the rest, so n commas give n + 1 names: for "a,b" the loop
// takes "a" and sets from to 2, and the last push takes "b".
std::vector<std::string> split_header(const std::string& text) {
    std::vector<std::string> names;
    std::size_t from = 0;
    for (std::size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
        names.push_back(text.substr(from, comma - from));
    names.push_back(text.substr(from));
    return names;
}

// Cells such as the joined warnings can contain commas, so each one goes through csv_field before
// the separators are added. The separator precedes every cell but the first, which leaves no
// trailing comma.
std::string csv_line(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i)
        line += (i ? "," : "") + csv_field(cells[i]);
    return line + "\n";
}

// A folder or run.json that the summary leaves out, and why; the pair is shown on stderr and
// passed to the HTML page.
struct Unreadable {
    fs::path path;
    std::string reason;
};

// Both lists are sorted by path before they are returned, so the output does not depend on the
// order in which the file system lists its entries.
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
    // A stack of folders instead of a recursive iterator confines an error to the folder where it
    // occurs: the others are still visited.
    std::vector<fs::path> pending{top};
    std::vector<fs::path> records;
    while (!pending.empty()) {
        const fs::path folder = pending.back();
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        // The error is tested before the iterator. A failed open or increment ends this folder's
        // loop and is reported below it, while records already found here are kept.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            // This describes the entry itself, so a link to a folder is not a directory here and
            // is not queued. The regular-file test for run.json does follow links, so a link to a
            // regular file is accepted.
            const fs::file_status link = it->symlink_status(type_ec);
            // The name is tested before the type, so a directory called run.json is reported
            // rather than walked into.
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
        // A bad record costs only its own row: an empty result and a CommandFailure both become an
        // entry in the unreadable list. Other exceptions leave the walk and reach the handler in
        // summarize_command.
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

// The card of a run, with the newest overview picture of its folder.
RunCard card_of(const fs::path& folder, const std::string& relative, const QJsonObject& run,
                std::vector<std::string> warnings) {
    // The three picture fields start empty and stay so for a folder without an overview. When the
    // picture is found but does not read, the card has its name and the problem, and the run keeps
    // its card.
    RunCard card{relative, run, std::move(warnings), {}, {}, {}};
    if (const std::optional<fs::path> picture = newest_overview(folder)) {
        card.picture_name = picture->filename().string();
        try {
            card.picture_png = read_whole_file(picture->string());
        } catch (const WholeFileError& e) {
            card.picture_problem = e.what();
        }
    }
    return card;
}

}  // namespace

// Gathers, builds the whole table in memory and only then writes, so a failure while the rows are
// built leaves an existing output file as it was. Unreadable records and warnings alter the
// returned code but do not hold back the output.
int summarize_command(const std::vector<std::string>& args) {
    try {
        const SummarizeOptions options = parse_summarize_options(args);
        const std::string& dir = options.dir;
        const std::optional<std::string>& output = options.output;
        std::error_code ec;
        if (!fs::is_directory(fs::u8path(dir), ec))
            throw CommandFailure{kExitUsage, dir + ": no such folder"};

        const Gathered gathered = gather_runs(fs::u8path(dir));
        std::vector<std::string> left_out;
        for (const Unreadable& u : gathered.unreadable) {
            std::fprintf(stderr, "skelvanto summarize: %s: %s\n", u.path.string().c_str(),
                         u.reason.c_str());
            left_out.push_back(u.path.string() + ": " + u.reason);
        }
        // Has to be known before the header and the first row, since a later run may be the only
        // one with tracks.
        const bool with_tracks =
            std::any_of(gathered.runs.begin(), gathered.runs.end(),
                        [](const auto& run) { return run.second.value("tracks").isObject(); });
        std::vector<std::string> header = split_header(kSummaryHeader);
        if (with_tracks)
            header.insert(header.end(), std::begin(kTracksColumns), std::end(kTracksColumns));
        header.push_back(kWarningsColumn);

        std::vector<std::vector<std::string>> rows;
        std::vector<RunCard> cards;
        bool warned = false;
        for (const auto& [folder, run] : gathered.runs) {
            // Works on the text of the paths without touching the disk, which suits paths that the
            // walk built from the same starting folder: out/a/b under out gives a/b.
            // generic_string keeps forward slashes on every platform.
            const std::string relative =
                folder.lexically_relative(fs::u8path(dir)).generic_string();
            std::vector<std::string> cells = summary_cells(run, relative);
            if (with_tracks) {
                const std::vector<std::string> tracks = tracks_cells(run);
                cells.insert(cells.end(), tracks.begin(), tracks.end());
            }
            std::vector<std::string> warnings = run_warnings(run, folder, options.rules);
            warned = warned || !warnings.empty();
            std::string joined;
            for (const std::string& warning : warnings)
                joined += (joined.empty() ? "" : kWarningSeparator) + warning;
            // Pushed even when empty, so that each row has a cell under the warnings column.
            cells.push_back(joined);
            rows.push_back(std::move(cells));
            // The warnings are moved only here, after they were joined and tested. Without a page
            // no card is built, and no picture is read.
            if (options.html)
                cards.push_back(card_of(folder, relative, run, std::move(warnings)));
        }
        std::string table = csv_line(header);
        for (const std::vector<std::string>& row : rows)
            table += csv_line(row);

        int code = kExitDone;
        // Records left out take precedence over warnings: with both, the code is kExitResultFile
        // even under --fail-on-warning, as the table is then incomplete.
        if (!gathered.unreadable.empty()) {
            code = kExitResultFile;
            std::fprintf(stderr, "skelvanto summarize: %zu folders left out: they do not read\n",
                         gathered.unreadable.size());
        } else if (warned && options.fail_on_warning) {
            code = kExitWarnings;
        }
        // Only the table goes to stdout and the messages go to stderr, so the output can be piped
        // as CSV.
        if (!output) {
            std::fputs(table.c_str(), stdout);
            std::fflush(stdout);
        } else {
            replace_file(fs::u8path(*output), table);
            std::fprintf(stderr, "skelvanto summarize: %zu video folders in %s\n",
                         gathered.runs.size(), output->c_str());
        }
        // The page follows the table, so a failure here can leave a new table beside an old page
        // or none.
        if (options.html) {
            replace_file(fs::u8path(*options.html),
                         summary_html(dir, cards, header, rows, left_out));
            std::fprintf(stderr, "skelvanto summarize: %zu cards in %s\n", cards.size(),
                         options.html->c_str());
        }
        if (code == kExitWarnings)
            std::fprintf(stderr, "skelvanto summarize: runs with warnings (--fail-on-warning)\n");
        return code;
    } catch (...) {
        // Passing the current exception on keeps its type, so the usage failure thrown above and a
        // failed write can be told apart.
        return report_failure("summarize", std::current_exception());
    }
}

}  // namespace skelvanto::cli
