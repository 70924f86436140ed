#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "common/cpu_clock.h"
#include "tracking/multi_track.h"
#include "tracking/stage_drift.h"

namespace skelvanto {

// The tracking schedule: first, first + step, first + 2 step, ... up to last. It is computed, not
// listed, so that any End Frame (2000000000 typed in, or a header's frame count) costs no memory.
struct Schedule {
    long long first = 1;
    long long step = 1;
    long long last = 1;  // the last scheduled frame
    bool none = true;    // no frame is scheduled

    bool empty() const { return none; }
    // How many frames it holds.
    long long count() const { return none ? 0 : (last - first) / step + 1; }
    bool contains(long long n) const {
        using U = unsigned long long;
        return !none && n >= first && n <= last && (U(n) - U(first)) % U(step) == 0;
    }
    bool operator==(const Schedule&) const = default;
};

// Where a tracking run's time went: both clocks as its frames began and as they ended (none when
// the run did not come so far), the CPU time its own thread spent on the frames, and that of its
// worker threads: decoding ahead, encoding the tracked video behind, building the live pictures.
struct RunTiming {
    std::optional<ClockReading> frames_start, frames_end;
    double run_thread_cpu_s = 0;
    double decode_cpu_s = 0;
    double encode_cpu_s = 0;
    double pictures_cpu_s = 0;
};

// The data of one run, created empty when it starts.
struct RunRecord {
    std::string time_RunVideo;
    RunTiming timing;
    double pixel_dist = 0;  // µm per frame pixel
    int width = 0;
    int height = 0;
    int height_resize = 0;
    Schedule skipframe_list;  // Tracking Mode: the schedule
    long long frame_end = 0;
    std::vector<long long> Fc;  // every frame number the loop came to
    // The log line of a run whose video held no further frame before End Frame, or one that
    // could not be decoded: the run then ended there, as the stop key ends it. Empty otherwise.
    std::string video_ended;
    std::vector<long long> processed_frames;
    // The frame rates of a tracking run (see FrameRates): `fps` for `t` and the seed's
    // velocities, `real_fps` for the motion analysis and track.csv.
    double fps = 0;
    double real_fps = 0;
    std::vector<double> t;    // seconds: (frame number - 1) / fps
    std::vector<int> failed;  // 1 where no contour was found
    std::vector<cv::Point> pts;
    // The region's centroid as a real number, beside its whole-pixel centre in `pts`; NaN where
    // the frame's object was not found. The motion analysis and track.csv take these.
    std::vector<cv::Point2d> centroids;
    int failed_total = 0;
    // Processed frames whose outline touches the border of the analysed frame (the crop): the
    // object may be cut there, and its centre with it.
    long long frames_at_edge = 0;
    std::optional<int> cX, cY;
    long long frames_written = 0;  // frames handed to the tracked-video writer
    // The tracked video; empty when none is kept (the writer could not open, or the file was
    // removed because it received no frame or could not be written completely).
    std::string tracked_video_path;
    // Why the run goes on without a tracked video, when it does.
    std::string tracked_video_problem;
    // Added to the name of each result file of a tracking run, before the extension: "" or
    // "_2", "_3", ... when a file of an earlier run already has the name.
    std::string result_suffix;
    // With tracking.max_objects other than 1: every object, linked into tracks. The fields
    // above then describe the longest track (MultiTrackRecord::longest).
    MultiTrackRecord multi;
    // With drift.correct: the stage's pose in each processed frame.
    DriftRecord drift;
};

// Overlay sizes, each round(diag / 707 * factor) with diag the frame's diagonal.
struct OverlayGeometry {
    int font_size = 0;
    int scalebar_line_width = 0;
    int scalebar_line_x = 0;
    int scalebar_line_y = 0;
    int scalebar_text_x = 0;
    int scalebar_text_y = 0;
};

OverlayGeometry compute_overlay_geometry(int width, int height);

// The tracking schedule: start, start + skip, ... up to `last` inclusive. Throws BadSetting for a
// skip of 0; a negative skip gives no meaningful schedule and is refused as well.
Schedule build_schedule(long long start, long long skip, long long last);

}  // namespace skelvanto
