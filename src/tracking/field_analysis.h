#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tracking/field_log.h"
#include "tracking/flash_region.h"
#include "tracking/motion_analysis.h"
#include "tracking/step_out_fit.h"

// The run related to its field log: which clock alignment, the epochs, the speed at each
// frequency and the step-out fit, and the files that hold them.
namespace skelvanto {

// What a run is asked to do with a field log. The clock is aligned with `offset_s` when it is
// given, else by the flash in `flash` when that is given, else by matching the heading with the
// logged direction over offsets within ±search_s.
struct FieldRequest {
    FieldLog log;
    std::optional<double> offset_s;
    std::optional<FlashRegion> flash;
    double search_s = 5;
};

// Why the log cannot be aligned as `request` asks, before any frame is read: a flash asked for
// and none logged, or the heading to be matched and no direction logged; "" when it can.
std::string alignment_problem(const FieldRequest& request);

struct FieldAnalysis {
    bool aligned = false;
    // Why the log could not be related to the run, when it could not.
    std::string problem;
    FieldAlignment method = FieldAlignment::Offset;
    double offset_s = 0;
    std::optional<long long> flash_frame;  // the video's frame (from 1) where the flash was seen
    std::optional<double> heading_score;   // for FieldAlignment::Heading
    std::vector<std::string> columns;      // the log's settings, in order
    std::vector<FieldEpoch> epochs;
    // Of epochs with a frequency and a measured mean speed; none when the log has no frequency.
    std::vector<SpeedPoint> points;
    std::vector<FrequencySpeed> by_frequency;
    StepOutFit fit;
    bool has_frequency() const;
};

// The mean brightness of `region` in each frame of the video at `video_path` from its first,
// read until the flash (flash_frame) is found; the frame number from 1, or none. Throws Abandon
// when the video cannot be read or the region does not lie on its frame.
std::optional<long long> find_flash(const std::string& video_path, const FlashRegion& region);

// Relates the run's motion (`frames`, one per processed frame `frame_numbers`, with video times)
// to the log. `frame_time` gives the video time of any frame of the video by its number (for the
// flash, which may fall between processed frames). A failure to align is not thrown: it is
// FieldAnalysis::problem.
FieldAnalysis analyse_field(const FieldRequest& request, const std::string& video_path,
                            const std::vector<FrameMotion>& frames,
                            const std::vector<long long>& frame_numbers, double real_fps);

// field_epochs.csv: epoch,first_frame,last_frame,start_s,end_s, the log's settings,
// mean_speed_um_s,diffusion_um2_s,alpha,frames,note (note says why D and α are missing).
std::string field_epochs_csv(const FieldAnalysis& a, const std::vector<long long>& frame_numbers);
// speed_frequency.csv: frequency_hz,mean_speed_um_s,spread_um_s,n,fit_speed_um_s, then the fit
// as lines starting with "#".
std::string speed_frequency_csv(const FieldAnalysis& a);
// The log lines: the alignment and the epochs, then the fit.
std::string field_report(const FieldAnalysis& a);

inline constexpr const char* kFieldEpochsName = "field_epochs";
inline constexpr const char* kSpeedFrequencyName = "speed_frequency";

}  // namespace skelvanto
