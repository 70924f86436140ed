#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// The drift of the microscope's stage (and of the sample on it) under the camera, measured frame
// by frame on what stands still in the picture, and the positions it moves. OpenCV only.
namespace skelvanto {

// Where the stage stands in one frame, against the first processed frame: the picture of the
// sample is turned by `rotation_deg` about the frame's centre (from +x towards +y, clockwise as
// the picture shows it) and then shifted by (dx_px, dy_px).
struct StagePose {
    double dx_px = 0;
    double dy_px = 0;
    double rotation_deg = 0;
};

// The centre the rotation turns about: the middle of a frame `size` (pixel centres at whole
// numbers, as the tracker's positions have them).
cv::Point2d frame_centre(cv::Size size);

// Where a point seen at `image` in a frame with the stage at `pose` lay in the first processed
// frame: the position with the stage's motion taken out.
cv::Point2d stage_position(const StagePose& pose, cv::Point2d image, cv::Point2d centre);

// The other way: where a point that lay at `stage` in the first processed frame is seen.
cv::Point2d image_position(const StagePose& pose, cv::Point2d stage, cv::Point2d centre);

// The drift a run measured: the stage's pose in each processed frame, in their order.
struct DriftRecord {
    bool active = false;  // drift.correct was on
    cv::Point2d centre;   // the frame's centre, which a rotation turns about
    std::vector<long long> frames;
    std::vector<StagePose> poses;

    // The pose in processed frame `frame`; null for a frame without one.
    const StagePose* pose_at(long long frame) const;
    // `image`, seen in processed frame `frame`, where it lay in the first processed frame; NaN
    // for a frame without a pose (and for a NaN position).
    cv::Point2d corrected(long long frame, cv::Point2d image) const;
};

// The drift file: frame,time_s,dx_px,dy_px,rotation_deg,dx_um,dy_um, one row per processed frame,
// the time (frame - 1) / `fps`. A value at inf or nan leaves its cell empty.
std::string drift_csv(const DriftRecord& drift, double fps, double pixel_dist_um);

struct DriftSettings {
    bool rotation = false;  // measure a rotation too (ECC, Euclidean), not the shift alone
    // The frame the motion is measured against (the anchor) is renewed every this many measured
    // frames; 1 chains frame to frame, which lets the errors add up as a random walk does.
    long long reanchor_frames = 50;
};

// Measures the stage's pose in each frame given, in order. The motion from the anchor frame to
// the current one is found by phase correlation (Hanning window, sub-pixel), and with
// `rotation` refined by ECC with a Euclidean model; the pose is the anchor's followed by that
// motion. The objects (the tracked robots, which move on their own) do not count: their pixels,
// widened by a margin, take the level of the rest of the frame first.
class DriftMeter {
  public:
    explicit DriftMeter(DriftSettings settings);

    // `frame`: 8-bit, grey or BGR, of one size throughout; `objects`: 8-bit of the same size,
    // non-zero on the objects, or empty for none. The first frame gives the pose 0, 0, 0.
    StagePose measure(const cv::Mat& frame, const cv::Mat& objects);

  private:
    cv::Mat prepared(const cv::Mat& frame, const cv::Mat& objects, cv::Mat& valid) const;
    cv::Matx33d motion_from_anchor(const cv::Mat& current, const cv::Mat& valid) const;

    DriftSettings settings_;
    cv::Mat window_;
    cv::Mat anchor_;        // the anchor frame as measured: 32-bit float, objects covered
    cv::Mat anchor_valid_;  // 255 where the anchor shows no object
    cv::Matx33d anchor_pose_ = cv::Matx33d::eye();  // first frame → anchor, as a matrix
    long long since_anchor_ = 0;
    cv::Point2d centre_;
};

}  // namespace skelvanto
