// The motion a tracking run measures on videos drawn with a known motion: sub-pixel centres, the
// real frame rate and the line of the mean speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "tracking/result_files.h"
#include "tracking/run_driver.h"
#include "video/open_video.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = std::numbers::pi;
// The default calibration: 4.8 µm pixels through a 10x objective.
constexpr double kUmPerPx = 0.48;

// Lossless video of a dark anti-aliased disc of radius 12 on white whose centre is at `centre(i)`
// in frame i, to 1/256 pixel, so that its region's centroid follows the true centre closely.
fs::path disc_video(const fs::path& path, int frames, int width, int height, double fps,
                    const std::function<cv::Point2d(int)>& centre) {
    constexpr int kShift = 8;
    return test::write_test_video(
        path, {.width = width, .height = height, .frames = frames, .fps = fps, .fourcc = "FFV1"},
        [&](cv::Mat& frame, int i) {
            const cv::Point2d c = centre(i);
            cv::circle(frame,
                       cv::Point(int(std::lround(c.x * (1 << kShift))),
                                 int(std::lround(c.y * (1 << kShift)))),
                       12 << kShift, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_AA, kShift);
        });
}

class MeasuredMotionTest : public ::testing::Test {
  public:
    test::TempDir dir;
    test::RecordingHost host;
    RunResults results;

    RunRecord track(const fs::path& video) {
        const OpenedVideo opened = open_video(video.string());
        EXPECT_FALSE(opened.refused()) << opened.refusal;
        RunInput input;
        input.video = opened.facts();
        input.save_folder = (dir / "Results").string();
        input.mode = RunMode::Tracking;
        host.texts[Param::EndFrame] = std::to_string(input.video.frames);
        return test::run_video(input, host, &results);
    }
    // A fresh start for the next run of a test.
    void reset() {
        host.log.clear();
        host.texts = ParameterTexts{};
        results = RunResults{};
    }
};

// 2 px a frame along a line at 20° below the x axis, at 10 frames a second: 9.6 µm/s. Whole-pixel
// centres measured steps of 1.41 to 2.83 px here and headings up to 25° off; the centroids give
// each step's speed within 1 % and its heading within 1°.
TEST_F(MeasuredMotionTest, StraightLineGivesItsSpeedAndHeading) {
    const double step_px = 2, angle = 20 * kPi / 180, fps = 10;
    const int frames = 60;
    const fs::path video = disc_video(dir / "line.avi", frames, 200, 100, fps, [&](int i) {
        return cv::Point2d(25.3 + i * step_px * std::cos(angle),
                           20.6 + i * step_px * std::sin(angle));
    });
    const RunRecord r = track(video);
    ASSERT_EQ(r.failed_total, 0);
    const double speed = step_px * kUmPerPx * fps;

    // A thresholded region's centroid still moves by up to a tenth of a pixel around the true
    // centre from frame to frame: each step's speed and heading carry that, their means over
    // the line do not.
    const MotionAnalysis& m = results.motion;
    ASSERT_EQ(m.frames.size(), std::size_t(frames));
    double speeds = 0, headings = 0, worst_heading = 0;
    for (std::size_t i = 1; i < m.frames.size(); ++i) {
        ASSERT_TRUE(m.frames[i].speed_um_s && m.frames[i].heading_deg) << "frame " << i + 1;
        speeds += *m.frames[i].speed_um_s;
        headings += *m.frames[i].heading_deg;
        worst_heading = std::max(worst_heading, std::abs(*m.frames[i].heading_deg - 20));
    }
    EXPECT_NEAR(speeds / (frames - 1), speed, 0.01 * speed);
    EXPECT_NEAR(headings / (frames - 1), 20, 1.0);
    EXPECT_LT(worst_heading, 10.0);
    const MotionSummary& s = m.summary;
    EXPECT_NEAR(s.mean_speed_um_s, speed, 0.01 * speed);
    EXPECT_NEAR(s.net_velocity_um_s, speed, 0.01 * speed);
    EXPECT_NEAR(s.tracked_time_s, (frames - 1) / fps, 1e-9);
    EXPECT_NEAR(s.fit.speed_um_s, speed, 0.01 * speed);
    EXPECT_LT(s.fit.localisation_error_um, 0.2 * kUmPerPx);

    // The line after the seed's three report lines, one decimal each.
    const std::string line =
        "Mean speed along the path = 9.6 μm/s; net velocity = 9.6 μm/s "
        "over 5.9 s.\n";
    const auto report = host.log.find("frames were not tracked\n");
    ASSERT_NE(report, std::string::npos) << host.log;
    EXPECT_EQ(host.log.substr(host.log.find('\n', report) + 1, line.size()), line) << host.log;
    EXPECT_EQ(host.log.find("No object was found"), std::string::npos);
    EXPECT_TRUE(results.warnings.empty());
}

// A Brownian walk of 1 px per axis and frame at 10 frames a second: D = σ² / (2 Δt) in µm².
// The fit's D has a relative spread of about 4 % at 1500 frames (the MSD at lag k averages
// 1500 - k overlapping steps, and the constant term takes a share of the short lags' spread):
// 10 % is more than twice that. The walk is folded back at 30 px from the frame's sides, which
// changes no step of the lags fitted by more than its fold. The frame is kept small, and no
// tracked video is written, so that 1500 frames stay quick.
TEST_F(MeasuredMotionTest, BrownianWalkGivesItsDiffusionCoefficient) {
    const int frames = 1500;
    const double fps = 10, sigma_px = 1.0;
    std::mt19937_64 engine(20240611);
    std::normal_distribution<double> normal(0.0, sigma_px);
    std::vector<cv::Point2d> walk{{80, 80}};
    auto fold = [](double v) { return v < 30 ? 60 - v : v > 130 ? 260 - v : v; };
    for (int i = 1; i < frames; ++i) {
        walk.push_back(
            {fold(walk.back().x + normal(engine)), fold(walk.back().y + normal(engine))});
    }
    const fs::path video =
        disc_video(dir / "walk.avi", frames, 160, 160, fps, [&](int i) { return walk[i]; });
    host.tracked_video = false;
    host.keep_live_pictures = false;
    const RunRecord r = track(video);
    ASSERT_EQ(r.failed_total, 0);

    const double d = sigma_px * sigma_px * kUmPerPx * kUmPerPx * fps / 2;
    const MsdFit& fit = results.motion.summary.fit;
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.diffusion_um2_s, d, 0.10 * d);
    EXPECT_LT(fit.localisation_error_um, 0.1 * kUmPerPx);
}

// The seed's times take the whole number the video stores, the motion's the real rate;
// calibration.fps replaces both. The disc moves 2 px a frame along x.
TEST_F(MeasuredMotionTest, FrameRateOfTheSheetsAndOfTheMotion) {
    const struct Case {
        double stored;
        const char* setting;
        double seed, real;
    } cases[] = {
        {12.5, "stored", 12, 12.5}, {12.5, "", 12, 12.5},        {30, "stored", 30, 30},
        {12.5, "250", 250, 250},    {30, "29.97", 29.97, 29.97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " fps, setting \"" + c.setting + "\"");
        reset();
        host.texts[Param::FrameRate] = c.setting;
        const fs::path video = disc_video(dir / "rate.avi", 40, 160, 60, c.stored,
                                          [](int i) { return cv::Point2d(20 + 2 * i, 30); });
        const RunRecord r = track(video);
        ASSERT_EQ(r.t.size(), 40u);
        EXPECT_DOUBLE_EQ(r.t[39], 39 / c.seed);
        EXPECT_DOUBLE_EQ(results.motion.frames[39].time_s, 39 / c.real);
        EXPECT_NEAR(results.motion.summary.mean_speed_um_s, 2 * kUmPerPx * c.real,
                    0.01 * 2 * kUmPerPx * c.real);
        fs::remove(video);
    }
}

// A calibration.fps that is no rate stops the run before its first frame.
TEST_F(MeasuredMotionTest, FrameRateThatIsNoRateStopsTheRun) {
    const fs::path video =
        disc_video(dir / "v.avi", 5, 80, 60, 10, [](int i) { return cv::Point2d(20 + 2 * i, 30); });
    for (const char* text : {"fast", "0", "-10"}) {
        SCOPED_TRACE(text);
        reset();
        host.texts[Param::FrameRate] = text;
        EXPECT_THROW(track(video), Abandon);
        EXPECT_NE(host.log.find("Run stopped before its first frame"), std::string::npos)
            << host.log;
    }
}

// A bright disc on black with the bright switch off: nothing is found (the dark background is
// larger than Filter Large), and the log and the warnings say what to try.
TEST_F(MeasuredMotionTest, NothingFoundSaysWhatToTry) {
    const fs::path video = test::write_test_video(
        dir / "bright.avi", {.width = 200, .height = 100, .frames = 6, .fps = 10, .fourcc = "FFV1"},
        [](cv::Mat& frame, int i) {
            frame.setTo(cv::Scalar(0, 0, 0));
            cv::circle(frame, {20 + 3 * i, 30}, 8, cv::Scalar(255, 255, 255), cv::FILLED);
        });
    const RunRecord r = track(video);
    EXPECT_EQ(r.failed_total, 6);
    const std::string warning = nothing_found_warning(false);
    EXPECT_EQ(warning,
              "No object was found in any tracked frame: for a bright object on a dark background "
              "tick Mask/Crop > Bright object on dark background, or change the threshold.");
    ASSERT_EQ(results.warnings, std::vector<std::string>{warning});
    EXPECT_NE(host.log.find("6/6 frames were not tracked\n" + warning + "\n"), std::string::npos)
        << host.log;
    EXPECT_EQ(host.log.find("Mean speed along the path"), std::string::npos);

    // With the switch on the same video is tracked, and no warning is left.
    reset();
    host.texts[Param::BrightObject] = "1";
    EXPECT_EQ(track(video).failed_total, 0);
    EXPECT_TRUE(results.warnings.empty());
}

}  // namespace
}  // namespace skelvanto
