#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result_file.h"
#include "tracking/motion_analysis.h"
#include "tracking/multi_track_view.h"

namespace skelvanto {

// Sheet "data 1": one entry per processed frame in processing order; every list has the same
// length.
struct WorkbookRows {
    std::vector<long long> frame;          // A "Frame", whole number
    std::vector<double> time_s;            // B "Time [s]"
    std::vector<int> failed;               // C "Failed", whole number
    std::vector<int> x_pixel, y_pixel;     // D "X [pi]", E "Y [pi]", whole numbers
    std::vector<double> x_um, y_um, r_um;  // F "X [μm]", G "Y [μm]", H "R [μm]"
    // With the stage's drift measured (else empty): the centroid with the drift taken out, as
    // I "X corr [px]", J "Y corr [px]", and times pixel_dist_um as K "X corr [μm]",
    // L "Y corr [μm]"; NaN (an empty cell) where nothing was found.
    std::vector<double> x_corr_px, y_corr_px;
    double pixel_dist_um = 0;
};

// Sheet "data 2": a label in column A and its value in column B, no header row.
struct WorkbookSummary {
    std::string file;  // the video's path as chosen by the user
    long long frames = 0;
    double fps = 0;  // the whole number the video stores, or calibration.fps as set
    int width = 0;
    int height = 0;
    double vel_start_end = 0;  // "Vel [μm/s] (start-end)"
    double vel_per_sec = 0;    // "Vel [μm/s] (per sec)"
    int fails = 0;
};

// The most characters one workbook cell holds.
inline constexpr std::size_t kMaxCellChars = 32767;

// A text as one workbook cell holds it.
struct CellText {
    std::string text;     // what the cell holds, as a spreadsheet program reads it
    std::string spelled;  // how the file spells it: a character XML cannot carry, and an underscore
                          // that starts what looks like such a spelling, as "_xHHHH_"
};

// The cell a text becomes. The text is kept character for character, newlines, quotes and control
// characters included; bytes that are not UTF-8 become U+FFFD. A text longer than a cell holds is
// cut after its first kMaxCellChars characters (counted in UTF-16 units, as the spreadsheet
// programs count them), or earlier where its spelling in the file would pass kMaxCellChars
// characters, never inside a character. An empty text gives no cell: the cell stays empty.
std::optional<CellText> cell_text(std::string_view text);

// What a real becomes in a cell: the number itself (the exact double); the text "inf" or "-inf"
// for an infinite value; nothing, an empty cell, for not-a-number.
using CellValue = std::variant<std::monostate, double, std::string>;
CellValue real_cell(double value);

// Writes the result workbook with the sheets "data 1", "data 2" and "log" (A1 holds `log_text`),
// when `motion` is given a sheet "motion" (below), whose rows follow the frame numbers of `rows`,
// and when `multi` is given, last, a sheet "tracks" (below) with every tracked object.
//
// Reals become cells as real_cell says, texts as cell_text says. Whole numbers are numeric cells.
//
// The file is written under a temporary name and moved to `name` with `first_number`, or the
// first free number after it, once it is whole; it never replaces a file. Returns its path.
// Throws Abandon when the lists differ in length (`motion` included, and in `multi` the tracks and
// their analyses, or a track's rows and its axis-to-heading angles) or the file cannot be written
// (missing folder, no permission, full disk); nothing of it is left behind then.
std::string write_workbook(const ResultName& name, int first_number, const WorkbookRows& rows,
                           const WorkbookSummary& summary, const std::string& log_text,
                           const MotionAnalysis* motion = nullptr,
                           const MultiTrackView* multi = nullptr);

// The sheet "motion", from the top:
// - a header row, then one row per processed frame (the frame numbers of "data 1"): Frame,
//   Time [s], X [μm], Y [μm], Displacement [μm], Speed [μm/s], Heading [deg] and
//   Turning rate [deg/s]; a frame that was not tracked, or a value that does not exist for it,
//   leaves its cells empty;
// - an empty row, then the summary as label and value in columns A and B: the fit's D and v,
//   α, straightness, path length, net displacement, the mean frame interval, the lags used,
//   the fit's σ, the tracked time, the mean speed along the path and the net velocity; a
//   negative D stands there as the text kNegativeDiffusion;
// - an empty row, then the MSD table with a header row: Lag [frames], Lag [s], MSD [μm²], Pairs.
// The labels, in order, for readers of the sheet:
inline constexpr const char* kMotionSummaryLabels[] = {
    "D [\u03bcm\u00b2/s] (MSD fit)",
    "v [\u03bcm/s] (MSD fit)",
    "\u03b1 (MSD log-log slope, lags 1-10)",
    "Straightness (net / path)",
    "Path length [\u03bcm]",
    "Net displacement [\u03bcm]",
    "Mean frame interval [s]",
    "MSD fit lags",
    "Localisation error \u03c3 [\u03bcm] (MSD fit)",
    "Tracked time [s]",
    "Mean speed along the path [\u03bcm/s]",
    "Net velocity [\u03bcm/s]",
};

// The sheet "tracks", from the top:
// - a header row (kTrackRowHeaders), then every row of every track, track after track: the
//   track's number, the frame, its time, the centre in pixels and in µm, the region's area, the
//   body axis's orientation (empty where the axis means nothing) and elongation, the speed and
//   heading of the step that ends there, the angle between body axis and heading, and 1 where
//   the region was merged with other tracks (0 otherwise);
// - an empty row, then a header row (kTrackSummaryFirstHeaders, kMotionSummaryLabels,
//   kTrackSummaryLastHeaders) and one row per track: its number,
//   first and last frame, rows, the values of its motion summary in the order of
//   kMotionSummaryLabels, its mean elongation, its mean axis-to-heading angle and its rotational
//   diffusion coefficient; a negative D stands there as the text kNegativeDiffusion;
// - an empty row, then the ensemble MSD with a header row: Lag [s], MSD [μm²], Pairs, Tracks.
// A value that does not exist leaves its cell empty.
inline constexpr const char* kTrackRowHeaders[] = {
    "Particle",
    "Frame",
    "Time [s]",
    "X [px]",
    "Y [px]",
    "X [\u03bcm]",
    "Y [\u03bcm]",
    "Area [px\u00b2]",
    "Orientation [deg]",
    "Elongation",
    "Speed [\u03bcm/s]",
    "Heading [deg]",
    "Axis to heading [deg]",
    "Merged",
};
// After kTrackRowHeaders, when the run measured the stage's drift: the position with the drift
// taken out.
inline constexpr const char* kTrackRowDriftHeaders[] = {
    "X corr [px]",
    "Y corr [px]",
    "X corr [\u03bcm]",
    "Y corr [\u03bcm]",
};
// The summary's first four and last three headers; kMotionSummaryLabels stand between them.
inline constexpr const char* kTrackSummaryFirstHeaders[] = {"Particle", "First frame", "Last frame",
                                                            "Points"};
inline constexpr const char* kTrackSummaryLastHeaders[] = {
    "Mean elongation",
    "Mean axis to heading [deg]",
    "Rotational diffusion [rad\u00b2/s]",
};

}  // namespace skelvanto
