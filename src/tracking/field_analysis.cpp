/*
 * Relates a tracking run to its field log and turns the result into two CSV texts and a short
 * report. analyse_field first settles the clock offset, then cuts the run into epochs, gathers one
 * speed point per usable epoch and fits the step-out curve to those points. Each stage reads what
 * the one before left in FieldAnalysis, so the order matters. The text functions only read that
 * struct, and field_epochs_csv also needs the same frame_numbers that analyse_field was given.
 */
#include "tracking/field_analysis.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/number_text.h"
#include "video/video_reader.h"

namespace skelvanto {

namespace {

// For CSV cells: a value that could not be measured leaves its cell blank instead of writing nan
// or inf into a numeric column.
std::string real_or_empty(double v) {
    return std::isfinite(v) ? format_real(v) : std::string();
}

// For the report's sentences, where a blank would leave a gap, so a non-finite value is spelled
// nan.
std::string rounded(double v, int decimals) {
    return std::isfinite(v) ? format_real(round_to(v, decimals)) : std::string("nan");
}

// Sets the method before attempting it, and throws Abandon when a flash or heading alignment
// fails. The offset is what must be added to a video time to get a field time.
void align(const FieldRequest& q, const std::string& video_path,
           const std::vector<FrameMotion>& frames, const std::vector<long long>& frame_numbers,
           double real_fps, FieldAnalysis& a) {
    if (q.offset_s) {
        a.method = FieldAlignment::Offset;
        a.offset_s = *q.offset_s;
        return;
    }
    if (q.flash) {
        a.method = FieldAlignment::Flash;
        if (!q.log.flash_s)
            throw Abandon("the field log has no row with flash 1");
        const std::optional<long long> frame = find_flash(video_path, *q.flash);
        if (!frame)
            throw Abandon("no flash was seen in the flash region");
        a.flash_frame = frame;
        // The processed frame's own time, which may be stored in the video; frame / fps for a
        // frame the run passed over.
        double video_time = double(*frame - 1) / real_fps;
        // The flash search reads every frame from the video's start, so the frame it finds may be
        // one the run did not process; only then does the frame / fps estimate stand.
        const auto at = std::find(frame_numbers.begin(), frame_numbers.end(), *frame);
        if (at != frame_numbers.end())
            video_time = frames[static_cast<std::size_t>(at - frame_numbers.begin())].time_s;
        // With the flash logged at 12 s and seen at video time 2 s, the offset is 10 s, so video
        // time 3 s is field time 13 s.
        a.offset_s = *q.log.flash_s - video_time;
        return;
    }
    a.method = FieldAlignment::Heading;
    const HeadingMatch match = match_heading(q.log, frames, q.search_s);
    a.offset_s = match.offset_s;
    a.heading_score = match.score;
}

}  // namespace

// Tests the three methods in the same order of precedence as align, and the two must stay in step.
// An empty result covers only what the log itself can show: the flash may still not be seen, or
// the heading may still match nowhere.
std::string alignment_problem(const FieldRequest& request) {
    const std::string log = "field log " + request.log.path + ": ";
    if (request.offset_s)
        return {};
    if (request.flash)
        return request.log.flash_s ? std::string() : log + "no row with flash 1 to match the flash";
    if (!request.log.column(kDirectionColumn))
        return log +
               "no direction_deg column to match the heading with; give the offset or a "
               "flash region";
    return {};
}

bool FieldAnalysis::has_frequency() const {
    return std::find(columns.begin(), columns.end(), kFrequencyColumn) != columns.end();
}

std::optional<long long> find_flash(const std::string& video_path, const FlashRegion& region) {
    VideoReader reader(video_path);
    if (!reader.is_open())
        throw Abandon("cannot read " + video_path + " for the flash");
    const cv::Rect rect(region.x, region.y, region.width, region.height);
    std::vector<double> means;
    cv::Mat grey;
    for (cv::Mat frame = reader.read_next(); !frame.empty(); frame = reader.read_next()) {
        // The intersection equals the region only when the region lies wholly on the frame: x 600
        // with width 50 on a 640 wide frame is cut to width 40 and refused. An empty region has no
        // brightness to average, so it is refused too.
        if (rect.width <= 0 || rect.height <= 0 ||
            (rect & cv::Rect(0, 0, frame.cols, frame.rows)) != rect) {
            throw Abandon("the flash region " + std::to_string(region.x) + "," +
                          std::to_string(region.y) + "," + std::to_string(region.width) + "," +
                          std::to_string(region.height) + " does not lie on the " +
                          std::to_string(frame.cols) + "x" + std::to_string(frame.rows) + " frame");
        }
        if (frame.channels() == 1)
            grey = frame(rect);
        else
            cv::cvtColor(frame(rect), grey, cv::COLOR_BGR2GRAY);
        means.push_back(cv::mean(grey)[0]);
        // Only the newest frame can be the first jump: the frames before were not.
        if (means.size() > 1) {
            // The earlier means are kept because the jump threshold depends on the rises before
            // it. flash_frame counts from 0 and video frames from 1, hence the added one.
            if (const auto at = flash_frame(means); at)
                return static_cast<long long>(*at) + 1;
        }
    }
    return std::nullopt;
}

FieldAnalysis analyse_field(const FieldRequest& request, const std::string& video_path,
                            const std::vector<FrameMotion>& frames,
                            const std::vector<long long>& frame_numbers, double real_fps) {
    FieldAnalysis a;
    // Copied before the alignment, so the column names are present even when it fails.
    for (const FieldColumn& c : request.log.columns)
        a.columns.push_back(c.name);
    try {
        // Only the alignment's Abandon becomes a problem text; an exception from the later stages
        // reaches the caller.
        align(request, video_path, frames, frame_numbers, real_fps, a);
    } catch (const Abandon& e) {
        a.problem = e.what();
        return a;
    }
    a.aligned = true;
    a.epochs = field_epochs(request.log, frames, a.offset_s);
    if (!a.has_frequency())
        return a;
    // The position among the column names also indexes an epoch's settings, since
    // field_settings_at returns one value per log column in the same order.
    const std::size_t f = static_cast<std::size_t>(
        std::find(a.columns.begin(), a.columns.end(), kFrequencyColumn) - a.columns.begin());
    for (const FieldEpoch& e : a.epochs) {
        // An epoch with zero frequency or no finite mean speed stays in the epoch table but gives
        // the fit no point.
        if (std::isfinite(e.motion.mean_speed_um_s) && e.settings[f] > 0)
            a.points.push_back({e.settings[f], e.motion.mean_speed_um_s});
    }
    a.by_frequency = speeds_by_frequency(a.points);
    a.fit = fit_step_out_with_interval(a.points);
    return a;
}

std::string field_epochs_csv(const FieldAnalysis& a, const std::vector<long long>& frame_numbers) {
    std::string out = "epoch,first_frame,last_frame,start_s,end_s";
    // The log's header was split at commas, so no name can contain one and none needs quoting.
    for (const std::string& c : a.columns)
        out += "," + c;
    out += ",mean_speed_um_s,diffusion_um2_s,alpha,frames,note\n";
    for (const FieldEpoch& e : a.epochs) {
        // An epoch holds indices into the processed frames; frame_numbers turns them into video
        // frame numbers. If frames 10, 12 and 14 were processed, index 1 is written as 12.
        out += std::to_string(e.number) + "," + std::to_string(frame_numbers[e.first]) + "," +
               std::to_string(frame_numbers[e.last]) + "," + format_real(e.start_s) + "," +
               format_real(e.end_s);
        for (double v : e.settings)
            out += "," + format_real(v);
        std::string note;
        std::string d, alpha;
        if (!e.fitted()) {
            note = "too short for a fit";
        } else {
            alpha = real_or_empty(e.motion.alpha);
            // A negative diffusion coefficient is withheld and explained in the note, while alpha
            // is still written.
            if (e.motion.fit.negative_diffusion())
                note = kNegativeDiffusion;
            else
                d = real_or_empty(e.motion.fit.diffusion_um2_s);
        }
        out += "," + real_or_empty(e.motion.mean_speed_um_s) + "," + d + "," + alpha + "," +
               std::to_string(e.frames()) + "," + note + "\n";
    }
    return out;
}

std::string speed_frequency_csv(const FieldAnalysis& a) {
    std::string out = "frequency_hz,mean_speed_um_s,spread_um_s,n,fit_speed_um_s\n";
    for (const FrequencySpeed& g : a.by_frequency) {
        out += format_real(g.frequency_hz) + "," + format_real(g.mean_speed_um_s) + "," +
               real_or_empty(g.spread_um_s) + "," + std::to_string(g.n) + ",";
        // Without a valid fit the last cell stays empty, but its comma is already written, so the
        // row keeps five cells.
        if (a.fit.valid)
            out += format_real(step_out_speed(a.fit.c_um, a.fit.f_so_hz, g.frequency_hz));
        out += "\n";
    }
    const StepOutFit& f = a.fit;
    if (!f.valid) {
        out += "# step-out fit: none (it needs three frequencies with a measured speed)\n";
        return out;
    }
    // Both branches give c*f_so at f_so. With c = 2 and f_so = 10, a frequency of 12.5 gives
    // 2*(12.5 - 7.5) = 10, half the 20 reached at 10 Hz.
    out += "# step-out fit v = c*f (f <= f_so), c*(f - sqrt(f^2 - f_so^2)) (f > f_so)\n";
    out += "# c_um," + format_real(f.c_um) + "\n";
    out += "# f_so_hz," + format_real(f.f_so_hz) + "\n";
    out += "# rms_um_s," + format_real(f.rms_um_s) + "\n";
    out += "# c_um_95," + real_or_empty(f.c_low) + "," + real_or_empty(f.c_high) + "\n";
    out += "# f_so_hz_95," + real_or_empty(f.f_so_low) + "," + real_or_empty(f.f_so_high) + "\n";
    out += "# bootstrap_resamples," + std::to_string(f.resamples) + "\n";
    if (!f.f_so_within_data)
        out += "# f_so lies beyond the highest frequency: the robot had not stepped out\n";
    return out;
}

std::string field_report(const FieldAnalysis& a) {
    // Must come first: after a failed alignment the offset and epochs hold only their defaults.
    if (!a.aligned)
        return "Field log: " + a.problem + "; no field files are written.\n";
    std::string line = "Field log: clock aligned by " + alignment_name(a.method);
    if (a.flash_frame)
        line += " (frame " + std::to_string(*a.flash_frame) + ")";
    if (a.heading_score)
        line += " (match " + rounded(*a.heading_score, 3) + ")";
    line += ", field time = video time + " + rounded(a.offset_s, 4) + " s; " +
            std::to_string(a.epochs.size()) +
            (a.epochs.size() == 1 ? " epoch of constant settings.\n"
                                  : " epochs of constant settings.\n");
    if (!a.has_frequency())
        return line;
    const StepOutFit& f = a.fit;
    if (!f.valid)
        return line + "Step-out fit: none (it needs three frequencies with a measured speed).\n";
    line += "Step-out fit: c = " + rounded(f.c_um, 3) + " μm (95 % " + rounded(f.c_low, 3) +
            " to " + rounded(f.c_high, 3) + "), f_so = " + rounded(f.f_so_hz, 3) + " Hz (95 % " +
            rounded(f.f_so_low, 3) + " to " + rounded(f.f_so_high, 3) + ")";
    if (!f.f_so_within_data)
        line += "; f_so lies beyond the highest frequency: the robot had not stepped out";
    return line + ".\n";
}

}  // namespace skelvanto
