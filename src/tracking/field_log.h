#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tracking/motion_analysis.h"

// The log of the field that drives the robot (its frequency, strength, direction and coil
// currents over time) and how it is related to the run: the log's clock aligned with the video's,
// the log resampled at each processed frame, the frames split into epochs of constant settings
// and the motion measured in each. Plain C++: no Qt, no OpenCV.
//
// Times: field time = video time + offset, in seconds. Directions in degrees in the frame's axes,
// as FrameMotion's heading (x to the right, y downwards).
namespace skelvanto {

// The settings the log may hold besides time_s and flash, in the order they are reported.
struct FieldColumn {
    std::string name;  // "frequency_hz", "field_mT", "direction_deg" or "coil_..."
    std::vector<double> values;
};

struct FieldLog {
    std::string path;
    std::vector<double> time_s;        // strictly increasing
    std::vector<FieldColumn> columns;  // in the file's order, at least one
    std::optional<double> flash_s;     // the first row whose flash is 1

    // The column of that name, or nullptr.
    const FieldColumn* column(const std::string& name) const;
};

inline constexpr const char* kFrequencyColumn = "frequency_hz";
inline constexpr const char* kStrengthColumn = "field_mT";
inline constexpr const char* kDirectionColumn = "direction_deg";

// Reads a field log: a CSV file whose first line names the columns, time_s and at least one of
// frequency_hz, field_mT, direction_deg and coil_*, optionally flash (1 at the logged flash, 0
// elsewhere); other columns are passed over. Each later line is one row of numbers, times
// strictly increasing. Throws Abandon with one line naming the file and what is wrong.
FieldLog read_field_log(const std::string& path);
// The same from the file's text; `path` only names it in a refusal.
FieldLog parse_field_log(const std::string& text, const std::string& path);

// The settings at field time `t`: each row holds until the next one. None before the first row
// and after the last.
std::optional<std::vector<double>> field_settings_at(const FieldLog& log, double t);

// How the log's clock was put on the video's.
enum class FieldAlignment { Offset, Flash, Heading };
std::string alignment_name(FieldAlignment a);  // "offset", "flash", "heading"

// What aligning the heading with the logged direction found: the offset and how well the headings
// followed the direction there (the weighted mean of cos(heading - direction), 1 for a perfect
// match).
struct HeadingMatch {
    double offset_s = 0;
    double score = 0;
};

// The offset in [-search_s, search_s] at which the logged direction best matches the measured
// headings: the weighted mean of cos(heading - direction) over the steps, each step weighted by
// its length and compared with the direction at the middle of its time. Searched on a grid of a
// tenth of the median frame interval, then refined to the middle of the best plateau (the score
// of a stepwise direction is flat between the times its steps cross). Throws Abandon when the log
// has no direction or no step meets the logged direction at any offset.
HeadingMatch match_heading(const FieldLog& log, const std::vector<FrameMotion>& frames,
                           double search_s);

// The first frame whose mean brightness in the flash region jumps: the index into `means`
// (one per frame from the video's first) of the first rise of more than
// max(kFlashJump, 10 x the median rise before it); none when there is no such frame.
inline constexpr double kFlashJump = 15;
std::optional<std::size_t> flash_frame(const std::vector<double>& means);

// One run of consecutive processed frames in which the logged settings stay the same.
struct FieldEpoch {
    int number = 0;                   // from 1
    std::size_t first = 0, last = 0;  // indices into the run's processed frames
    double start_s = 0, end_s = 0;    // video time of the first and last frame
    std::vector<double> settings;     // one per FieldLog column
    MotionSummary motion;             // of the epoch's frames alone
    std::size_t frames() const { return last - first + 1; }
    // The MSD fit needs two lags with pairs: an epoch shorter than that has no D and α.
    bool fitted() const { return motion.fit.valid; }
};

// Two settings are the same when they differ by at most kFieldTolerance of the larger, or by
// kFieldAngleTolerance degrees for a direction (taken round the circle).
inline constexpr double kFieldTolerance = 1e-3;
inline constexpr double kFieldAngleTolerance = 0.5;

// The epochs of `frames` (the run's motion, whose times are video times) under the log shifted
// by `offset_s`. Frames outside the log belong to no epoch.
std::vector<FieldEpoch> field_epochs(const FieldLog& log, const std::vector<FrameMotion>& frames,
                                     double offset_s);

}  // namespace skelvanto
