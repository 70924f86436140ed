#pragma once

#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "tracking/motion_analysis.h"
#include "tracking/run_types.h"

namespace skelvanto::cli {

// track.csv, one row per processed frame, written to the file as each frame is tracked, so that
// a run killed at any point leaves every centre it found. Each row goes to the file in one write
// of its own, and a write that fails or falls short (a full disk) is undone to the end of the last
// whole row: the file holds whole rows only. The centre is the region's centroid as
// a real number, and the time is taken with the real frame rate (RunRecord::real_fps). The motion
// cells of a row come from the frames before it, with the rows' own times; once the run's motion
// analysis is done the file is written again whole with its values, which differ only where it took
// the times the video stores. A value at inf or nan (a calibration that overflows) leaves its
// cell empty, as in msd.csv. With `drift` (the run measures the stage's drift) every row ends with
// x_corr_px,y_corr_px,x_corr_um,y_corr_um, the centre with the drift taken out, and its motion
// cells take those positions.
class TrackCsv {
  public:
    // Creates the file with its header; throws Abandon when it cannot.
    explicit TrackCsv(std::string path, bool drift = false);
    ~TrackCsv();
    TrackCsv(const TrackCsv&) = delete;
    TrackCsv& operator=(const TrackCsv&) = delete;

    // The last processed frame of `r`. A frame without a centre leaves its centre cells, and the
    // motion cells of every step it ends or begins, empty.
    void add(const RunRecord& r, const std::vector<std::vector<cv::Point>>& contours);

    // After a run of several objects, whose rows so far were those of one object found as a
    // single-object run finds it: the rows of the longest track (RunRecord's lists describe it),
    // its area the pixels of its region, for rewrite() to write.
    void take_longest_track(const RunRecord& r);

    // The region's area in pixels for each processed frame added, NaN where nothing was found.
    const std::vector<double>& areas() const { return areas_; }

    // Synced and closed; a failure throws.
    void close();

    // The whole file again, with the motion of the run's analysis (one frame per row).
    void rewrite(const MotionAnalysis& motion);

  private:
    std::string header() const;
    static std::string motion_cells(const FrameMotion& f);
    void write(const std::string& text);
    [[noreturn]] void fail(int error);

    std::string path_;
    bool drift_ = false;
    int fd_ = -1;
    long long whole_ = 0;            // the length of the file up to the end of its last whole row
    std::vector<std::string> rows_;  // each row's cells up to area_px
    std::vector<std::string> corr_;  // each row's corrected cells (with `drift_`), from ","

    std::vector<double> areas_;        // each row's area_px
    std::vector<MotionInput> recent_;  // the last three frames, for a row's motion
};

// msd.csv: lag_s,msd_um2,pairs, one row per lag of the run's motion analysis.
std::string msd_csv(const MotionAnalysis& motion);

}  // namespace skelvanto::cli
