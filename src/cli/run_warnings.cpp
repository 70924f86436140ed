/*
 * Turns a run's record and its track table into short warning sentences for a reader. The record
 * supplies the status, the frame counts, the scale and the speed limit; scale and limit then drive
 * a scan of the track table for steps too long for the time they took. The scan remembers the last
 * accepted position of each track and adds to a maximum and a count that its caller holds. A value
 * that is absent or unusable silences its check, except for the status, where anything but "done"
 * gives a sentence.
 */
#include "cli/run_warnings.h"

#include <QJsonArray>
#include <QJsonValue>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/number_text.h"
#include "parameters/parameter_table.h"
#include "tracking/track_linker.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

// getline yields no last cell when a line ends in a comma, so "a,b," would give two cells instead
// of three; the test after the loop adds the empty one. An empty line gives no cells.
std::vector<std::string> split_cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ','))
        cells.push_back(cell);
    if (!line.empty() && line.back() == ',')
        cells.emplace_back();
    return cells;
}

// The whole cell has to be a finite number: a column that was not found, a row too short, an empty
// cell, trailing characters as in "12px", inf and nan all give nullopt. Callers can therefore pass
// the result of a column search unchecked.
std::optional<double> number(const std::vector<std::string>& cells, std::optional<std::size_t> at) {
    if (!at || *at >= cells.size() || cells[*at].empty())
        return std::nullopt;
    const char* text = cells[*at].c_str();
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The last accepted position of a track, kept to measure the step to its next one.
struct Point {
    long long frame;
    double time_s, x_px, y_px;
};

// The columns of a track file: `track` null for a file of one track; a row holds a position
// unless its `found` cell is other than 1 (track.csv: a frame not tracked) or its `merged` cell
// is 1 (tracks.csv: a blob that several tracks share, whose centre is none of theirs).
struct TrackFile {
    const char* name;
    const char* track;
    const char* x;
    const char* y;
    const char* found;
    const char* merged;
};
constexpr TrackFile kTrackCsv{"track.csv", nullptr, "x_px", "y_px", "found", nullptr};
constexpr TrackFile kTracksCsv{"tracks.csv", "particle", "x", "y", nullptr, "merged"};

// Checks each step of each track of the file `f` in `folder` against the gate. False when the
// file is not there or names not the columns it needs.
bool check_file(const fs::path& folder, const TrackFile& f, double gate_px_s, double noise_px,
                double um_per_pixel, std::optional<Jump>& fastest, long long& count) {
    const fs::path path = folder / f.name;
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return false;
    // A file with CRLF line ends leaves the carriage return on the last cell, where it would spoil
    // the match of the last column's name.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::vector<std::string> header = split_cells(line);
    // A null name stands for a column this kind of file does not have and finds nothing.
    auto column = [&](const char* name) -> std::optional<std::size_t> {
        if (!name)
            return std::nullopt;
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name)
                return i;
        }
        return std::nullopt;
    };
    const auto frame_at = column("frame"), time_at = column("time_s"), x_at = column(f.x),
               y_at = column(f.y), track_at = column(f.track), found_at = column(f.found),
               merged_at = column(f.merged);
    // The track column is needed only where the file is described as having one. The found and
    // merged columns may be missing; no row is then dropped on their account.
    if (!frame_at || !time_at || !x_at || !y_at || (f.track && !track_at))
        return false;
    // One entry per track lets the rows of several tracks be interleaved, as long as each track's
    // own rows come in time order.
    std::map<long long, Point> last;  // by track
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> cells = split_cells(line);
        const auto frame = number(cells, frame_at), time = number(cells, time_at),
                   x = number(cells, x_at), y = number(cells, y_at);
        // A file of one track uses 0 throughout; otherwise an unreadable particle becomes -1,
        // which the next test drops.
        const long long track =
            f.track ? static_cast<long long>(number(cells, track_at).value_or(-1)) : 0;
        if (!frame || !time || !x || !y || track < 0)
            continue;
        // An empty cell acts differently in the two tests: nullopt differs from 1.0, so a blank
        // found cell drops the row, while a blank merged cell keeps it.
        if ((found_at && number(cells, found_at) != 1.0) || number(cells, merged_at) == 1.0)
            continue;
        const Point here{static_cast<long long>(*frame), *time, *x, *y};
        const auto previous = last.find(track);
        if (previous != last.end()) {
            const Point& p = previous->second;
            const double dt = here.time_s - p.time_s;
            const double distance = std::hypot(here.x_px - p.x_px, here.y_px - p.y_px);
            // At 10 μm/s and 0.5 μm per pixel the gate is 20 px/s, so 0.1 s allows 2 px plus the
            // noise. If the noise were 1 px, a step of 5 px would pass the 3 px limit and count at
            // 5 * 0.5 / 0.1 = 25 μm/s. The test of dt keeps repeated or backward times out of the
            // division.
            if (dt > 0 && distance > gate_px_s * dt + noise_px) {
                ++count;
                const double speed = distance * um_per_pixel / dt;
                if (!fastest || speed > fastest->speed_um_s)
                    fastest = Jump{speed, p.frame, here.frame, track, 0};
            }
        }
        // The end of a jump is also the start of the next step, so one stray point can count
        // twice, going out and coming back.
        last[track] = here;
    }
    return true;
}

// The run's tracking.max_speed_um_s, as run.json's settings hold it (a number, or a text a
// settings file may give), else the default.
double max_speed_of(const QJsonObject& run) {
    // Missing objects read as empty ones, so a record without settings falls through to the
    // default text.
    const QJsonValue value =
        run.value("settings").toObject().value("tracking").toObject().value("max_speed_um_s");
    if (value.isDouble())
        return value.toDouble();
    try {
        const std::string text = value.isString()
                                     ? value.toString().toStdString()
                                     : std::string(parameter(Param::MaxSpeed).default_text);
        return read_real(Param::MaxSpeed, text);
    } catch (...) {
        // NaN fails the comparisons in fastest_jump, so a limit that does not parse turns the jump
        // check off.
        return std::nan("");
    }
}

std::string percent(double fraction) {
    return format_real(round_to(100 * fraction, 1)) + "%";
}

}  // namespace

std::optional<Jump> fastest_jump(const fs::path& folder, double um_per_pixel,
                                 double max_speed_um_s) {
    // The negated form also rejects NaN, for which a comparison is false, along with zero,
    // negative and infinite values.
    if (!(um_per_pixel > 0 && std::isfinite(um_per_pixel) && max_speed_um_s > 0 &&
          std::isfinite(max_speed_um_s)))
        return std::nullopt;
    const double gate_px_s = max_speed_um_s / um_per_pixel;
    const double noise_px = LinkSettings{}.position_noise_px;
    std::optional<Jump> fastest;
    // check_file returns false only before its first data row, so the fallback to track.csv starts
    // with nothing counted. A tracks.csv with a usable header ends the search even when it has no
    // jumps. The count stays separate because each new maximum replaces the whole Jump.
    long long count = 0;
    // track.csv of a run of several objects repeats the longest track of tracks.csv, without
    // telling its merged rows.
    if (!check_file(folder, kTracksCsv, gate_px_s, noise_px, um_per_pixel, fastest, count))
        check_file(folder, kTrackCsv, gate_px_s, noise_px, um_per_pixel, fastest, count);
    if (fastest)
        fastest->count = count;
    return fastest;
}

std::vector<std::string> run_warnings(const QJsonObject& run, const fs::path& folder,
                                      const WarningRules& rules) {
    std::vector<std::string> warnings;
    const std::string status = run.value("status").toString().toStdString();
    if (status == "unfinished") {
        warnings.push_back("The run is unfinished: still running, or killed before its end.");
    } else if (status == "stopped") {
        const std::string message = run.value("message").toString().toStdString();
        warnings.push_back("The run stopped" + (message.empty() ? "." : ": " + message));
    } else if (status == "interrupted") {
        warnings.push_back("The run was interrupted.");
    } else if (status != "done") {
        // A record without a status also lands here, with nothing between the quotes.
        warnings.push_back("The run's status is \"" + status + "\", not done.");
    }

    const QJsonValue processed = run.value("frames_processed");
    const QJsonValue not_tracked = run.value("frames_not_tracked");
    if (processed.isDouble() && not_tracked.isDouble() && processed.toDouble() > 0) {
        const double fraction = not_tracked.toDouble() / processed.toDouble();
        // The limit itself still passes: at 0.05, 10 of 200 frames give no warning, but 11 of 200
        // (0.055) do.
        if (fraction > rules.max_not_tracked) {
            warnings.push_back(format_whole(static_cast<long long>(not_tracked.toDouble())) +
                               " of " + format_whole(static_cast<long long>(processed.toDouble())) +
                               " processed frames not tracked (" + percent(fraction) + ", above " +
                               percent(rules.max_not_tracked) + ").");
        }
    }

    const double max_speed = max_speed_of(run);
    // Without a numeric um_per_pixel the scale is NaN, and fastest_jump returns before it opens a
    // track file.
    if (const std::optional<Jump> jump =
            fastest_jump(folder, run.value("um_per_pixel").toDouble(std::nan("")), max_speed)) {
        std::string where =
            "frame " + format_whole(jump->from_frame) + " to " + format_whole(jump->to_frame);
        if (jump->track > 0)
            where = "track " + format_whole(jump->track) + ", " + where;
        warnings.push_back(
            (jump->count == 1 ? std::string("A jump") : format_whole(jump->count) + " jumps") +
            " faster than tracking.max_speed_um_s (" + format_real(max_speed) +
            " μm/s): the fastest " + format_real(round_to(jump->speed_um_s, 1)) + " μm/s, " +
            where + ".");
    }

    if (run.value("motion_times").toString() == "stored in the video") {
        warnings.push_back(
            "The frame times stored in the video depart from its frame rate; the motion "
            "analysis used the stored times.");
    }

    const QJsonValue at_edge = run.value("frames_at_edge");
    if (at_edge.isDouble() && at_edge.toDouble() > 0) {
        warnings.push_back("The object touches the edge of the analysed frame in " +
                           format_whole(static_cast<long long>(at_edge.toDouble())) +
                           " processed frames.");
    }

    for (const QJsonValue& warning : run.value("warnings").toArray()) {
        // An empty text is dropped because it would still make the run count as one with warnings.
        if (warning.isString() && !warning.toString().isEmpty())
            warnings.push_back(warning.toString().toStdString());
    }
    return warnings;
}

}  // namespace skelvanto::cli
