#include "cli/tracks_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <vector>

#include "cli/command.h"
#include "cli/csv.h"
#include "common/number_text.h"

namespace skelvanto::cli {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Frames filled in between the table's, at most: more means frame numbers far apart that share
// a small step, which no video holds.
constexpr long long kMaxFrames = 50'000'000;

std::string trimmed(const std::string& text) {
    const auto from = text.find_first_not_of(" \t");
    if (from == std::string::npos)
        return {};
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

std::optional<double> read_number(const std::string& cell) {
    const std::string text = trimmed(cell);
    if (text.empty())
        return std::nullopt;
    const char* begin = text.data();
    // from_chars takes no leading '+', which some tables write.
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A column of the table by one of its names, the first of them the header has.
struct Column {
    int index = -1;
    std::string name;
    bool found() const { return index >= 0; }
};

Column find_column(const std::vector<std::string>& header,
                   std::initializer_list<const char*> names) {
    for (const char* name : names) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name)
                return {static_cast<int>(i), name};
        }
    }
    return {};
}

}  // namespace

TracksInput read_tracks_table(std::string_view text, const std::string& source_name,
                              const TracksInputOptions& options) {
    const auto refuse = [&](const std::string& why) -> CommandFailure {
        return CommandFailure{kExitUsage, source_name + ": " + why};
    };
    const std::vector<CsvRow> rows = parse_csv(text, source_name);
    if (rows.empty())
        throw refuse("the table is empty");
    std::vector<std::string> header;
    for (const std::string& cell : rows[0].cells)
        header.push_back(trimmed(cell));

    const Column frame = find_column(header, {"frame", "FRAME"});
    const Column particle = find_column(header, {"particle", "TRACK_ID"});
    const Column x = find_column(header, {"x", "POSITION_X"});
    const Column y = find_column(header, {"y", "POSITION_Y"});
    const Column time = find_column(header, {"time_s", "POSITION_T"});
    const Column x_um = find_column(header, {"x_um"});
    const Column y_um = find_column(header, {"y_um"});
    const Column area = find_column(header, {"area_px"});
    const Column orientation = find_column(header, {"orientation_deg"});
    const Column elongation = find_column(header, {"elongation"});
    const Column merged = find_column(header, {"merged"});
    for (const auto& [column, names] :
         {std::pair{frame, "frame (or FRAME)"}, std::pair{particle, "particle (or TRACK_ID)"},
          std::pair{x, "x (or POSITION_X)"}, std::pair{y, "y (or POSITION_Y)"}}) {
        if (!column.found())
            throw refuse("no " + std::string(names) + " column in its header");
    }
    if (!options.fps && !time.found()) {
        throw refuse("no time_s (or POSITION_T) column: give the frame rate with --fps");
    }
    const bool from_um = !options.um_per_pixel && x_um.found() && y_um.found();
    // TrackMate counts its frames from 0.
    const long long frame_offset = frame.name == "FRAME" ? 1 : 0;

    TracksInput in;
    in.frame_column = frame.name;
    in.particle_column = particle.name;
    in.x_column = from_um ? x_um.name : x.name;
    in.y_column = from_um ? y_um.name : y.name;
    if (options.um_per_pixel) {
        in.um_per_pixel = *options.um_per_pixel;
        in.calibration_source = "--um-per-pixel " + format_real(*options.um_per_pixel);
    } else if (from_um) {
        in.um_per_pixel = 1;
        in.calibration_source = "the x_um and y_um columns";
    } else {
        in.um_per_pixel = 1;
        in.calibrated = false;
        in.calibration_source =
            "none (no --um-per-pixel, no x_um and y_um columns): positions in pixels";
    }

    std::map<long long, std::vector<ObjectRow>> tracks;
    std::map<long long, double> frame_times;
    bool past_header_rows = frame_offset == 0;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const CsvRow& row = rows[k];
        const auto cell = [&](const Column& c) -> std::string {
            return c.found() && std::size_t(c.index) < row.cells.size() ? row.cells[c.index] : "";
        };
        const auto where = [&](const Column& c) {
            return "line " + std::to_string(row.line) + ": " + c.name + " \"" + cell(c) + "\"";
        };
        // TrackMate's names, short names and units below its header.
        if (!past_header_rows && k <= 3 && !read_number(cell(frame)))
            continue;
        past_header_rows = true;
        const auto whole = [&](const Column& c) {
            const std::optional<double> v = read_number(cell(c));
            if (!v || !std::isfinite(*v) || *v != std::floor(*v) || std::fabs(*v) > 1e15)
                throw refuse(where(c) + " is not a whole number");
            return static_cast<long long>(*v);
        };
        const auto finite = [&](const Column& c) {
            const std::optional<double> v = read_number(cell(c));
            if (!v || !std::isfinite(*v))
                throw refuse(where(c) + " is not a number");
            return *v;
        };
        // An optional cell: empty is unknown.
        const auto optional = [&](const Column& c) -> std::optional<double> {
            if (!c.found() || trimmed(cell(c)).empty())
                return std::nullopt;
            const std::optional<double> v = read_number(cell(c));
            if (!v)
                throw refuse(where(c) + " is not a number");
            return v;
        };

        ObjectRow r;
        r.frame = whole(frame) + frame_offset;
        const long long number = whole(particle);
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            throw refuse(where(particle) + " is out of range");
        r.x_px = finite(from_um ? x_um : x);
        r.y_px = finite(from_um ? y_um : y);
        if (!options.fps) {
            const double t = finite(time);
            const auto [at, added] = frame_times.emplace(r.frame, t);
            if (!added && at->second != t) {
                throw refuse("line " + std::to_string(row.line) + ": frame " +
                             format_whole(r.frame) + " has the time " + format_real(t) +
                             " here and " + format_real(at->second) + " in an earlier row");
            }
        } else {
            frame_times.emplace(r.frame, double(r.frame - 1) / *options.fps);
        }
        r.area_px = optional(area).value_or(kNaN);
        const std::optional<double> angle = optional(orientation);
        r.orientation_deg = angle.value_or(kNaN);
        r.axis_meaningful = angle.has_value();
        r.elongation = optional(elongation).value_or(kNaN);
        r.merged = optional(merged).value_or(0) != 0;
        tracks[number].push_back(r);
        ++in.rows;
    }
    if (in.rows == 0)
        throw refuse("the table has no rows below its header");

    MultiTrackRecord& record = in.record;
    record.active = true;
    for (auto& [number, track_rows] : tracks) {
        std::stable_sort(track_rows.begin(), track_rows.end(),
                         [](const ObjectRow& a, const ObjectRow& b) { return a.frame < b.frame; });
        for (std::size_t i = 1; i < track_rows.size(); ++i) {
            if (track_rows[i].frame == track_rows[i - 1].frame) {
                throw refuse("particle " + format_whole(number) + " has two rows at frame " +
                             format_whole(track_rows[i].frame - frame_offset));
            }
        }
        ObjectTrack track;
        track.number = static_cast<int>(number);
        track.rows = std::move(track_rows);
        record.tracks.push_back(std::move(track));
    }

    // The frames named, and those between them at their common step.
    long long step = 0;
    for (auto it = std::next(frame_times.begin()); it != frame_times.end(); ++it)
        step = std::gcd(step, it->first - std::prev(it)->first);
    const long long first = frame_times.begin()->first;
    const long long last = frame_times.rbegin()->first;
    if (step > 0 && (last - first) / step + 1 > kMaxFrames) {
        throw refuse("its frames " + format_whole(first - frame_offset) + " to " +
                     format_whole(last - frame_offset) + " in steps of " + format_whole(step) +
                     " are more than " + format_whole(kMaxFrames));
    }
    for (auto it = frame_times.begin(); it != frame_times.end(); ++it) {
        record.frames.push_back(it->first);
        record.times_s.push_back(it->second);
        const auto next = std::next(it);
        if (next == frame_times.end())
            break;
        for (long long f = it->first + step; f < next->first; f += step) {
            record.frames.push_back(f);
            record.times_s.push_back(
                options.fps ? double(f - 1) / *options.fps
                            : it->second + (next->second - it->second) * double(f - it->first) /
                                               double(next->first - it->first));
        }
    }
    for (ObjectTrack& track : record.tracks) {
        for (ObjectRow& r : track.rows)
            r.time_s = frame_times.at(r.frame);
    }
    record.longest = longest_track(record.tracks);
    in.times_source = options.fps ? "(frame - 1) / fps, fps = " + format_real(*options.fps)
                                  : "the " + time.name + " column";
    record.times_source = in.times_source;
    return in;
}

}  // namespace skelvanto::cli
