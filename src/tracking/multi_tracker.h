#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tracking/multi_track.h"
#include "tracking/object_detection.h"
#include "tracking/overlays.h"
#include "tracking/track_linker.h"

namespace skelvanto {

// A run's several objects: each processed frame's objects are found in its final layer, linked
// into tracks, and kept as rows of a MultiTrackRecord; the tracks are drawn onto the frames of the
// tracked video, each in its own colour with its number.
class MultiTracker {
  public:
    // `max_objects` as find_objects takes it (0: every object).
    MultiTracker(const LinkSettings& link, long long max_objects);

    // One processed frame, in increasing frame number and time.
    void add_frame(long long frame, double time_s, const cv::Mat& final_layer);

    // Every track's path so far in its colour, and the number of each track that is still open
    // beside its last point. Paths are traced incrementally, as PathTrace does for one object.
    void draw(cv::Mat& frame, const QFont& font);

    const MultiTrackRecord& record() const { return record_; }
    // The record with its events and its longest track.
    MultiTrackRecord finish();

  private:
    void sync_rows(const std::vector<FoundObject>& found);

    TrackLinker linker_;
    long long max_objects_;
    MultiTrackRecord record_;
    std::vector<int> active_;  // indices of the tracks the linker has not closed
    std::vector<PathTrace> paths_;
    std::vector<std::vector<cv::Point>> points_;  // each track's points in whole pixels
};

// The whole-pixel point a path goes through for a centre in real pixels.
cv::Point path_point(double x, double y);

// Rewrites the single-object lists of `r` (failed, failed_total, centroids, pts, cX, cY) to
// describe track `number` of `r.multi` over r.processed_frames, as if it were the only object:
// a frame without a row of the track counts as not found.
void describe_track(int number, RunRecord& r);

}  // namespace skelvanto
