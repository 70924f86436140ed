#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tracking/motion_analysis.h"
#include "tracking/track_linker.h"

// Several objects in one video, each with its identity: what a run with tracking.max_objects
// other than 1 records frame by frame, and what its analysis finds per track and over all of
// them. Plain C++: no Qt, no OpenCV.
namespace skelvanto {

// One tracked object in one processed frame, in the (cropped) frame's pixels: x to the right,
// y down, the top-left pixel's centre at (0, 0).
struct ObjectRow {
    long long frame = 0;
    double time_s = 0;  // the frame's time as the motion analysis takes it
    double x_px = 0;    // centroid of the object's region
    double y_px = 0;
    double area_px = 0;  // pixels of the region
    // The body axis from the region's second moments: orientation in [0, 180) from +x toward
    // +y, elongation major over minor axis (1 for a disc), and whether the region is elongated
    // enough for the orientation to mean anything (see body_axis.h).
    double orientation_deg = 0;
    double elongation = 1;
    bool axis_meaningful = false;
    // The region was one blob of this and other tracks (robots touching): the position is the
    // blob's centre, and area and axis are the blob's.
    bool merged = false;
};

// One identity: its rows in increasing frame order. A frame without a row is a gap.
struct ObjectTrack {
    int number = 0;  // from 1, in order of first appearance
    std::vector<ObjectRow> rows;
};

// The several-object part of a tracking run.
struct MultiTrackRecord {
    bool active = false;  // tracking.max_objects is not 1
    // Every processed frame and its time, as in ObjectRow::time_s.
    std::vector<long long> frames;
    std::vector<double> times_s;
    // Where the times come from, as RunResults::motion_times says it, and the log line that says
    // so when they are the times stored in the video ("" otherwise).
    std::string times_source = "frame / fps";
    std::string times_line;
    std::vector<ObjectTrack> tracks;  // tracks[n - 1] is number n
    std::vector<LinkEvent> events;    // merges and splits
    // The track the single-object results describe: the one with most rows, ties to the lowest
    // number; 0 when there is no track.
    int longest = 0;
};

// The track the single-object results describe (see MultiTrackRecord::longest).
int longest_track(const std::vector<ObjectTrack>& tracks);

// What one track's motion gives.
struct TrackAnalysis {
    int number = 0;
    long long first_frame = 0;
    long long last_frame = 0;
    std::size_t points = 0;  // rows
    // Over the processed frames from the track's first to its last, a frame without a row being
    // a gap: every value the single-object analysis gives.
    MotionAnalysis motion;
    // Per row (in the order of ObjectTrack::rows): the angle between the body axis and the
    // heading of the step that ends there, in [0, 90]; none where the robot did not move, the
    // step has no heading, or the axis is not meaningful.
    std::vector<std::optional<double>> axis_heading_deg;
    double mean_axis_heading_deg = std::numeric_limits<double>::quiet_NaN();
    double mean_elongation = std::numeric_limits<double>::quiet_NaN();
    // From the body axis, unwrapped from frame to frame: <Δθ²>(τ) = 2 D_r τ + offset fitted on
    // the first lags. NaN where the track is not elongated (too few rows with a meaningful axis).
    double rotational_diffusion_rad2_s = std::numeric_limits<double>::quiet_NaN();
    int rotational_lags = 0;
};

// The MSD over all tracks at one lag of k processed-frame intervals: the sum of squared
// displacements over every pair of every track, divided by the number of pairs (each track
// weighted by its pairs).
struct EnsembleMsdPoint {
    int lag_frames = 0;
    double lag_s = 0;  // mean of the pairs' time differences
    std::optional<double> msd_um2;
    std::size_t pairs = 0;
    int tracks = 0;  // tracks with at least one pair at this lag
};

struct EnsembleMsd {
    std::vector<EnsembleMsdPoint> points;
    MsdFit fit;  // the same fit as one track's, on the ensemble curve
    double alpha = std::numeric_limits<double>::quiet_NaN();
    int alpha_lags = 0;
};

struct MultiTrackAnalysis {
    std::vector<TrackAnalysis> tracks;  // in track order
    EnsembleMsd ensemble;
};

// Every track's analysis and the ensemble, positions in µm through `pixel_dist_um`.
MultiTrackAnalysis analyse_tracks(const MultiTrackRecord& record, double pixel_dist_um);

}  // namespace skelvanto
