/*
 * Finds the objects of each processed frame's final layer, links them into tracks and copies what
 * the linker adds into rows of a record, from which the tracks are drawn. The linker's tracks, the
 * record's tracks, the whole-pixel points and the path traces share one index, and a list of open
 * tracks limits the per-frame copying. Events and the longest track are filled in only by
 * finish(). Separately, describe_track replays one track of a finished record as the single-object
 * result.
 */
#include "tracking/multi_tracker.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/track_palette.h"
#include "tracking/centroid_tracker.h"

namespace skelvanto {

namespace {

cv::Scalar bgr_of(int number) {
    const TrackColour c = track_colour(number);
    return cv::Scalar(c.b, c.g, c.r);
}

}  // namespace

cv::Point path_point(double x, double y) {
    // Far outside the frame a point is only a direction for the line that leaves it.
    const auto whole = [](double v) {
        // Halves round toward +x and +y: 2.5 gives 3 and -2.5 gives -2. The clamp comes before the
        // cast because converting a double outside int's range is undefined.
        return static_cast<int>(std::clamp(std::floor(v + 0.5), -1e6, 1e6));
    };
    return {whole(x), whole(y)};
}

MultiTracker::MultiTracker(const LinkSettings& link, long long max_objects)
    : linker_(link), max_objects_(max_objects) {
    record_.active = true;
}

void MultiTracker::add_frame(long long frame, double time_s, const cv::Mat& final_layer) {
    const std::vector<FoundObject> found = find_objects(final_layer, max_objects_);
    std::vector<Detection> detections;
    detections.reserve(found.size());
    // Same order as `found`, so a track point's detection index also finds the FoundObject, which
    // carries the axis flag that Detection lacks.
    for (const FoundObject& o : found)
        detections.push_back(o.detection);
    linker_.add_frame(frame, time_s, detections);
    record_.frames.push_back(frame);
    record_.times_s.push_back(time_s);
    sync_rows(found);
}

// Each add_frame gives a track at most one point, of that frame: the new points are those the
// record does not hold yet, and only tracks that the linker has not closed can have them.
void MultiTracker::sync_rows(const std::vector<FoundObject>& found) {
    const std::vector<Track>& tracks = linker_.tracks();
    // The record's size is the index of the first track not yet copied, which keeps both lists
    // aligned.
    for (std::size_t i = record_.tracks.size(); i < tracks.size(); ++i) {
        record_.tracks.push_back(ObjectTrack{tracks[i].number, {}});
        active_.push_back(static_cast<int>(i));
    }
    std::size_t kept = 0;
    for (int index : active_) {
        const Track& track = tracks[static_cast<std::size_t>(index)];
        ObjectTrack& rows = record_.tracks[static_cast<std::size_t>(index)];
        for (std::size_t k = rows.rows.size(); k < track.points.size(); ++k) {
            const TrackPoint& p = track.points[k];
            // The index refers to this frame's objects only, so rows must be synced after every
            // linked frame; a point left over from an earlier frame would read the wrong object.
            const FoundObject& o = found[static_cast<std::size_t>(p.detection)];
            ObjectRow row;
            row.frame = p.frame;
            row.time_s = p.time_s;
            row.x_px = p.x;
            row.y_px = p.y;
            row.area_px = o.detection.area;
            row.orientation_deg = o.detection.orientation_deg;
            row.elongation = o.detection.elongation;
            row.axis_meaningful = o.axis_meaningful;
            row.merged = p.merged;
            rows.rows.push_back(row);
        }
        // Compacts the open tracks in place. The check follows the copying, so a closed track is
        // dropped only once its points are in the record.
        if (!track.closed)
            active_[kept++] = index;
    }
    active_.resize(kept);
}

void MultiTracker::draw(cv::Mat& frame, const QFont& font) {
    paths_.resize(record_.tracks.size());
    points_.resize(record_.tracks.size());
    for (std::size_t i = 0; i < record_.tracks.size(); ++i) {
        const ObjectTrack& track = record_.tracks[i];
        // Rows never change once kept: only the new ones are added to the path's points.
        std::vector<cv::Point>& points = points_[i];
        for (std::size_t k = points.size(); k < track.rows.size(); ++k)
            points.push_back(path_point(track.rows[k].x_px, track.rows[k].y_px));
        paths_[i].draw(frame, points, bgr_of(track.number));
    }
    // Numbers after every path, so that no path covers one.
    const int offset = std::max(3, font.pixelSize() / 3);
    for (int index : active_) {
        const ObjectTrack& track = record_.tracks[static_cast<std::size_t>(index)];
        if (track.rows.empty())
            continue;
        const ObjectRow& last = track.rows.back();
        draw_text(frame, QString::number(track.number), last.x_px + offset, last.y_px + offset,
                  TextAnchor::LeftAscender, font, bgr_of(track.number));
    }
}

MultiTrackRecord MultiTracker::finish() {
    record_.events = linker_.events();
    record_.longest = longest_track(record_.tracks);
    return record_;
}

void describe_track(int number, RunRecord& r) {
    r.failed.clear();
    r.failed_total = 0;
    r.centroids.clear();
    r.pts.clear();
    r.cX.reset();
    r.cY.reset();
    const std::vector<ObjectRow>* rows = nullptr;
    // Track n sits at index n - 1. For 0 or a number out of range `rows` stays null and every
    // processed frame counts as not found.
    if (number >= 1 && static_cast<std::size_t>(number) <= r.multi.tracks.size())
        rows = &r.multi.tracks[static_cast<std::size_t>(number - 1)].rows;
    std::size_t next = 0;
    for (long long frame : r.processed_frames) {
        std::optional<cv::Point2d> centre;
        // Both lists run in increasing frame order, so one cursor suffices: with frames 0, 5, 10
        // and rows at 0 and 10, frame 5 gets no centre and the cursor waits for 10.
        if (rows && next < rows->size() && (*rows)[next].frame == frame) {
            centre = cv::Point2d((*rows)[next].x_px, (*rows)[next].y_px);
            ++next;
        }
        record_centre(centre, r);
    }
}

}  // namespace skelvanto
