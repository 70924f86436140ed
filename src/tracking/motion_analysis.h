#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How a tracked object moves: frame-to-frame displacement, speed, heading and turning, the mean
// squared displacement (MSD) over lag times with the fit MSD(τ) = 4Dτ + v²τ² + 4σ², the log-log
// slope α, the straightness, the path length and the mean speed along it. Plain C++: no Qt, no
// OpenCV.
//
// Units: µm, seconds, degrees. A frame without a centre is a gap: it has no values and takes
// part in no step or pair, and nothing is ever filled in with zeros. The caller chooses the
// times, so that times stored in the video file can stand in for frame / fps.
namespace skelvanto {

struct PointUm {
    double x = 0;
    double y = 0;
};

// One processed frame: its time and, when the object was found, its centre.
struct MotionInput {
    double time_s = 0;
    std::optional<PointUm> centre_um;
};

// One processed frame's motion. Every value describes the step that ends at this frame and comes
// from the processed frame before it, so the first frame has none; a value is missing when either
// end of the step is a gap.
struct FrameMotion {
    double time_s = 0;
    std::optional<PointUm> centre_um;
    std::optional<double> displacement_um;  // length of the step
    std::optional<double> speed_um_s;       // displacement / the step's time; none for a time
                                            // that does not increase
    // Direction of the step: atan2(dy, dx) in (-180, 180], in the frame's axes (x to the right,
    // y downwards), so a positive angle turns clockwise on screen. None for a step of length 0.
    std::optional<double> heading_deg;
    // The change of heading from the step before to this one, taken the short way round (in
    // (-180, 180]), divided by the time between the middles of the two steps,
    // (t[i] - t[i-2]) / 2. Needs three tracked frames in a row and two headings.
    std::optional<double> turn_deg_s;
};

// The MSD at one lag of k processed-frame intervals.
struct MsdPoint {
    int lag_frames = 0;  // k
    // The lag time: the mean of t[i+k] - t[i] over the pairs counted, which is k times the frame
    // interval for evenly spaced times and follows the stored times otherwise. With no pair it is
    // k times the mean processed-frame interval.
    double lag_s = 0;
    std::optional<double> msd_um2;  // mean of |r[i+k] - r[i]|² over the pairs; none without pairs
    std::size_t pairs = 0;          // pairs (i, i+k) of processed frames both tracked
};

// The fit of MSD(τ) = 4Dτ + v²τ² + 4σ² by unweighted least squares. The constant term takes up
// the localisation error σ of the centres, which every displacement carries twice and which
// would otherwise pass for diffusion at short lags.
struct MsdFit {
    // Fitted on the first kFitLags lags that have pairs and a finite MSD (fewer when there are
    // fewer): an MSD that overflowed to inf, or is nan from positions at inf, is left out.
    static constexpr int kFitLags = 10;
    int lags_used = 0;
    double diffusion_um2_s = 0;  // D; may come out negative for a path that is not diffusive
    double v_squared = 0;        // v² as fitted; may come out negative for a diffusive path
    double speed_um_s = 0;       // v = √max(v², 0)
    // 4σ² as fitted, and σ = √max(4σ², 0) / 2. With only two lags there is no constant term:
    // the offset is 0 and σ NaN.
    double offset_um2 = 0;
    double localisation_error_um = 0;
    bool valid = false;  // at least two lags with pairs and distinct lag times
    double msd(double lag_s) const;
    // A negative D describes no diffusion: it is reported with kNegativeDiffusion, not as a value.
    bool negative_diffusion() const { return valid && diffusion_um2_s < 0; }
};

inline constexpr const char* kNegativeDiffusion = "D < 0: not diffusive at these lags";

struct MotionSummary {
    MsdFit fit;
    // The least-squares slope of log MSD against log τ over the first decade of lags, the lags
    // 1 to 10 (those with pairs and a positive, finite MSD): about 1 for diffusion, 2 for a
    // straight run. NaN without two such lags.
    double alpha = 0;
    int alpha_lags = 0;
    // Path length: the sum of the distances between successive tracked frames, a gap bridged
    // by a straight line, so that it never falls below the net displacement.
    double path_length_um = 0;
    double net_displacement_um = 0;  // from the first tracked centre to the last
    double straightness = 0;         // net / path; NaN when the path length is 0
    double mean_interval_s = 0;      // (t_last - t_first) / (n - 1); NaN for fewer than 2 frames
    // The time from the first tracked frame to the last, and over it the path length (the mean
    // speed along the path) and the net displacement (the net velocity); NaN when the object was
    // tracked in fewer than two frames or no time passed between them.
    double tracked_time_s = 0;
    double mean_speed_um_s = 0;
    double net_velocity_um_s = 0;
};

struct MotionAnalysis {
    std::vector<FrameMotion> frames;  // one per processed frame, in order
    std::vector<MsdPoint> msd;        // lags 1 .. n / 4 (n processed frames), in order
    MotionSummary summary;
};

// The fit of MsdFit to an MSD curve in order of lag, and the slope α of MotionSummary with the
// number of lags it used: what analyse_motion makes of its curve, for any other curve of the same
// kind (the MSD of several tracks together).
MsdFit fit_msd(const std::vector<MsdPoint>& curve);
double msd_log_log_slope(const std::vector<MsdPoint>& curve, int& used);

// The analysis of a path; `input` holds the processed frames in order.
MotionAnalysis analyse_motion(const std::vector<MotionInput>& input);

// The MSD curve two ways: by summing over every pair, n² / 4 steps for n frames and exact to the
// last bits, and by correlations through the FFT, n log n steps, agreeing with it to rounding.
// analyse_motion sums the pairs up to kMsdPairsUpTo frames (about a tenth of a second) and takes
// the FFT above, where the sums would take seconds to minutes.
inline constexpr std::size_t kMsdPairsUpTo = 20000;
std::vector<MsdPoint> msd_by_pairs(const std::vector<MotionInput>& input);
std::vector<MsdPoint> msd_by_fft(const std::vector<MotionInput>& input);

// The input for a tracking run: centre i is (x_um[i], y_um[i]) where failed[i] is 0 and a gap
// where it is 1. The three lists and `time_s` have one entry per processed frame; lists of
// different lengths throw Abandon.
std::vector<MotionInput> motion_input(const std::vector<double>& time_s,
                                      const std::vector<double>& x_um,
                                      const std::vector<double>& y_um,
                                      const std::vector<int>& failed);

// Column names for tables of the results, in the order of FrameMotion's values and MsdPoint.
inline constexpr const char* kFrameMotionColumns[] = {"displacement_um", "speed_um_s",
                                                      "heading_deg", "turn_deg_s"};
inline constexpr const char* kMsdColumns[] = {"lag_s", "msd_um2", "pairs"};

// The four per-frame values in the order of kFrameMotionColumns.
std::vector<std::optional<double>> frame_motion_values(const FrameMotion& f);

// The summary as named values, for a JSON object or a table: diffusion_um2_s,
// propulsion_speed_um_s, alpha, straightness, path_length_um, net_displacement_um,
// mean_interval_s, fit_lags, localisation_error_um, tracked_time_s, mean_speed_um_s and
// net_velocity_um_s, in that order. A value that could not be measured is NaN, and so is a
// negative D.
std::vector<std::pair<std::string, double>> motion_summary_values(const MotionSummary& s);

}  // namespace skelvanto
