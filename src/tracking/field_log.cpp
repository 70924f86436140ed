/*
 * Reads the field log's CSV text into rows of time and settings, offers two ways to find the clock
 * offset between log and video, and splits the run's frames into epochs of constant settings.
 * parse_field_log establishes what the rest relies on: at least one row, strictly increasing times
 * and columns as long as the time list. The binary searches by time need that order. Once an
 * offset is known, from match_heading, from a flash or given directly, field_epochs applies it to
 * look up the settings of each frame.
 */
#include "tracking/field_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/abandon.h"

namespace skelvanto {

namespace {

// The carriage return is stripped only at the end, where std::getline leaves it in a file with
// CRLF line ends.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// Empty cells are kept, so "1,,2" gives three cells and a trailing comma adds an empty one; the
// check of cell counts depends on this. Quotes have no special meaning.
std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = line.find(',', from);
        // On the last cell comma is npos, and substr clamps the huge length to the end of the
        // line.
        cells.push_back(trimmed(std::string_view(line).substr(from, comma - from)));
        if (comma == std::string::npos)
            return cells;
        from = comma + 1;
    }
}

// The whole cell must be a number: "5Hz" stops early and is refused. std::from_chars ignores the
// locale but accepts inf and nan, hence the finite test.
std::optional<double> number_of(const std::string& cell) {
    double value = 0;
    const char* end = cell.data() + cell.size();
    const auto [stop, error] = std::from_chars(cell.data(), end, value);
    if (cell.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A bare "coil_" with nothing after it is not a setting.
bool is_setting(const std::string& name) {
    return name == kFrequencyColumn || name == kStrengthColumn || name == kDirectionColumn ||
           (name.rfind("coil_", 0) == 0 && name.size() > 5);
}

// -180 < d <= 180
double angle_difference(double a, double b) {
    // fmod lies strictly between -360 and 360, so one correction is enough: 170 against -170 gives
    // 340, then -20.
    double d = std::fmod(a - b, 360.0);
    if (d <= -180)
        d += 360;
    else if (d > 180)
        d -= 360;
    return d;
}

// Both vectors must follow the order of log.columns. The tolerance is relative, so two zeros are
// the same while zero and any other value differ. For 10 and 10.005 the gap of 0.005 is below
// about 0.01, so they count as the same.
bool same_settings(const FieldLog& log, const std::vector<double>& a,
                   const std::vector<double>& b) {
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (log.columns[k].name == kDirectionColumn) {
            if (std::abs(angle_difference(a[k], b[k])) > kFieldAngleTolerance)
                return false;
        } else if (std::abs(a[k] - b[k]) >
                   kFieldTolerance * std::max(std::abs(a[k]), std::abs(b[k]))) {
            return false;
        }
    }
    return true;
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value, 3 for
// 1, 2, 3, 4. The 0 for an empty list is relied on by flash_frame and by the interval check in
// match_heading.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// The steps whose heading the direction is compared with.
struct HeadingStep {
    double middle_s;
    double heading_deg;
    double weight;
};

// Divides by the weight of all the steps, including those the offset moves outside the log, so an
// offset cannot win by leaving most steps out. With weights 1 and 3, and only the second inside
// and perfectly aligned, the score is 3/4.
double heading_score(const FieldLog& log, const FieldColumn& direction,
                     const std::vector<HeadingStep>& steps, double total, double offset) {
    double sum = 0;
    for (const HeadingStep& s : steps) {
        const double t = s.middle_s + offset;
        if (t < log.time_s.front() || t > log.time_s.back())
            continue;
        // The last row at or before t is the one in force; the range check above guarantees that
        // it exists.
        const auto row = std::upper_bound(log.time_s.begin(), log.time_s.end(), t) - 1;
        const double d = direction.values[static_cast<std::size_t>(row - log.time_s.begin())];
        sum += s.weight * std::cos((s.heading_deg - d) * M_PI / 180);
    }
    return sum / total;
}

}  // namespace

const FieldColumn* FieldLog::column(const std::string& name) const {
    for (const FieldColumn& c : columns) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

FieldLog parse_field_log(const std::string& text, const std::string& path) {
    // Always throws, so the code after each call may assume that the check passed.
    const auto refuse = [&](const std::string& why) {
        throw Abandon("field log " + path + ": " + why);
    };
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || trimmed(line).empty())
        refuse("it is empty; its first line names the columns (time_s, frequency_hz, ...)");
    // A UTF-8 byte order mark would otherwise become part of the first column's name and keep it
    // from being recognised.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0)
        line.erase(0, 3);
    const std::vector<std::string> names = cells_of(line);
    int time_at = -1, flash_at = -1;
    std::vector<int> setting_at;
    FieldLog log;
    log.path = path;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Applies to every column, including those that are otherwise passed over.
        if (std::count(names.begin(), names.end(), names[k]) > 1)
            refuse("the column " + names[k] + " appears twice");
        if (names[k] == "time_s")
            time_at = static_cast<int>(k);
        else if (names[k] == "flash")
            flash_at = static_cast<int>(k);
        else if (is_setting(names[k])) {
            // Kept parallel to log.columns, so the row loop can send each cell to its column.
            setting_at.push_back(static_cast<int>(k));
            log.columns.push_back({names[k], {}});
        }
    }
    if (time_at < 0)
        refuse("no time_s column");
    if (setting_at.empty())
        refuse("no column of frequency_hz, field_mT, direction_deg or coil_*");
    int line_number = 1;
    while (std::getline(in, line)) {
        ++line_number;
        // Blank lines are skipped but still counted, so a refusal names the line as an editor
        // shows it.
        if (trimmed(line).empty())
            continue;
        const std::vector<std::string> cells = cells_of(line);
        const std::string where = "line " + std::to_string(line_number) + ": ";
        if (cells.size() != names.size()) {
            refuse(where + std::to_string(cells.size()) + " cells for " +
                   std::to_string(names.size()) + " columns");
        }
        // Called only for columns that are used, so a passed-over column may hold text.
        const auto value = [&](int k) {
            const std::optional<double> v = number_of(cells[static_cast<std::size_t>(k)]);
            if (!v)
                refuse(where + names[static_cast<std::size_t>(k)] + " \"" +
                       cells[static_cast<std::size_t>(k)] + "\" is not a number");
            return *v;
        };
        const double t = value(time_at);
        if (!log.time_s.empty() && !(t > log.time_s.back()))
            refuse(where + "time_s " + cells[static_cast<std::size_t>(time_at)] +
                   " does not come after the line before");
        log.time_s.push_back(t);
        for (std::size_t c = 0; c < setting_at.size(); ++c)
            log.columns[c].values.push_back(value(setting_at[c]));
        if (flash_at >= 0) {
            const double flash = value(flash_at);
            if (flash != 0 && flash != 1)
                refuse(where + "flash is " + cells[static_cast<std::size_t>(flash_at)] +
                       ", not 0 or 1");
            // Later rows with flash 1 do not move the time.
            if (flash == 1 && !log.flash_s)
                log.flash_s = t;
        }
    }
    if (log.time_s.empty())
        refuse("it has no rows below its column names");
    return log;
}

FieldLog read_field_log(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Abandon("field log " + path + ": cannot be read");
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw Abandon("field log " + path + ": cannot be read");
    return parse_field_log(text, path);
}

std::optional<std::vector<double>> field_settings_at(const FieldLog& log, double t) {
    // Written as negated comparisons so that a NaN time is refused too. With rows at 0, 5 and 10
    // s, time 4.9 takes the first row, 5 the second, 10 the third and 10.1 none.
    if (!(t >= log.time_s.front()) || !(t <= log.time_s.back()))
        return std::nullopt;
    const std::size_t row = static_cast<std::size_t>(
        std::upper_bound(log.time_s.begin(), log.time_s.end(), t) - log.time_s.begin() - 1);
    std::vector<double> settings;
    for (const FieldColumn& c : log.columns)
        settings.push_back(c.values[row]);
    return settings;
}

std::string alignment_name(FieldAlignment a) {
    switch (a) {
        case FieldAlignment::Offset:
            return "offset";
        case FieldAlignment::Flash:
            return "flash";
        case FieldAlignment::Heading:
            return "heading";
    }
    return {};
}

HeadingMatch match_heading(const FieldLog& log, const std::vector<FrameMotion>& frames,
                           double search_s) {
    const FieldColumn* direction = log.column(kDirectionColumn);
    if (!direction)
        throw Abandon("field log " + log.path + ": no direction_deg column to match the heading");
    std::vector<HeadingStep> steps;
    std::vector<double> intervals;
    double total = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Recorded before the step can be skipped, so the median interval also covers steps
        // without a heading.
        intervals.push_back(frames[i].time_s - frames[i - 1].time_s);
        if (!frames[i].heading_deg || !frames[i].displacement_um)
            continue;
        const double weight = *frames[i].displacement_um;
        // A step without length has no say in the score, and a non-finite one would spoil the
        // total.
        if (!std::isfinite(weight) || weight <= 0)
            continue;
        steps.push_back(
            {(frames[i - 1].time_s + frames[i].time_s) / 2, *frames[i].heading_deg, weight});
        total += weight;
    }
    const double interval = median(intervals);
    // Guards the two divisions that follow, by total in heading_score and by grid below.
    if (steps.empty() || !(interval > 0))
        throw Abandon(
            "the robot's heading was measured in no step; the field log's clock "
            "cannot be matched to it");
    // A median interval of 0.5 s and a search of 5 s give a grid of 0.05 s and a reach of 100, so
    // 201 offsets are scored.
    const double grid = interval / 10;
    const long long reach = static_cast<long long>(std::ceil(search_s / grid));
    std::vector<double> scores;
    long long best = -reach;
    // Lower than any mean of cosines can be, so the first grid point is always taken; among equal
    // scores the earliest offset is kept.
    double best_score = -2;
    for (long long k = -reach; k <= reach; ++k) {
        scores.push_back(heading_score(log, *direction, steps, total, double(k) * grid));
        if (scores.back() > best_score) {
            best_score = scores.back();
            best = k;
        }
    }
    // Also the outcome when no offset brings a step inside the log, since each score is then 0.
    if (!(best_score > 0))
        throw Abandon("the robot's heading follows the logged direction at no offset within " +
                      std::to_string(search_s) + " s");
    // The plateau around the best grid point, its ends found by bisection between grid points.
    const double flat = 1e-9;
    const auto on_plateau = [&](double offset) {
        return heading_score(log, *direction, steps, total, offset) >= best_score - flat;
    };
    const auto score_at = [&](long long k) { return scores[static_cast<std::size_t>(k + reach)]; };
    long long low = best, high = best;
    // Only grid points joined to the best one are taken in; an equally good plateau elsewhere is
    // left out.
    while (low > -reach && score_at(low - 1) >= best_score - flat)
        --low;
    while (high < reach && score_at(high + 1) >= best_score - flat)
        ++high;
    // Thirty halvings narrow the gap between a point on the plateau and one off it to about a
    // billionth of a grid step. The end returned is the one still on the plateau.
    const auto edge = [&](double inside, double outside) {
        for (int i = 0; i < 30; ++i) {
            const double middle = (inside + outside) / 2;
            (on_plateau(middle) ? inside : outside) = middle;
        }
        return inside;
    };
    // At the limit of the search there is no outer neighbour to bisect towards, so the limit
    // itself is the plateau's end.
    const double from =
        low > -reach ? edge(double(low) * grid, double(low - 1) * grid) : double(low) * grid;
    const double to =
        high < reach ? edge(double(high) * grid, double(high + 1) * grid) : double(high) * grid;
    return {(from + to) / 2, best_score};
}

std::optional<std::size_t> flash_frame(const std::vector<double>& means) {
    std::vector<double> rises;
    for (std::size_t i = 1; i < means.size(); ++i) {
        const double rise = means[i] - means[i - 1];
        // The rise is tested before it joins the list, so a jump does not raise its own threshold.
        // After steady changes of 2 the threshold is max(15, 20) = 20: a rise of 18 passes
        // unnoticed, one of 25 is the flash.
        if (rise > std::max(kFlashJump, 10 * median(rises)))
            return i;
        // Falls count by their size, so flicker in both directions raises the threshold.
        rises.push_back(std::abs(rise));
    }
    return std::nullopt;
}

std::vector<FieldEpoch> field_epochs(const FieldLog& log, const std::vector<FrameMotion>& frames,
                                     double offset_s) {
    std::vector<FieldEpoch> epochs;
    const auto close = [&](FieldEpoch& e) {
        // The motion is analysed from this epoch's frames alone, so the step across a change of
        // settings enters neither epoch.
        std::vector<MotionInput> path;
        for (std::size_t i = e.first; i <= e.last; ++i)
            path.push_back({frames[i].time_s, frames[i].centre_um});
        e.motion = analyse_motion(path).summary;
        e.start_s = frames[e.first].time_s;
        e.end_s = frames[e.last].time_s;
        e.number = static_cast<int>(epochs.size()) + 1;
        epochs.push_back(std::move(e));
    };
    std::optional<FieldEpoch> open;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto settings = field_settings_at(log, frames[i].time_s + offset_s);
        // Compared with the epoch's first frame, not the previous one, so a slow drift cannot
        // stretch an epoch without end. For 10, 10.008 and 10.016 the third value opens a new
        // epoch, though it is within tolerance of the second.
        if (open && (!settings || !same_settings(log, open->settings, *settings))) {
            close(*open);
            open.reset();
        }
        if (!settings)
            continue;
        // The frame that closed one epoch also opens the next, so no frame inside the log is lost.
        // A frame outside the log has already closed the epoch, which keeps first to last free of
        // gaps.
        if (!open) {
            open.emplace();
            open->first = i;
            open->settings = *settings;
        }
        open->last = i;
    }
    // The last epoch has no later change to close it.
    if (open)
        close(*open);
    return epochs;
}

}  // namespace skelvanto
