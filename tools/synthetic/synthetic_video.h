#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Videos of several robots with known positions, for measuring tracking against the truth.
//
// Robots are dark filled ellipses (discs when the aspect ratio is 1) on a light background, moving
// by active Brownian motion: a self-propulsion speed along the heading, translational diffusion
// and rotational diffusion of the heading; an ellipse's long axis lies along its heading. They
// bounce off the frame's edges so that they stay whole in the picture. Every random number comes
// from std::mt19937_64 through the transforms written out in synthetic_video.cpp, so a seed gives
// the same video and truth on every machine.
namespace skelvanto::synthetic {

// Two robots (0 and 1) steered through each other's path at the middle of the video: touching
// makes them reach the crossing point together, so that their shapes overlap; apart makes them
// pass it one after the other, their centres never closer than two long semi-axes plus a gap.
enum class Crossing { none, touching, apart };

// Frame times: constant (frame / fps), jittered (each interval scaled by a uniform factor in
// 1 ± jitter) or with a gap (a pause of `gap_s` seconds before the middle frame).
enum class Timing { constant, jittered, gap };

struct SceneOptions {
    int robots = 3;
    int frames = 100;
    int width = 320;
    int height = 240;
    double fps = 25;
    std::uint64_t seed = 1;

    double radius = 6;                  // half the short axis, pixels
    double aspect = 1;                  // long axis over short axis, >= 1 (1: discs)
    double speed = 20;                  // self-propulsion, pixels per second
    double diffusion = 1;               // translational diffusion D_t, pixels² per second
    double rotational_diffusion = 0.5;  // D_r, radians² per second

    // Robots that move freely keep their centres at least this far apart (pixels): a step that
    // would bring one closer to another is not taken, and the robot turns around instead, as a
    // robot bumping into another would. 0 lets them overlap. The steered crossing robots are
    // exempt; the others keep away from them too.
    double min_distance = 0;

    int vanish = 0;         // how many times a robot drops out of the picture
    int vanish_frames = 3;  // for how many frames each time
    int debris = 0;         // still dark blobs that are not robots
    double debris_radius = 2;

    double noise = 0;      // standard deviation of the camera noise, grey levels
    double gradient = 0;   // depth of the uneven illumination (ramp and vignette), grey levels
    int background = 220;  // grey level of the light background at its brightest
    int robot_grey = 40;   // grey level of a robot on that background (it absorbs: a dimmer
                           // background gives a dimmer robot)
    // The ramp of the uneven illumination turns during the video: dark on the right at the first
    // frame, even at the middle one, dark on the left at the last; light that changes while the
    // robots move.
    bool gradient_turns = false;

    Crossing cross = Crossing::none;
    Timing timing = Timing::constant;
    double jitter = 0.3;  // for Timing::jittered, a fraction of the frame interval
    double gap_s = 0.5;   // for Timing::gap

    // The stage (and the sample on it) moving under the camera: the whole scene, robots and
    // debris alike, turned about the frame's centre by `stage_rotation_deg` spread evenly over
    // the run, then shifted by a linear drift of `stage_drift_x`, `stage_drift_y` pixels per
    // second plus a random walk of `stage_walk` pixels (standard deviation per axis) per frame.
    // The truth stays in the stage's frame: where the sample was in the first frame (see
    // stage_to_image).
    double stage_drift_x = 0;
    double stage_drift_y = 0;
    double stage_walk = 0;
    double stage_rotation_deg = 0;

    int supersample = 16;         // sub-samples per pixel side for the anti-aliased edges
    std::string fourcc = "FFV1";  // lossless by default
};

// One robot in one frame. Positions in pixels with the top-left pixel's centre at (0, 0), x to
// the right and y down; orientation is the heading in degrees from +x towards +y, in (-180, 180]
// (for an ellipse its long axis lies along it). An absent robot (visible false) is not drawn;
// its row still gives where it is.
struct TruthRow {
    int frame = 0;
    double time_s = 0;
    int particle = 0;
    double x = 0;
    double y = 0;
    double orientation_deg = 0;
    double aspect = 1;
    bool visible = true;
};

// Where the stage stands in one frame: the scene is turned by `rotation_deg` (from +x towards
// +y) about the frame's centre, then shifted by (dx, dy) pixels. The first frame's is 0, 0, 0.
struct StagePose {
    double dx = 0;
    double dy = 0;
    double rotation_deg = 0;
};

struct Scene {
    std::vector<TruthRow> truth;      // frame by frame, robots in order within a frame
    std::vector<cv::Point2d> debris;  // centres of the still blobs
    std::vector<double> frame_times;  // seconds, one per frame
    std::vector<StagePose> stage;     // one per frame
};

// Where a point of the stage's frame (the truth's) appears in the picture of a frame with the
// stage at `pose`, in a picture `width` x `height`.
cv::Point2d stage_to_image(const StagePose& pose, cv::Point2d p, int width, int height);

// The robots' motion and the debris, without drawing. Throws std::invalid_argument on options
// that make no scene (no frames, a robot bigger than the frame, ...).
Scene simulate(const SceneOptions& options);

// Frame `frame` of the scene (whose truth is in frame order), 8-bit BGR with equal channels.
cv::Mat render_frame(const SceneOptions& options, const Scene& scene, int frame);

// The truth as CSV: frame,time_s,particle,x,y,orientation_deg,aspect,visible, its frames numbered
// from 1 (the first frame of the video is frame 1, as the tracker numbers them).
std::string truth_csv(const std::vector<TruthRow>& rows);

struct SyntheticVideo {
    std::filesystem::path video;
    std::filesystem::path truth;  // empty when no truth file was asked for
    Scene scene;
};

// Simulates, draws and writes the video (OpenCV's FFmpeg writer, options.fourcc, at options.fps
// whatever the timing: the frame times are in the truth) and, when `truth_path` is not empty,
// the truth CSV. Throws std::runtime_error when a file cannot be written.
SyntheticVideo write_synthetic_video(const SceneOptions& options,
                                     const std::filesystem::path& video_path,
                                     const std::filesystem::path& truth_path = {});

}  // namespace skelvanto::synthetic
