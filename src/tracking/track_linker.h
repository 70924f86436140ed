#pragma once

#include <deque>
#include <vector>

namespace skelvanto {

// One object found in a frame, in pixels.
struct Detection {
    double x = 0.0;
    double y = 0.0;
    double area = 0.0;
    double orientation_deg = 0.0;
    double elongation = 1.0;
};

struct LinkSettings {
    // No robot moves faster: the gate of a track is max_speed_px_s times the time since its last
    // point, plus position_noise_px.
    double max_speed_px_s = 0.0;
    // A track without detection for up to this many frames stays open and may resume.
    int max_gap_frames = 0;
    // What a still robot's measured centre wanders from frame to frame (segmentation noise),
    // added to every gate so that a slow robot over a short interval is still found.
    double position_noise_px = 2.0;
};

struct TrackPoint {
    long long frame = 0;
    double time_s = 0.0;
    double x = 0.0;
    double y = 0.0;
    int detection = -1;   // index in that frame's detections
    bool merged = false;  // the detection was one blob of this and other tracks: x, y its centre
};

struct Track {
    int number = 0;  // from 1, in order of creation
    // A deque, so that a point added never moves the earlier ones: with a vector, every track that
    // started together reallocated at the same frame, and that frame took many times the others.
    std::deque<TrackPoint> points;
    bool closed = false;  // no longer linked: more than max_gap_frames frames without a point
};

struct LinkEvent {
    enum class Kind { merge, split };
    Kind kind = Kind::merge;
    long long frame = 0;
    std::vector<int> tracks;  // track numbers, increasing
};

// Links detections frame by frame into tracks with identities.
//
// Each open track predicts where it is at the new frame's time: at constant velocity from its last
// two points, or at its last point when it has one (or its previous point was in a merge). A
// detection is a candidate for a track when it lies within the gate of the track's last point
// (max_speed_px_s x time since that point + position_noise_px), so that a gap or an uneven frame
// interval widens the gate; candidates are found through a grid of the detections. Among the
// candidates, the least total of squared distances to the predictions is chosen
// (solve_assignment), where a track or a detection left alone costs one more than the dearest pair
// of the frame: pairs are made wherever they can be, and the distances decide between them.
//
// A track without a detection stays open for max_gap_frames frames (counted by frame number) and
// then closes; a detection without a track starts a new track.
//
// Merges: when robots touch, the segmentation gives one blob and only one track can have it. A
// track left without detection joins a detection already taken (or taken by no one) when the
// detection lies within its gate widened by the blob's radius (sqrt(area / pi)), the detection's
// area is at least kMergeAreaRatio times the largest recent area of the tracks that would share it,
// and at least two tracks share it. All of them get the blob's centre, flagged merged. While
// merged, a track predicts where its velocity before the merge takes it from its last point of its
// own, at most the blob's radius from the blob's centre, so that robots passing through each other
// are told apart when they part; a track without a velocity predicts the blob's centre plus the
// offset it had from it at the merge (its prediction then minus the blob's centre, at most the
// blob's radius). A merge event is recorded for a set of tracks
// on one detection that were not all together before, a split event for a set that no longer is.
//
// Everything is in a fixed order (tracks by number, detections by index, costs as integers), so
// the same input gives the same tracks and events on every run.
class TrackLinker {
  public:
    // Throws std::invalid_argument unless max_speed_px_s is finite and > 0, max_gap_frames >= 0
    // and position_noise_px finite and >= 0.
    explicit TrackLinker(const LinkSettings& settings);

    // Links one frame's detections. Frames come in increasing frame number and time, times in
    // seconds (the stored frame times; they need not be evenly spaced, and two equal times give
    // a gate of position_noise_px alone). Returns the track number of
    // each detection; a merged blob gives the lowest of its tracks (tracks() has them all).
    // Throws std::invalid_argument on a frame number not after the previous one, a time before the
    // previous one or not finite, or a detection with a coordinate or area that is not finite or
    // an area < 0.
    std::vector<int> add_frame(long long frame, double time_s,
                               const std::vector<Detection>& detections);

    // Every track so far, tracks()[n - 1] being number n.
    const std::vector<Track>& tracks() const { return tracks_; }
    const std::vector<LinkEvent>& events() const { return events_; }

  private:
    // Per track, beside its points.
    struct State {
        std::vector<double> recent_areas;  // of its last unmerged points, newest last
        double offset_x = 0.0;             // while merged: its place relative to the blob's centre
        double offset_y = 0.0;
        double blob_radius = 0.0;  // while merged: the blob's radius, which widens the gate
        // While merged, when it moved before: its last point before the merge and its velocity
        // there.
        bool moving = false;
        double anchor_x = 0.0, anchor_y = 0.0, anchor_t = 0.0;
        double vx = 0.0, vy = 0.0;
        int group_before = -1;  // its set of tracks on one detection in the previous frame
        int group_now = -1;
    };
    LinkSettings settings_;
    std::vector<Track> tracks_;
    std::vector<State> states_;
    std::vector<int> open_;  // open tracks' indices, increasing
    std::vector<LinkEvent> events_;
    std::vector<std::vector<int>> groups_;  // track numbers sharing a detection in the last frame
    bool started_ = false;
    long long last_frame_ = 0;
    double last_time_ = 0.0;
};

// A merged blob is at least this many times the largest recent area of the tracks on it.
inline constexpr double kMergeAreaRatio = 1.5;

}  // namespace skelvanto
