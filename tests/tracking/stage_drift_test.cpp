#include "tracking/stage_drift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "synthetic_video.h"

namespace skelvanto {
namespace {

// The pixels of the objects in a frame: dark regions larger than the specks of dirt, as the
// segmentation's area filter leaves them.
cv::Mat objects_of(const cv::Mat& frame) {
    cv::Mat grey, dark, labels, stats, centroids;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, dark, 125, 255, cv::THRESH_BINARY_INV);
    const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids);
    cv::Mat objects = cv::Mat::zeros(frame.size(), CV_8U);
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) > 100)
            objects.setTo(255, labels == i);
    }
    return objects;
}

// The stage drifts, wanders (and turns) while robots swim across it much faster: the meter
// follows the stage, not the robots, to a small part of a pixel and of a degree.
TEST(DriftMeter, FollowsTheStageAndNotTheRobots) {
    struct Case {
        const char* name;
        double turn_deg;  // over the video
        DriftSettings settings;
    };
    const Case cases[] = {
        {"shift", 0, {false, 50}},
        {"shift and turn, anchor renewed", 1, {true, 4}},
        {"shift and turn, one anchor throughout", 1, {true, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        synthetic::SceneOptions o;
        o.robots = 3;
        o.frames = 24;
        o.radius = 10;
        o.speed = 120;
        o.diffusion = 0;
        o.debris = 60;
        o.noise = 1;
        o.stage_drift_x = 9;
        o.stage_drift_y = -6;
        o.stage_walk = 0.1;
        o.stage_rotation_deg = c.turn_deg;
        const synthetic::Scene scene = synthetic::simulate(o);
        DriftMeter meter(c.settings);
        double worst_px = 0, worst_deg = 0;
        for (int k = 0; k < o.frames; ++k) {
            const cv::Mat frame = synthetic::render_frame(o, scene, k);
            const StagePose got = meter.measure(frame, objects_of(frame));
            const synthetic::StagePose& truth = scene.stage[std::size_t(k)];
            worst_px = std::max(
                {worst_px, std::abs(got.dx_px - truth.dx), std::abs(got.dy_px - truth.dy)});
            worst_deg = std::max(worst_deg, std::abs(got.rotation_deg - truth.rotation_deg));
        }
        EXPECT_LT(worst_px, 0.1);
        EXPECT_LT(worst_deg, 0.1);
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
              "1,0.0,0.0,0.0,0.0,0.0,0.0\n"
              "3,0.2,2.5,-1.0,90.0,1.25,-0.5\n");
}

}  // namespace
}  // namespace skelvanto
