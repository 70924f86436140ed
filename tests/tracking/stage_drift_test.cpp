#include "tracking/stage_drift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace skelvanto {
namespace {

// A field of small dark specks on the stage, seen with the stage at `pose`, and a large robot
// swimming across it on its own (`robot` in the picture's pixels), whose pixels are marked in
// `objects`.
cv::Mat stage_picture(const std::vector<cv::Point2d>& specks, const StagePose& pose,
                      cv::Point2d robot, cv::Mat& objects) {
    const cv::Size size(320, 240);
    const cv::Point2d centre = frame_centre(size);
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(205));
    constexpr int kShift = 8;  // sub-pixel positions: coordinates in 1/256 pixel
    const auto fixed = [](cv::Point2d p) {
        return cv::Point(int(std::lround(p.x * 256)), int(std::lround(p.y * 256)));
    };
    for (const cv::Point2d& s : specks) {
        cv::circle(frame, fixed(image_position(pose, s, centre)), 640, cv::Scalar::all(95),
                   cv::FILLED, cv::LINE_AA, kShift);
    }
    cv::circle(frame, fixed(robot), 26 * 256, cv::Scalar::all(30), cv::FILLED, cv::LINE_AA, kShift);
    objects = cv::Mat::zeros(size, CV_8U);
    cv::circle(objects, fixed(robot), 26 * 256, cv::Scalar(255), cv::FILLED, cv::LINE_8, kShift);
    return frame;
}

// The stage drifts (and turns) a little each frame while a robot crosses the field much faster:
// the meter follows the stage, not the robot, to a small part of a pixel, measured against a
// lasting anchor and against one renewed every few frames.
TEST(DriftMeter, FollowsTheStageAndNotTheRobot) {
    struct Case {
        const char* name;
        bool rotation;
        double turn_per_frame_deg;
        long long reanchor_frames;
    };
    const Case cases[] = {
        {"shift", false, 0, 50},
        {"shift and turn", true, 0.02, 50},
        {"renewed anchor", true, 0.02, 4},
    };
    cv::RNG rng(11);
    std::vector<cv::Point2d> specks;
    for (int i = 0; i < 90; ++i)
        specks.emplace_back(rng.uniform(10.0, 310.0), rng.uniform(10.0, 230.0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriftMeter meter({c.rotation, c.reanchor_frames});
        double worst_px = 0, worst_deg = 0;
        for (int k = 0; k < 24; ++k) {
            const StagePose truth{0.43 * k, -0.29 * k + 0.5 * std::sin(k),
                                  c.turn_per_frame_deg * k};
            cv::Mat objects;
            const cv::Mat frame =
                stage_picture(specks, truth, {50.0 + 9 * k, 120.0 + 2 * k}, objects);
            const StagePose got = meter.measure(frame, objects);
            worst_px = std::max(
                {worst_px, std::abs(got.dx_px - truth.dx_px), std::abs(got.dy_px - truth.dy_px)});
            worst_deg = std::max(worst_deg, std::abs(got.rotation_deg - truth.rotation_deg));
        }
        EXPECT_LT(worst_px, 0.06);
        EXPECT_LT(worst_deg, 0.01);
    }
}

// A position seen in a drifted, turned frame goes back to where it lay in the first frame, and
// image_position undoes that: the corrected positions and the drift file's columns share one
// convention.
TEST(DriftRecord, CorrectsThePositionsOfItsFramesOnly) {
    DriftRecord drift;
    drift.active = true;
    drift.centre = frame_centre({101, 51});
    drift.frames = {1, 3};
    drift.poses = {{}, {2.5, -1, 90}};
    // Turned a quarter about (50, 25), then shifted: (60, 25) lay at (50, 15).
    const cv::Point2d back = drift.corrected(3, {50 + 2.5, 35 - 1});
    EXPECT_NEAR(back.x, 60, 1e-9);
    EXPECT_NEAR(back.y, 25, 1e-9);
    const cv::Point2d there = image_position(drift.poses[1], back, drift.centre);
    EXPECT_NEAR(there.x, 52.5, 1e-9);
    EXPECT_NEAR(there.y, 34, 1e-9);
    EXPECT_TRUE(std::isnan(drift.corrected(2, {10, 10}).x));
    EXPECT_EQ(drift_csv(drift, 10, 0.5),
              "frame,time_s,dx_px,dy_px,rotation_deg,dx_um,dy_um\n"
              "1,0,0,0,0,0,0\n"
              "3,0.2,2.5,-1,90,1.25,-0.5\n");
}

}  // namespace
}  // namespace skelvanto
