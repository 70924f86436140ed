#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tracking/field_analysis.h"
#include "tracking/overview.h"
#include "tracking/run_host.h"
#include "tracking/run_input.h"
#include "tracking/run_types.h"
#include "tracking/velocity_analysis.h"
#include "video/frame_threads.h"

// The files a tracking run leaves in its save folder: the tracked video while the frames come,
// then the velocity and motion PDFs, the log text, the screenshot, the workbook and the overview
// picture. No file ever replaces another, and each appears whole or not at all.
namespace skelvanto {

// The files a tracking run leaves in the save folder, and what it found.
struct RunResults {
    VelocityAnalysis analysis;
    MotionAnalysis motion;
    // Every track's analysis and the ensemble MSD, when the run tracked several objects.
    MultiTrackAnalysis multi;
    // Where the motion analysis took its times from: "frame / fps" (the times of the rows), or
    // "stored in the video" when those differ from frame / fps by more than a frame interval.
    std::string motion_times = "frame / fps";
    // What the user should know of the run's results beyond the log, one sentence each (run.json
    // lists them).
    std::vector<std::string> warnings;
    // The run related to its field log, when it had one.
    std::optional<FieldAnalysis> field;
    std::string field_epochs_path, speed_frequency_path, speed_frequency_pdf_path;
    std::string pdf_path, motion_pdf_path, log_path, screenshot_path, workbook_path, overview_path,
        settings_path;
    // The drift file, Drift_<stamp>.csv (drift_csv), of a run with drift.correct on.
    std::string drift_path;
};

// The tracked video, encoded behind the run on a worker thread into the file reserved for it at
// `r.tracked_video_path`. A file that is not a whole video of at least one frame is never left
// behind: it is removed and the path emptied, also on the way out of an abandoned run. Only a
// process killed before release() leaves a file that is not whole (see clear_leftovers).
class TrackedVideo {
  public:
    explicit TrackedVideo(RunRecord& r) : r_(r) {}
    ~TrackedVideo();
    TrackedVideo(const TrackedVideo&) = delete;
    TrackedVideo& operator=(const TrackedVideo&) = delete;

    // Picks the run's result number (RunRecord::result_suffix), reserves the tracked video's
    // name and opens the writer on it. When there is no tracked video, says so in one log line
    // (RunRecord::tracked_video_problem) and drops the frames given later.
    void open(const RunInput& in, RunHost& host);
    // The frame's pixels must stay as they are from here on.
    void write(const cv::Mat& frame);
    // Writes every frame given so far and closes the file. A file that received no frame is
    // removed; so is one that is not whole (the writer does not report a full disk), which is
    // then reported in the log. A failure of the writer itself is thrown, after the file is
    // removed.
    void release(RunHost& host);
    // The CPU time spent encoding the frames so far.
    double encode_cpu_seconds() { return writer_.cpu_seconds(); }

  private:
    std::string open_writer(long long fps, int width, int height);
    std::string release_writer();
    void discard();
    void unlock();

    RunRecord& r_;
    WriteBehind writer_;
    bool released_ = false;
    // A lock on the file (create_locked) from its creation until it is whole or removed: a later
    // run into the folder leaves the file of a live run alone.
    int lock_ = -1;
};

// (frame number - 1) / the real frame rate (RunRecord::real_fps), one per processed frame.
std::vector<double> real_rate_times(const RunRecord& r);

// The path for the motion analysis: the centroids in µm at `times`, a gap where the object was
// not found; with the stage's drift taken out when the run measured it.
std::vector<MotionInput> centroid_path(const RunRecord& r, const std::vector<double>& times);

// The times of the processed frames for the motion analysis: real_rate_times (frame / fps with
// the real rate), unless the presentation times the video file stores (counted from the first
// frame's) differ from them by more than one frame interval somewhere, as with a variable frame
// rate or dropped frames; then the stored times, and one log line names the largest difference.
// A rate set with calibration.fps (`rate_from_setting`) replaces the stored times too. `source`
// receives which.
std::vector<double> motion_times(const VideoFacts& s, const RunRecord& r, bool rate_from_setting,
                                 RunHost& host, std::string& source);

// What motion_times chooses for the processed frames `frames` of a run with the frame rates
// `fps` (RunRecord::fps) and `real_fps`, without a host: the times, their source and the log
// line that names the largest difference ("" when there is none to say).
struct MotionTimes {
    std::vector<double> times;
    std::string source;
    std::string line;
};
MotionTimes choose_motion_times(const VideoFacts& s, const std::vector<long long>& frames,
                                double fps, double real_fps, bool rate_from_setting);

// The tracks with the stage's drift taken out of every row's position, for their analysis.
MultiTrackRecord drift_corrected(const MultiTrackRecord& m, const DriftRecord& drift);

// The line after the velocity report: the mean speed along the path and the net velocity over
// the time from the first tracked frame to the last, each rounded to one decimal (correctly, on
// the exact binary value); a run that found its object in fewer than two frames has none.
std::string motion_report(const MotionSummary& s);

// The line of a run that tracked several objects: how many tracks, which one the single-object
// results describe (the longest) and how often robots touched.
std::string tracks_report(const MultiTrackRecord& m);

// The line of the ensemble MSD's fit: the most tracks at a lag, D, v and α; "" without a fit.
std::string ensemble_report(const EnsembleMsd& e);

// The warning of a run that found its object in no processed frame, with what to try.
// `bright_object` is the Bright object switch the run used.
std::string nothing_found_warning(bool bright_object);

// After the frames of a tracking run and its "analysis" step: the report lines, the velocity PDF
// and the motion analysis and its PDF (when the host has a figure writer), the velocity plot, then
// the log text, the screenshot, the workbook, the drift file (with drift.correct), the overview
// picture of `overview` and, when the
// parameters hold a settings file, the settings file that reproduces the run, in that order. Each
// failure abandons the run where it happens, and the files already written stay; `out` names each
// file once it is complete.
void analyse_and_write_results(const RunInput& in, RunHost& host, const RunRecord& r,
                               const OverviewSource& overview, RunResults& out);

}  // namespace skelvanto
