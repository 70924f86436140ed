#include "tracking/velocity_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "common/abandon.h"

namespace skelvanto {
namespace {

// Processed frame i sits i^2 pixels right of the first one, so R_i = pixel_dist * i^2 and every
// difference of R names the two samples it came from.
std::vector<cv::Point> parabola_path(int count) {
    std::vector<cv::Point> pts;
    for (int i = 0; i < count; ++i)
        pts.emplace_back(i * i + 7, 3);
    return pts;
}

TEST(AnalyseVelocity, SamplesEveryKthProcessedFrame) {
    const double pixel_dist = 0.5;
    const struct {
        long long fps, skip;
        int points;
        std::vector<int> samples;  // indices of the processed frames used
    } cases[] = {
        {10, 2, 16, {0, 5, 10, 15}},  // k = 5: video frames 1, 11, 21, 31
        {10, 2, 15, {0, 5, 10}},      // the last sample must exist
        {30, 4, 22, {0, 7, 14, 21}},  // k = int(7.5) = 7, not 8
        {30, 1, 61, {0, 30, 60}},     // k = 30
        {10, 3, 10, {0, 3, 6, 9}},    // k = int(3.33) = 3
        {7, 7, 4, {0, 1, 2, 3}},      // k = 1: every processed frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fps " << c.fps << " skip " << c.skip);
        const VelocityAnalysis a =
            analyse_velocity(parabola_path(c.points), pixel_dist, 300, c.fps, c.skip);
        std::vector<double> want;
        double sum = 0.0;
        for (std::size_t j = 0; j + 1 < c.samples.size(); ++j) {
            const int p = c.samples[j], q = c.samples[j + 1];
            want.push_back(pixel_dist * (q * q - p * p));  // per 1 s, whatever k * skip spans
            sum += want.back();
        }
        EXPECT_EQ(a.vel_interval, want);
        EXPECT_DOUBLE_EQ(a.vel_interval_ave, sum / static_cast<double>(want.size()));
    }
}

TEST(AnalyseVelocity, AtMostOneSampleGivesNoStepAndNanMean) {
    for (int points : {1, 2, 30}) {  // k = 30
        const VelocityAnalysis a = analyse_velocity(parabola_path(points), 1.0, 300, 30, 1);
        EXPECT_TRUE(a.vel_interval.empty()) << points;
        EXPECT_TRUE(std::isnan(a.vel_interval_ave)) << points;
    }
    const VelocityAnalysis a = analyse_velocity(parabola_path(30), 1.0, 300, 30, 1);
    EXPECT_NE(velocity_report(a, 0, 300).find("(1s interval) = nan μm/s\n"), std::string::npos);
}

TEST(AnalyseVelocity, ConvertsThePathToMicrometresFromTheFirstPoint) {
    const double pixel_dist = 0.48;
    const std::vector<cv::Point> pts = {{10, 20}, {13, 24}, {4, 12}, {10, 20}};
    const VelocityAnalysis a = analyse_velocity(pts, pixel_dist, 300, 30, 30);
    EXPECT_EQ(a.x_list_pixel, (std::vector<int>{10, 13, 4, 10}));
    EXPECT_EQ(a.y_list_pixel, (std::vector<int>{20, 24, 12, 20}));
    ASSERT_EQ(a.x_list.size(), 4u);
    ASSERT_EQ(a.r_list.size(), 4u);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_DOUBLE_EQ(a.x_list[i], pts[i].x * pixel_dist);
        EXPECT_DOUBLE_EQ(a.y_list[i], pts[i].y * pixel_dist);
    }
    // 3-4-5 and 6-8-10 triangles away from the first point, then back on it.
    EXPECT_EQ(a.r_list[0], 0.0);
    EXPECT_NEAR(a.r_list[1], 5 * pixel_dist, 1e-12);
    EXPECT_NEAR(a.r_list[2], 10 * pixel_dist, 1e-12);
    EXPECT_EQ(a.r_list[3], 0.0);
}

TEST(AnalyseVelocity, CirclingTheFirstPositionHasNoVelocityOnceOnTheCircle) {
    // R is the distance from the start, not the path length: after the jump out to radius 5 the
    // object keeps moving, yet R never changes.
    const double pixel_dist = 0.8;
    const cv::Point start(50, 50);
    const cv::Point around[] = {{3, 4},   {4, 3},   {5, 0},  {4, -3}, {3, -4}, {0, -5},
                                {-3, -4}, {-4, -3}, {-5, 0}, {-4, 3}, {-3, 4}, {0, 5}};
    std::vector<cv::Point> pts = {start};
    for (const cv::Point& d : around)
        pts.push_back(start + d);
    const VelocityAnalysis a = analyse_velocity(pts, pixel_dist, 300, 10, 10);  // k = 1
    ASSERT_EQ(a.vel_interval.size(), pts.size() - 1);
    EXPECT_NEAR(a.vel_interval[0], 5 * pixel_dist, 1e-12);
    for (std::size_t i = 1; i < a.vel_interval.size(); ++i) {
        EXPECT_NEAR(a.vel_interval[i], 0.0, 1e-12) << i;
    }
}

TEST(AnalyseVelocity, StartEndAverageDividesByTheWholeVideoInWholeSeconds) {
    // The last point is 90 μm from the first; the point before it is further out, so only the
    // last one may count. The number of points (5) has nothing to do with the divisor.
    const std::vector<cv::Point> pts = {{0, 0}, {500, 0}, {20, 20}, {900, 1}, {54, 72}};
    const struct {
        long long frames, fps, seconds;
    } cases[] = {{299, 30, 9}, {300, 30, 10}, {30, 30, 1}, {59, 30, 1}, {1000, 24, 41}};
    for (const auto& c : cases) {
        const VelocityAnalysis a = analyse_velocity(pts, 1.0, c.frames, c.fps, 1);
        EXPECT_DOUBLE_EQ(a.vel_ave, 90.0 / static_cast<double>(c.seconds))
            << c.frames << " frames at " << c.fps;
    }
}

TEST(AnalyseVelocity, VideoShorterThanOneSecondGivesInfOrNan) {
    const struct {
        std::vector<cv::Point> pts;
        const char* text;
    } cases[] = {
        {{{0, 0}, {3, 4}}, "inf"},
        {{{0, 0}, {3, 4}, {0, 0}}, "nan"},  // back where it began: 0 / 0
        {{{5, 5}}, "nan"},
    };
    for (const auto& c : cases) {
        const VelocityAnalysis a = analyse_velocity(c.pts, 1.0, 20, 30, 1);
        EXPECT_EQ(std::isinf(a.vel_ave), std::string(c.text) == "inf") << c.text;
        EXPECT_EQ(std::isnan(a.vel_ave), std::string(c.text) == "nan") << c.text;
        const std::string line =
            "Average Velocity (start-end frame) = " + std::string(c.text) + " μm/s\n";
        EXPECT_EQ(velocity_report(a, 0, 20).rfind(line, 0), 0u) << velocity_report(a, 0, 20);
    }
}

TEST(AnalyseVelocity, RefusesWithoutPointsOrWithASamplingStepBelowOneFrame) {
    const struct {
        const char* what;
        std::vector<cv::Point> pts;
        long long fps, skip;
    } cases[] = {
        {"no points", {}, 30, 1},
        {"skip 2 at 1 fps gives k = 0", {{0, 0}, {1, 1}}, 1, 2},
        {"skip above fps", {{0, 0}, {1, 1}}, 30, 31},
        {"skip 0", {{0, 0}, {1, 1}}, 30, 0},
        {"fps 0", {{0, 0}, {1, 1}}, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(analyse_velocity(c.pts, 1.0, 300, c.fps, c.skip), Abandon) << c.what;
    }
}

TEST(RoundByScaling, RoundsTheScaledProductTiesToEven) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value, rounded;
    } cases[] = {
        {2.675, 2.68},    // the stored double is below 2.675, but x100 lands on 267.5
        {-2.675, -2.68},  //
        {0.125, 0.12},    // 12.5 goes to the even 12
        {0.375, 0.38},    // 37.5 goes to the even 38
        {1.234, 1.23},   {1.0, 1.0}, {inf, inf}, {-inf, -inf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_by_scaling(c.value), c.rounded) << c.value;
    EXPECT_TRUE(std::isnan(round_by_scaling(std::numeric_limits<double>::quiet_NaN())));
}

TEST(VelocityReport, ThreeLinesWithRoundedVelocitiesAndTheVideoFrameCount) {
    // One step of one pixel at 2.675 μm per pixel, over a one-second video.
    const VelocityAnalysis a = analyse_velocity({{0, 0}, {1, 0}}, 2.675, 30, 30, 30);
    EXPECT_EQ(velocity_report(a, 0, 30),
              "Average Velocity (start-end frame) = 2.68 μm/s\n"
              "Average Velocity (1s interval) = 2.68 μm/s\n"
              "0/30 frames were not tracked\n");

    // Ten processed frames of a 300-frame video, 3 of them failed: the count is over the video.
    std::vector<cv::Point> pts;
    for (int i = 0; i < 10; ++i)
        pts.emplace_back(10 * i, 0);
    const VelocityAnalysis b = analyse_velocity(pts, 1.0, 300, 30, 10);  // k = 3
    EXPECT_EQ(velocity_report(b, 3, 300),
              "Average Velocity (start-end frame) = 9.0 μm/s\n"
              "Average Velocity (1s interval) = 30.0 μm/s\n"
              "3/300 frames were not tracked\n");
}

TEST(VelocityReport, MuIsTheGreekSmallLetter) {
    VelocityAnalysis a;
    a.vel_ave = 1.5;
    const std::string report = velocity_report(a, 0, 1);
    EXPECT_NE(report.find("1.5 \xCE\xBCm/s\n"), std::string::npos) << report;  // U+03BC
    EXPECT_EQ(report.find("\xC2\xB5"), std::string::npos);                     // not U+00B5
}

}  // namespace
}  // namespace skelvanto
