#include "tracking/result_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "common/abandon.h"
#include "common/complete_files.h"
#include "common/number_text.h"
#include "common/result_file.h"
#include "common/save_folder.h"
#include "common/timestamp.h"
#include "tracking/frame_rates.h"
#include "tracking/workbook.h"
#include "video/packet_index.h"

namespace skelvanto {

namespace {

// The result files of a tracking run share its time stamp and one number: the first for
// which none of the names is taken. The tracked video's file, created exclusively, holds the
// number against another run that starts in the same second; the other files are moved to their
// names without replacing when they are complete.
struct ResultNumber {
    int number = 1;
    int lock = -1;        // the tracked video's file, created and locked; -1 when it was not
    std::string problem;  // why it could not be, when it was not
};

// A run with a field log also reserves the names of its field files, which carry no time stamp.
ResultNumber reserve_result_number(const std::string& folder, const std::string& stamp,
                                   bool field) {
    std::vector<ResultName> others = {
        {folder, "Velocity_" + stamp, ".pdf"},  {folder, "Motion_" + stamp, ".pdf"},
        {folder, "Log_" + stamp, ".txt"},       {folder, "Screenshot_" + stamp, ".png"},
        {folder, "Data_" + stamp, ".xlsx"},     {folder, "Overview_" + stamp, ".png"},
        {folder, "Settings_" + stamp, ".toml"}, {folder, "Drift_" + stamp, ".csv"}};
    if (field) {
        others.push_back({folder, kFieldEpochsName, ".csv"});
        others.push_back({folder, kSpeedFrequencyName, ".csv"});
        others.push_back({folder, kSpeedFrequencyName, ".pdf"});
    }
    const ResultName tracked{folder, "Tracked_" + stamp, ".avi"};
    for (int number = 1;; ++number) {
        const bool taken = std::any_of(others.begin(), others.end(), [&](const ResultName& n) {
            return name_taken(n.path(number));
        });
        if (taken)
            continue;
        const std::string path = tracked.path(number);
        if (const int fd = create_locked(path); fd >= 0)
            return {number, fd, {}};
        if (const int error = errno; error != EEXIST) {
            // The folder takes no file (missing, read-only, full): the run goes on without a
            // tracked video, and its later files meet the same folder.
            return {number, -1, "cannot create " + path + ": " + std::strerror(error)};
        }
    }
}

// One line in the log when the run goes on without its tracked video.
void report_tracked_video_problem(RunHost& host, RunRecord& r, const std::string& problem) {
    r.tracked_video_problem = problem;
    host.log_and_scroll("The tracked video cannot be written: " + problem +
                        ". The run goes on without it.\n");
}

WorkbookRows workbook_rows(const RunRecord& r, const VelocityAnalysis& a) {
    WorkbookRows rows;
    rows.frame = r.processed_frames;
    rows.time_s = r.t;
    rows.failed = r.failed;
    rows.x_pixel = a.x_list_pixel;
    rows.y_pixel = a.y_list_pixel;
    rows.x_um = a.x_list;
    rows.y_um = a.y_list;
    rows.r_um = a.r_list;
    if (r.drift.active) {
        for (std::size_t i = 0; i < r.processed_frames.size() && i < r.centroids.size(); ++i) {
            const cv::Point2d p = r.drift.corrected(r.processed_frames[i], r.centroids[i]);
            rows.x_corr_px.push_back(p.x);
            rows.y_corr_px.push_back(p.y);
        }
        rows.pixel_dist_um = r.pixel_dist;
    }
    return rows;
}

// The run related to its field log, in the log and in the field files. A log that cannot be
// aligned is a warning: the run's other results stand without it.
void write_field_results(const FieldRequest& request, const std::string& video_path,
                         const std::string& folder, int number, RunHost& host, const RunRecord& r,
                         RunResults& out) {
    host.result_step("field");
    out.field =
        analyse_field(request, video_path, out.motion.frames, r.processed_frames, r.real_fps);
    const FieldAnalysis& a = *out.field;
    host.log_and_scroll(field_report(a));
    if (!a.aligned) {
        out.warnings.push_back("The field log " + request.log.path +
                               " could not be related to the run: " + a.problem + ".");
        return;
    }
    out.field_epochs_path = write_result_file({folder, kFieldEpochsName, ".csv"},
                                              field_epochs_csv(a, r.processed_frames), number);
    if (!a.has_frequency())
        return;
    out.speed_frequency_path =
        write_result_file({folder, kSpeedFrequencyName, ".csv"}, speed_frequency_csv(a), number);
    if (FigureWriter* figures = host.figure_writer()) {
        PendingFile pdf({folder, kSpeedFrequencyName, ".pdf"}, number);
        pdf.hand_over();
        figures->write_speed_frequency_pdf(a, pdf.temp_path());
        out.speed_frequency_pdf_path = pdf.commit();
    }
}

// The log line of a run that measured the stage's drift: what the analysis takes, and how far
// the stage went by the last processed frame.
std::string drift_line(const RunRecord& r) {
    std::string line = "Motion analysis uses drift-corrected positions";
    if (!r.drift.poses.empty()) {
        const StagePose& last = r.drift.poses.back();
        const auto two = [](double v) { return format_real(round_to(v, 2)); };
        line += " (stage drift by frame " + std::to_string(r.drift.frames.back()) + ": " +
                two(last.dx_px) + ", " + two(last.dy_px) + " px, " + two(last.rotation_deg) + "°)";
    }
    return line + ".\n";
}

}  // namespace

TrackedVideo::~TrackedVideo() {
    // An abandoned run keeps the frames written so far in a whole file.
    try {
        release_writer();
    } catch (...) {
        // The run that is being abandoned reports its own failure.
    }
}

void TrackedVideo::open(const RunInput& in, RunHost& host) {
    const std::string folder = in.save_folder.value_or(".");
    const ResultNumber reserved =
        reserve_result_number(folder, r_.time_RunVideo, in.field.has_value());
    r_.result_suffix = number_suffix(reserved.number);
    std::string problem = reserved.problem;
    lock_ = reserved.lock;
    if (lock_ >= 0) {
        r_.tracked_video_path =
            ResultName{folder, "Tracked_" + r_.time_RunVideo, ".avi"}.path(reserved.number);
        if (!host.keeps_tracked_video()) {
            // The empty file held the number; the other files now take it.
            discard();
            return;
        }
        problem = open_writer(in.video.fps, r_.width, r_.height);
    }
    if (!problem.empty())
        report_tracked_video_problem(host, r_, problem);
}

std::string TrackedVideo::open_writer(long long fps, int width, int height) {
    const int fourcc = VideoFileWriter::fourcc('X', 'V', 'I', 'D');
    const cv::Size size(width, height);
    // A frame without pixels (an inverted crop) stops the run at its first frame anyway.
    if (width > 0 && height > 0 &&
        writer_.open(r_.tracked_video_path, kFfmpegWriter, fourcc, double(fps), size)) {
        return {};
    }
    std::string why;
    if (width > 0 && height > 0) {
        // Told apart by a frame rate that every writer takes.
        VideoFileWriter probe;
        why = probe.open(r_.tracked_video_path, fourcc, 25.0, size)
                  ? "the video writer refused the frame rate " + std::to_string(fps) + " fps"
                  : "the video writer refused frames of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels";
    }
    discard();
    return why;
}

void TrackedVideo::write(const cv::Mat& frame) {
    if (!writer_.is_open())
        return;
    writer_.write(frame);
    ++r_.frames_written;
}

void TrackedVideo::release(RunHost& host) {
    const std::string problem = release_writer();
    if (!problem.empty())
        report_tracked_video_problem(host, r_, problem);
}

void TrackedVideo::unlock() {
    if (lock_ >= 0)
        ::close(std::exchange(lock_, -1));
}

std::string TrackedVideo::release_writer() {
    // The lock goes once the file is whole, or gone.
    struct Unlock {
        TrackedVideo& v;
        ~Unlock() { v.unlock(); }
    } unlock_at_end{*this};
    if (r_.tracked_video_path.empty() || std::exchange(released_, true))
        return {};
    try {
        writer_.finish();
    } catch (...) {
        discard();
        throw;
    }
    if (r_.frames_written == 0) {
        discard();
        return {};
    }
    bool whole = false;
    try {
        sync_file(r_.tracked_video_path);
        whole = avi_file_complete(r_.tracked_video_path, r_.frames_written);
    } catch (const Abandon&) {
    }
    if (whole)
        return {};
    discard();
    return "the file could not be written completely (is the disk full?)";
}

void TrackedVideo::discard() {
    remove_quietly(r_.tracked_video_path);
    r_.tracked_video_path.clear();
    unlock();
}

std::vector<double> real_rate_times(const RunRecord& r) {
    std::vector<double> times;
    times.reserve(r.processed_frames.size());
    for (long long n : r.processed_frames)
        times.push_back(double(n - 1) / r.real_fps);
    return times;
}

std::vector<MotionInput> centroid_path(const RunRecord& r, const std::vector<double>& times) {
    std::vector<double> x, y;
    x.reserve(r.centroids.size());
    y.reserve(r.centroids.size());
    for (std::size_t i = 0; i < r.centroids.size(); ++i) {
        cv::Point2d c = r.centroids[i];
        if (r.drift.active && i < r.processed_frames.size())
            c = r.drift.corrected(r.processed_frames[i], c);
        x.push_back(r.pixel_dist * c.x);
        y.push_back(r.pixel_dist * c.y);
    }
    return motion_input(times, x, y, r.failed);
}

MultiTrackRecord drift_corrected(const MultiTrackRecord& m, const DriftRecord& drift) {
    MultiTrackRecord corrected = m;
    for (ObjectTrack& track : corrected.tracks) {
        for (ObjectRow& row : track.rows) {
            const cv::Point2d p = drift.corrected(row.frame, {row.x_px, row.y_px});
            row.x_px = p.x;
            row.y_px = p.y;
        }
    }
    return corrected;
}

MotionTimes choose_motion_times(const VideoFacts& s, const std::vector<long long>& frames,
                                double fps, double real_fps, bool rate_from_setting) {
    MotionTimes out;
    out.source = "frame / fps";
    std::vector<double> by_rate;
    by_rate.reserve(frames.size());
    for (long long n : frames)
        by_rate.push_back(double(n - 1) / real_fps);
    if (frames.empty() || s.fps <= 0 || rate_from_setting) {
        out.times = std::move(by_rate);
        return out;
    }
    const std::vector<double> stored = frame_times_s(s.path);
    if (stored.size() < static_cast<std::size_t>(frames.back())) {
        for (long long n : frames)
            out.times.push_back(double(n - 1) / fps);
        return out;
    }
    std::vector<double> times, differences;
    times.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        times.push_back(stored[static_cast<std::size_t>(frames[i] - 1)] - stored[0]);
        differences.push_back(std::abs(times.back() - by_rate[i]));
    }
    const double largest = *std::max_element(differences.begin(), differences.end());
    // The first frame that reaches it, a microsecond of rounding aside.
    long long at = 0;
    for (std::size_t i = 0; i < differences.size() && !at; ++i) {
        if (differences[i] >= largest - 1e-6)
            at = frames[i];
    }
    const double interval = 1.0 / real_fps;
    if (!(largest > interval)) {
        out.times = std::move(by_rate);
        return out;
    }
    out.source = "stored in the video";
    out.line =
        "Frame times: the video stores times that differ from frame / fps by up "
        "to " +
        format_real(round_to(largest, 3)) + " s (frame " + std::to_string(at) +
        "); the motion analysis uses the stored times.\n";
    out.times = std::move(times);
    return out;
}

std::vector<double> motion_times(const VideoFacts& s, const RunRecord& r, bool rate_from_setting,
                                 RunHost& host, std::string& source) {
    MotionTimes chosen =
        choose_motion_times(s, r.processed_frames, r.fps, r.real_fps, rate_from_setting);
    source = chosen.source;
    if (!chosen.line.empty())
        host.log_and_scroll(chosen.line);
    return std::move(chosen.times);
}

std::string motion_report(const MotionSummary& s) {
    if (!std::isfinite(s.mean_speed_um_s))
        return {};
    const auto one_decimal = [](double v) { return format_real(round_to(v, 1)); };
    return "Mean speed along the path = " + one_decimal(s.mean_speed_um_s) +
           " μm/s; net velocity = " + one_decimal(s.net_velocity_um_s) + " μm/s over " +
           one_decimal(s.tracked_time_s) + " s.\n";
}

std::string tracks_report(const MultiTrackRecord& m) {
    const std::size_t count = m.tracks.size();
    std::string line =
        "Several objects: " + std::to_string(count) + (count == 1 ? " track" : " tracks");
    if (m.longest == 0)
        return line + "; no object was found, and the lines above describe none.\n";
    const ObjectTrack& longest = m.tracks[static_cast<std::size_t>(m.longest - 1)];
    std::size_t merges = 0;
    for (const LinkEvent& e : m.events)
        merges += e.kind == LinkEvent::Kind::merge;
    line += "; the lines above describe track " + std::to_string(m.longest) +
            ", the longest (found in " + std::to_string(longest.rows.size()) + " of " +
            std::to_string(m.frames.size()) + " tracked frames)";
    if (merges)
        line += "; robots touched " + std::to_string(merges) + (merges == 1 ? " time" : " times");
    return line + ".\n";
}

std::string ensemble_report(const EnsembleMsd& e) {
    if (!e.fit.valid)
        return {};
    int most = 0;
    for (const EnsembleMsdPoint& p : e.points)
        most = std::max(most, p.tracks);
    const auto three = [](double v) { return format_real(round_to(v, 3)); };
    std::string line =
        "Ensemble MSD over " + std::to_string(most) + (most == 1 ? " track" : " tracks") + ": ";
    line += e.fit.negative_diffusion() ? std::string(kNegativeDiffusion)
                                       : "D = " + three(e.fit.diffusion_um2_s) + " μm²/s";
    line += ", v = " + three(e.fit.speed_um_s) + " μm/s";
    if (std::isfinite(e.alpha))
        line += ", α = " + three(e.alpha);
    return line + ".\n";
}

std::string nothing_found_warning(bool bright_object) {
    return bright_object ? "No object was found in any tracked frame: for a dark object on a "
                           "bright background untick Mask/Crop > Bright object on dark "
                           "background, or change the threshold."
                         : "No object was found in any tracked frame: for a bright object on a "
                           "dark background tick Mask/Crop > Bright object on dark background, "
                           "or change the threshold.";
}

void analyse_and_write_results(const RunInput& in, RunHost& host, const RunRecord& r,
                               const OverviewSource& overview, RunResults& out) {
    const VideoFacts& s = in.video;
    const std::string& settings_toml = in.parameters.settings_toml;
    const long long skipframe = r.skipframe_list.step;
    out.analysis = analyse_velocity(r.pts, r.pixel_dist, s.frames, r.fps, skipframe);
    host.log_and_scroll(velocity_report(out.analysis, r.failed_total, s.frames));
    // The motion analysis follows the seed's report lines at once, so that its line stands
    // right after them.
    const bool rate_from_setting = frame_rates(s, in.parameters).from_setting;
    std::vector<double> times;
    if (r.multi.active) {
        // The times the tracks were linked by.
        times = r.multi.times_s;
        out.motion_times = r.multi.times_source;
        if (!r.multi.times_line.empty())
            host.log_and_scroll(r.multi.times_line);
    } else {
        times = motion_times(s, r, rate_from_setting, host, out.motion_times);
    }
    if (r.drift.active)
        host.log_and_scroll(drift_line(r));
    out.motion = analyse_motion(centroid_path(r, times));
    if (const std::string line = motion_report(out.motion.summary); !line.empty())
        host.log_and_scroll(line);
    if (r.multi.active) {
        out.multi = r.drift.active ? analyse_tracks(drift_corrected(r.multi, r.drift), r.pixel_dist)
                                   : analyse_tracks(r.multi, r.pixel_dist);
        host.log_and_scroll(tracks_report(r.multi));
        if (const std::string line = ensemble_report(out.multi.ensemble); !line.empty())
            host.log_and_scroll(line);
    }
    if (!r.failed.empty() && r.failed_total == static_cast<int>(r.failed.size())) {
        out.warnings.push_back(nothing_found_warning(in.parameters.on(Param::BrightObject)));
        host.log_and_scroll(out.warnings.back() + "\n");
    }

    const std::string folder = in.save_folder.value_or(".");
    const std::string& stamp = r.time_RunVideo;
    // Every file takes the run's number; one whose name has been taken meanwhile (the log's
    // fresh time stamp may be another run's) moves on to the next free number.
    const int number = suffix_number(r.result_suffix);
    // The PDFs' temporary files are made even without a figure writer, so that a full disk stops
    // a run at the same step whether it draws figures or not.
    FigureWriter* figures = host.figure_writer();
    host.result_step("velocity PDF");
    {
        PendingFile pdf({folder, "Velocity_" + stamp, ".pdf"}, number);
        pdf.hand_over();
        if (figures) {
            figures->write_velocity_pdf(out.analysis.vel_interval, r.pixel_dist, pdf.temp_path());
            out.pdf_path = pdf.commit();
        }
    }
    host.result_step("motion PDF");
    {
        PendingFile pdf({folder, "Motion_" + stamp, ".pdf"}, number);
        pdf.hand_over();
        if (figures) {
            figures->write_motion_pdf(out.motion, pdf.temp_path(),
                                      MultiTrackView{r.multi, out.multi, r.pixel_dist}.if_active());
            out.motion_pdf_path = pdf.commit();
        }
    }
    if (in.field)
        write_field_results(*in.field, s.path, folder, number, host, r, out);
    host.show_velocity_plot(out.analysis.vel_interval, r.pixel_dist);

    host.result_step("log");
    out.log_path = write_log_file({folder, "Log_" + timestamp(), ".txt"}, host.log_text(), number);
    if (host.has_screen()) {
        host.result_step("screenshot");
        out.screenshot_path = write_result_file({folder, "Screenshot_" + stamp, ".png"},
                                                host.screenshot_png(), number);
    }

    const WorkbookSummary summary{s.path,
                                  s.frames,
                                  r.fps,
                                  r.width,
                                  r.height,
                                  out.analysis.vel_ave,
                                  out.analysis.vel_interval_ave,
                                  r.failed_total};
    host.result_step("workbook");
    // The workbook's log cell ends with the text area's own end of text, like the log file.
    out.workbook_path =
        write_workbook({folder, "Data_" + stamp, ".xlsx"}, number, workbook_rows(r, out.analysis),
                       summary, host.log_text() + "\n", &out.motion,
                       MultiTrackView{r.multi, out.multi, r.pixel_dist, &r.drift}.if_active());

    if (r.drift.active) {
        host.result_step("drift");
        out.drift_path = write_result_file({folder, "Drift_" + stamp, ".csv"},
                                           drift_csv(r.drift, r.real_fps, r.pixel_dist), number);
    }

    host.result_step("overview");
    out.overview_path = write_result_file({folder, "Overview_" + stamp, ".png"},
                                          overview_png(overview, s.path, r, out), number);

    if (!settings_toml.empty()) {
        host.result_step("settings");
        out.settings_path =
            write_result_file({folder, "Settings_" + stamp, ".toml"}, settings_toml, number);
    }
}

}  // namespace skelvanto
