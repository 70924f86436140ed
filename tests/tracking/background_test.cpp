// Background subtraction: a generated video's uneven light and dust, estimated from its frames
// and taken away before the detectors, in runs and previews.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/bad_setting.h"
#include "segmentation/background.h"
#include "support/recording_host.h"
#include "support/synthetic_run.h"
#include "support/temp_dir.h"
#include "synthetic_video.h"
#include "tracking/background_estimate.h"
#include "tracking/composite.h"
#include "tracking/run_driver.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
namespace synth = skelvanto::synthetic;

// One robot on a field much darker in one corner than in the other, with still dust as large as
// the robot: without the subtraction the dark corner or the dust passes for the robot.
synth::SceneOptions uneven_scene() {
    synth::SceneOptions o;
    o.robots = 1;
    o.frames = 40;
    o.width = 200;
    o.height = 150;
    o.radius = 6;
    o.speed = 60;
    o.debris = 4;
    o.debris_radius = 7;
    o.gradient = 170;
    o.supersample = 4;
    o.seed = 5;
    return o;
}

// The largest distance of a tracked centre from the truth, over every frame (infinite where the
// robot was not found).
double worst_centre_error(const RunRecord& r, const synth::Scene& scene) {
    double worst = 0;
    EXPECT_EQ(r.centroids.size(), scene.truth.size());
    for (std::size_t i = 0; i < r.centroids.size() && i < scene.truth.size(); ++i) {
        const cv::Point2d c = r.centroids[i];
        const double error =
            std::isnan(c.x) ? INFINITY : std::hypot(c.x - scene.truth[i].x, c.y - scene.truth[i].y);
        worst = std::max(worst, error);
    }
    return worst;
}

struct TrackingCase {
    const char* name;
    synth::SceneOptions scene;
    const char* subtract;
    const char* window;
    bool found;  // every centre within 1.5 pixels of the truth
};

void expect_tracking(const TrackingCase& k) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const synth::SyntheticVideo v = synth::write_synthetic_video(k.scene, dir / "v.avi");
    test::RecordingHost host;
    host.keep_live_pictures = false;
    host.tracked_video = false;
    host.texts[Param::BackgroundSubtract] = k.subtract;
    host.texts[Param::BackgroundWindowFrames] = k.window;
    // The robot's outline encloses about 100 pixels².
    host.texts[Param::FilterSmall] = "20";
    const RunRecord r = test::run_video(
        test::synthetic_run_input(k.scene, v.video, dir / "Results", RunMode::Tracking), host);
    const double worst = worst_centre_error(r, v.scene);
    // Absorbed light: on a steep ramp the robot's own shading moves its outline a little.
    if (k.found)
        EXPECT_LT(worst, 1.5);
    else
        EXPECT_GT(worst, 5.0);
    EXPECT_EQ(host.log.find("Background subtracted: ") != std::string::npos,
              std::string(k.subtract) == "1")
        << host.log;
}

// The sampled median takes away the still light and the dust; without it the robot is lost.
TEST(BackgroundSubtraction, FindsTheRobotOnUnevenLightWithDustOnlyWhenOn) {
    const TrackingCase cases[] = {
        {"off", uneven_scene(), "0", "0", false},
        {"sampled median", uneven_scene(), "1", "0", true},
    };
    for (const TrackingCase& k : cases)
        expect_tracking(k);
}

// Light that turns during the video: one background for the whole run is wrong at both ends,
// a window of frames around each frame follows it.
TEST(BackgroundSubtraction, OnlyTheRollingWindowFollowsChangingLight) {
    synth::SceneOptions turning = uneven_scene();
    turning.frames = 60;
    turning.debris = 0;
    turning.gradient_turns = true;
    const TrackingCase cases[] = {
        {"sampled median", turning, "1", "0", false},
        {"rolling window", turning, "1", "15", true},
    };
    for (const TrackingCase& k : cases)
        expect_tracking(k);
}

// The mean grey level of a rectangle of a BGR picture.
double mean_of(const cv::Mat& picture, cv::Rect rect) {
    cv::Mat grey;
    cv::cvtColor(picture(rect), grey, cv::COLOR_BGR2GRAY);
    return cv::mean(grey)[0];
}

// With the subtraction on, the preview's stages gain a column: the background (the light's ramp
// in it) above, the corrected frame (an even field) below. The estimate is kept for the next
// preview of the same file and settings, which then decodes nothing.
TEST(BackgroundSubtraction, PreviewShowsTheBackgroundAndTheCorrectedFrame) {
    test::TempDir dir;
    const synth::SceneOptions o = uneven_scene();
    const synth::SyntheticVideo v = synth::write_synthetic_video(o, dir / "v.avi");
    RunInput in = test::synthetic_run_input(o, v.video, dir / "Results", RunMode::Preview);
    PreviewFrames previews(FrameAccess::FromKeyframes);
    BackgroundCache cache;
    test::RecordingHost host;
    host.texts[Param::PreviewFrame] = "10";
    auto preview = [&] {
        in.parameters = host.parameters();
        run_video(in, host, nullptr, &previews, nullptr, &cache);
        EXPECT_EQ(host.image_area.size(), 1u);
        return host.image_area.at(0).image;
    };

    EXPECT_EQ(preview().size(), preview_picture_size(o.width, o.height, 4));
    host.texts[Param::BackgroundSubtract] = "1";
    const cv::Mat picture = preview();
    ASSERT_EQ(picture.size(), preview_picture_size(o.width, o.height, 5));
    const int tile_w = picture.cols / 5, tile_h = picture.rows / 2;
    // Halves of the fifth column's tiles, clear of the captions at their top.
    auto half = [&](int row, bool right) {
        return cv::Rect(4 * tile_w + (right ? tile_w / 2 : 0) + 2, row * tile_h + tile_h / 3,
                        tile_w / 2 - 4, tile_h / 2);
    };
    EXPECT_GT(mean_of(picture, half(0, false)) - mean_of(picture, half(0, true)), 30);
    EXPECT_LT(std::abs(mean_of(picture, half(1, false)) - mean_of(picture, half(1, true))), 6);
    EXPECT_NE(host.log.find("Background subtracted: the per-pixel median of 25 frames sampled "
                            "evenly from frames 1 to 40 (median level "),
              std::string::npos)
        << host.log;

    const long long decoded = previews.decoded();
    host.texts[Param::GlobalThreshold] = "100";
    preview();
    EXPECT_EQ(cache.estimates(), 1);
    EXPECT_EQ(previews.decoded(), decoded);
    host.texts[Param::BackgroundSampleFrames] = "9";
    preview();
    EXPECT_EQ(cache.estimates(), 2);
}

// Dark and bright objects alike: the field becomes the background's level, the object keeps its
// difference from it, and only the object passes the global threshold.
TEST(BackgroundSubtraction, LeavesOnlyTheObjectOfEitherContrast) {
    const struct {
        const char* name;
        bool bright;
        int field_left, field_right;  // the light across the frame
        int object;                   // added to the light under the disc
        const char* threshold;
    } cases[] = {
        {"dark object on light field", false, 230, 90, -70, "125"},
        {"bright object on dark field", true, 20, 160, 70, "125"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        cv::Mat light(120, 160, CV_8UC1);
        for (int x = 0; x < light.cols; ++x)
            light.col(x).setTo(k.field_left +
                               (k.field_right - k.field_left) * x / (light.cols - 1));
        cv::Mat disc = cv::Mat::zeros(light.size(), CV_8UC1);
        cv::circle(disc, {110, 60}, 12, cv::Scalar(255), cv::FILLED);
        cv::Mat grey = light.clone();
        cv::Mat shifted;
        cv::add(light, cv::Scalar(k.object), shifted);
        shifted.copyTo(grey, disc);
        cv::Mat frame;
        cv::cvtColor(grey, frame, cv::COLOR_GRAY2BGR);

        SegmentationParameters params;
        params.bright_object = k.bright;
        params.global_threshold = std::stoi(k.threshold);
        const BackgroundCorrection correction = correction_of(light);
        const SegmentationLayers with =
            ImageProcessing(frame, 1, params, {}, false, nullptr, &correction);
        std::vector<std::vector<cv::Point>> outline;
        cv::findContours(disc.clone(), outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        const double disc_area = cv::contourArea(outline.at(0));
        ASSERT_EQ(with.area_list.size(), 1u);
        // The closing and the hole filling round the outline by a few pixels².
        EXPECT_NEAR(with.area_list[0], disc_area, 10);
        EXPECT_EQ(cv::countNonZero(with.corrected != correction.level), cv::countNonZero(disc));
        const SegmentationLayers without = ImageProcessing(frame, 1, params, {}, false, nullptr);
        EXPECT_FALSE(without.area_list.size() == 1 &&
                     std::abs(without.area_list[0] - disc_area) < 10);
    }
}

// Which frames an estimate reads: the samples spread over the range and never repeated, the
// window centred where the range allows.
TEST(BackgroundSubtraction, ChoosesItsFramesWithinTheRun) {
    const struct {
        long long first, last, count;
        std::vector<long long> frames;
    } samples[] = {
        {1, 100, 5, {1, 26, 51, 75, 100}},
        {10, 13, 25, {10, 11, 12, 13}},
        {5, 9, 1, {7}},
        {1, 3, 2, {1, 3}},
    };
    for (const auto& k : samples)
        EXPECT_EQ(sampled_frames(k.first, k.last, k.count), k.frames) << k.first << ".." << k.last;

    const struct {
        long long n, window, first, last, lo, hi;
    } windows[] = {
        {50, 5, 1, 100, 48, 52},  {50, 4, 1, 100, 49, 52}, {2, 5, 1, 100, 1, 5},
        {99, 5, 1, 100, 96, 100}, {5, 50, 3, 10, 3, 10},   {1, 3, 4, 20, 4, 6},
    };
    for (const auto& k : windows) {
        EXPECT_EQ(window_around(k.n, k.window, k.first, k.last), std::make_pair(k.lo, k.hi))
            << "frame " << k.n << ", window " << k.window;
    }
}

// The window and the sample count are read only with the subtraction on, and refused out of range
// by their keys.
TEST(BackgroundSubtraction, RefusesFrameCountsOutOfRange) {
    const Schedule schedule = build_schedule(1, 1, 50);
    const struct {
        const char *subtract, *window, *samples;
        const char* refused;  // the key in the message; nullptr: accepted
    } cases[] = {
        {"0", "-1", "x", nullptr},
        {"1", "0", "25", nullptr},
        {"1", "-1", "25", "background.window_frames"},
        {"1", "1001", "25", "background.window_frames"},
        {"1", "0", "0", "background.sample_frames"},
        {"1", "7", "0", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.subtract) + " " + k.window + " " + k.samples);
        ParameterTexts texts;
        texts[Param::BackgroundSubtract] = k.subtract;
        texts[Param::BackgroundWindowFrames] = k.window;
        texts[Param::BackgroundSampleFrames] = k.samples;
        const RunParameters p = read_run_parameters(texts);
        if (!k.refused) {
            EXPECT_NO_THROW(background_plan(p, schedule));
            continue;
        }
        try {
            background_plan(p, schedule);
            ADD_FAILURE() << "accepted";
        } catch (const BadSetting& e) {
            EXPECT_NE(std::string(e.what()).find(k.refused), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace skelvanto
