#include "tracking/run_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/abandon.h"
#include "common/control_text.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "tracking/centroid_tracker.h"
#include "tracking/live_pictures.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

// Where the square of frame `index` (from 0) stands, or nothing for an empty frame.
using Centres = std::function<std::optional<cv::Point>(int index)>;

// Lossless video: a black 21 x 21 square on white, centred exactly on the given point, so the
// tracker must find that point to the pixel.
fs::path square_video(const fs::path& path, int frames, const Centres& centres, int width = 240,
                      int height = 160, double fps = 10) {
    return test::write_test_video(
        path, {.width = width, .height = height, .frames = frames, .fps = fps, .fourcc = "FFV1"},
        [&](cv::Mat& frame, int i) {
            if (auto c = centres(i)) {
                cv::rectangle(frame, cv::Rect(c->x - 10, c->y - 10, 21, 21), cv::Scalar(0, 0, 0),
                              cv::FILLED);
            }
        });
}

cv::Point moving(int i) {
    return {20 + 5 * i, 60 + 2 * i};
}

using test::playable_frames;

class RunDriverTest : public ::testing::Test {
  public:
    test::TempDir dir;
    RunInput state;
    test::RecordingHost host;

    void open(const fs::path& video, int width = 240, int height = 160, long long frames = -1,
              long long fps = 10) {
        state.video.path = video.string();
        state.save_folder = (dir / "Results").string();
        state.video.frames = frames >= 0 ? frames : playable_frames(video);
        state.video.fps = fps;
        state.video.width = width;
        state.video.height = height;
        state.video.height_resize = std::lround(480.0 / (double(width) / height));
    }
    void tracking(const char* start, const char* skip, const char* end) {
        state.mode = RunMode::Tracking;
        host.texts[Param::StartFrame] = start;
        host.texts[Param::SkipFrame] = skip;
        host.texts[Param::EndFrame] = end;
    }
    fs::path tracked_video(const RunRecord& r) { return r.tracked_video_path; }
};

// Frames 1 to 4 are dropped, 15 onward never read: the file holds only 14 frames although the
// container claims 20, and reading a 15th would end the run.
TEST_F(RunDriverTest, ScheduleExample) {
    open(square_video(dir / "v.avi", 14, moving), 240, 160, 20);
    tracking("5", "3", "14");
    const RunRecord r = run_video(state, host);

    EXPECT_EQ(r.skipframe_list, (Schedule{5, 3, 14, false}));
    EXPECT_EQ(r.processed_frames, (std::vector<long long>{5, 8, 11, 14}));
    EXPECT_EQ(r.t, (std::vector<double>{0.4, 0.7, 1.0, 1.3}));
    EXPECT_EQ(r.failed, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(r.pts, (std::vector<cv::Point>{moving(4), moving(7), moving(10), moving(13)}));
    EXPECT_EQ(r.Fc.back(), 14);
    EXPECT_EQ(r.frames_written, 10);
    cv::Size size;
    EXPECT_EQ(playable_frames(tracked_video(r), &size), 10);
    EXPECT_EQ(size, cv::Size(240, 160));
    EXPECT_TRUE(tracked_video(r).filename().string().starts_with("Tracked_"));
    EXPECT_EQ(tracked_video(r).parent_path(), dir / "Results");
    EXPECT_EQ(host.live_pictures.size(), 4u);
    EXPECT_EQ(host.live_pictures[0].size(), cv::Size(1920, 640));
    EXPECT_EQ(host.live_closed, 1);
    // Tracking Mode logs no area lines; the log holds only the three report lines and the
    // mean speed's.
    EXPECT_TRUE(host.log.starts_with("Average Velocity (start-end frame) = ")) << host.log;
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), '\n'), 4);
    // The end pictures: last frame and its filled layer side by side, 885 x 590 each.
    ASSERT_EQ(host.image_area.size(), 2u);
    EXPECT_EQ(host.image_area[0].image.size(), cv::Size(885, 590));
    EXPECT_EQ(host.image_area[1].top_left, cv::Point(885, 0));
    EXPECT_EQ(host.image_area[1].image.channels(), 1);
}

TEST_F(RunDriverTest, EndFrameBoundsTheSchedule) {
    open(square_video(dir / "v.avi", 20, moving));
    const struct {
        const char* end;
        std::vector<long long> schedule;
        int written;
    } cases[] = {{"13", {5, 8, 11}, 7}, {"0", {5, 8, 11, 14, 17, 20}, 16}, {"5", {5}, 1}};
    for (const auto& c : cases) {
        tracking("5", "3", c.end);
        const RunRecord r = run_video(state, host);
        EXPECT_EQ(r.processed_frames, c.schedule) << "End Frame " << c.end;
        EXPECT_EQ(playable_frames(tracked_video(r)), c.written) << "End Frame " << c.end;
        fs::remove(tracked_video(r));
    }
}

TEST_F(RunDriverTest, PreviewProcessesOnlyThePreviewFrame) {
    open(square_video(dir / "v.avi", 10, moving));
    host.texts[Param::PreviewFrame] = "7";
    const RunRecord r = run_video(state, host);
    EXPECT_EQ(host.log, "Area of objects in frame 7: [400.0]\n");
    EXPECT_EQ(r.processed_frames, (std::vector<long long>{7}));
    EXPECT_EQ(r.t, (std::vector<double>{0.6}));
    EXPECT_EQ(r.pts, (std::vector<cv::Point>{moving(6)}));
    EXPECT_TRUE(host.live_pictures.empty());
    EXPECT_EQ(host.live_closed, 0);
    EXPECT_TRUE(fs::is_directory(dir / "Results"));
    EXPECT_TRUE(fs::is_empty(dir / "Results"));  // a preview writes no file
    ASSERT_EQ(host.image_area.size(), 1u);
    EXPECT_EQ(host.image_area[0].image.size(), cv::Size(1770, 590));
    EXPECT_EQ(host.image_area[0].top_left, cv::Point(0, 0));
}

// Previews through a kept reader: each one shows, logs and records what a fresh preview from
// frame 1 does, while a repeated frame decodes nothing and a later one only the frames between.
TEST_F(RunDriverTest, PreviewsThroughAKeptReaderMatchFreshOnes) {
    open(square_video(dir / "v.avi", 12, moving));
    PreviewFrames previews;
    const struct {
        const char* preview_frame;
        const char* global_threshold;
        const char* scalebar_on;
        long long decoded_after;
    } steps[] = {
        {"5", "125", "1", 5}, {"5", "60", "1", 5},    {"5", "125", "0", 5},
        {"6", "125", "1", 6}, {"11", "125", "1", 11}, {"2", "125", "1", 13},
    };
    for (const auto& step : steps) {
        const std::string where = std::string("preview frame ") + step.preview_frame +
                                  ", threshold " + step.global_threshold;
        host.texts[Param::PreviewFrame] = step.preview_frame;
        host.texts[Param::ShowScaleBar] = step.scalebar_on;
        host.texts[Param::GlobalThreshold] = step.global_threshold;

        test::RecordingHost fresh_host;
        fresh_host.texts = host.texts;
        const RunRecord fresh = run_video(state, fresh_host);

        host.log.clear();
        const RunRecord kept = run_video(state, host, nullptr, &previews);
        EXPECT_EQ(previews.decoded(), step.decoded_after) << where;
        EXPECT_EQ(kept.processed_frames, fresh.processed_frames) << where;
        EXPECT_EQ(kept.pts, fresh.pts) << where;
        EXPECT_EQ(kept.Fc, fresh.Fc) << where;
        EXPECT_EQ(host.log, fresh_host.log) << where;
        ASSERT_EQ(host.image_area.size(), 1u) << where;
        ASSERT_EQ(fresh_host.image_area.size(), 1u) << where;
        EXPECT_EQ(cv::norm(host.image_area[0].image, fresh_host.image_area[0].image, cv::NORM_INF),
                  0)
            << where;
    }
}

TEST_F(RunDriverTest, PreviewFrameBelowOneShowsNothing) {
    open(square_video(dir / "v.avi", 3, moving));
    host.texts[Param::PreviewFrame] = "0";
    const RunRecord r = run_video(state, host);
    EXPECT_TRUE(r.processed_frames.empty());
    EXPECT_EQ(host.image_area_updates, 1);
    EXPECT_TRUE(host.image_area.empty());
}

TEST_F(RunDriverTest, MissesAreHeldAndBackFilled) {
    const cv::Point found(120, 45);
    open(square_video(dir / "v.avi", 5, [&](int i) -> std::optional<cv::Point> {
        if (i < 2 || i == 3)
            return std::nullopt;  // frames 1, 2 and 4 are empty
        return found;
    }));
    tracking("1", "1", "5");
    const RunRecord r = run_video(state, host);
    EXPECT_EQ(r.failed, (std::vector<int>{1, 1, 0, 1, 0}));
    EXPECT_EQ(r.failed_total, 3);
    EXPECT_EQ(r.pts, std::vector<cv::Point>(5, found));
}

TEST(TrackCentre, LastContourDecidesAndZeroAreaGivesOrigin) {
    RunRecord r;
    const std::vector<cv::Point> square = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    const std::vector<cv::Point> other = {{100, 50}, {104, 50}, {104, 54}, {100, 54}};
    track_centre({square, other}, r);
    EXPECT_EQ(r.pts.back(), cv::Point(102, 52));

    // A last contour of zero area: failed stays 0, the centre is (0, 0)...
    track_centre({square, {{7, 7}}}, r);
    EXPECT_EQ(r.failed, (std::vector<int>{0, 0}));
    EXPECT_EQ(r.pts.back(), cv::Point(0, 0));
    // ...and the next centre overwrites every earlier point.
    track_centre({square}, r);
    EXPECT_EQ(r.pts, std::vector<cv::Point>(3, cv::Point(20, 20)));
}

TEST(TrackCentre, CentreTruncatedToXZeroTriggersBackFillNext) {
    RunRecord r;
    track_centre({{{5, 5}, {25, 5}, {25, 25}, {5, 25}}}, r);  // (15, 15)
    // A sliver at the left edge: x = 0.5 truncates to 0.
    track_centre({{{0, 40}, {1, 40}, {1, 60}, {0, 60}}}, r);
    EXPECT_EQ(r.pts[1], cv::Point(0, 50));
    track_centre({{{50, 50}, {70, 50}, {70, 70}, {50, 70}}}, r);
    EXPECT_EQ(r.pts, std::vector<cv::Point>(3, cv::Point(60, 60)));
    // Without contours the centre is held.
    track_centre({}, r);
    EXPECT_EQ(r.pts.back(), cv::Point(60, 60));
    EXPECT_EQ(r.failed_total, 1);
}

TEST_F(RunDriverTest, QEndsTheLoopAfterTheCurrentFrame) {
    open(square_video(dir / "v.avi", 20, moving));
    tracking("5", "3", "14");
    host.key = [](const test::RecordingHost& h) { return h.polls == 2 ? 'q' : -1; };
    const RunRecord r = run_video(state, host);
    EXPECT_EQ(r.processed_frames, (std::vector<long long>{5, 8}));
    EXPECT_EQ(r.pts.size(), 2u);
    EXPECT_EQ(playable_frames(tracked_video(r)), 4);
    // Each processed frame's picture was shown and followed by its poll, and nothing after.
    EXPECT_EQ(host.live_pictures.size(), 2u);
    EXPECT_EQ(host.polls, 2);
    EXPECT_EQ(host.image_area.size(), 2u);
    EXPECT_EQ(host.live_closed, 1);
    // The log says where the run ended, before the analysis of what it tracked.
    EXPECT_TRUE(host.log.starts_with("Run ended by \"q\" after frame 8.\n")) << host.log;
}

// A tracking run into a folder where a killed run left files, as the window runs into its Results
// folder: the killed run's temporary file goes, its tracked video is cut back to its whole frames,
// and the log says so; another run's finished video stays as it is.
TEST_F(RunDriverTest, ClearsUpAfterAKilledRunAndSaysSoInTheLog) {
    open(square_video(dir / "v.avi", 6, moving));
    tracking("1", "1", "3");
    const fs::path results = dir / "Results";
    fs::create_directories(results);
    const std::string temporary = ".Motion_20240101-120000.tmp-q1w2e3.pdf";
    std::ofstream(results / temporary) << "%PDF-1.4\n";
    // The killed run's video stops in the middle of a frame, without its index. Grainy frames
    // take most of the file.
    const fs::path killed = test::write_test_video(
        results / "Tracked_20240101-120000.avi", {.width = 240, .height = 160, .frames = 12},
        [](cv::Mat& frame, int index) {
            cv::Mat grain(frame.size(), frame.type());
            cv::RNG(index + 1).fill(grain, cv::RNG::UNIFORM, 0, 60);
            frame -= grain;
        });
    test::truncate_file(killed, 0.6);
    const fs::path finished = test::write_test_video(results / "Tracked_20240101-110000.avi",
                                                     {.width = 240, .height = 160, .frames = 5});
    const auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string finished_bytes = bytes(finished);

    run_video(state, host);
    EXPECT_FALSE(fs::exists(results / temporary));
    EXPECT_NE(host.log.find(temporary + ": removed"), std::string::npos) << host.log;
    const int frames = playable_frames(killed);
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, 12);
    EXPECT_EQ(cv::VideoCapture(killed.string(), cv::CAP_FFMPEG).get(cv::CAP_PROP_FRAME_COUNT),
              frames);
    EXPECT_NE(host.log.find(killed.filename().string() + ": the tracked video of a killed run, " +
                            "now playable to its last whole frame (" + std::to_string(frames) +
                            " frames)"),
              std::string::npos)
        << host.log;
    EXPECT_EQ(bytes(finished), finished_bytes);
    EXPECT_EQ(host.log.find(finished.filename().string()), std::string::npos) << host.log;
}

TEST_F(RunDriverTest, OnlyLowerCaseQStops) {
    open(square_video(dir / "v.avi", 6, moving));
    tracking("1", "1", "6");
    for (int key : {int('Q'), int('x'), 0x171 /* & 255 == 'q' */}) {
        host.polls = 0;
        host.key = [key](const test::RecordingHost&) { return key; };
        const RunRecord r = run_video(state, host);
        EXPECT_EQ(r.processed_frames.size(), key == 0x171 ? 1u : 6u) << key;
    }
}

TEST_F(RunDriverTest, EmptyScheduleAbandonsBeforeReading) {
    open(square_video(dir / "v.avi", 20, moving));
    tracking("50", "1", "10");
    EXPECT_THROW(run_video(state, host), Abandon);
    EXPECT_EQ(host.log,
              "Run stopped before its first frame: no frame is scheduled: Start Frame comes after "
              "End Frame. Nothing was written.\n");
    EXPECT_EQ(host.polls, 0);
    EXPECT_EQ(host.image_area_updates, 0);
}

TEST_F(RunDriverTest, CropSetsTheRunSize) {
    open(square_video(
             dir / "v.avi", 3, [](int) { return cv::Point(200, 140); }, 400, 300),
         400, 300);
    state.regions.x1 = 50;
    state.regions.y1 = 40;
    state.regions.x2 = 350;
    state.regions.y2 = 240;
    tracking("1", "1", "3");
    const RunRecord r = run_video(state, host);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 200);
    EXPECT_EQ(r.height_resize, 320);
    EXPECT_EQ(r.pts.back(), cv::Point(150, 100));  // in the cropped frame
    cv::Size size;
    EXPECT_EQ(playable_frames(tracked_video(r), &size), 3);
    EXPECT_EQ(size, cv::Size(300, 200));
}

TEST_F(RunDriverTest, AbandonedRuns) {
    const auto video = square_video(dir / "v.avi", 10, moving);
    struct Case {
        const char* name;
        std::function<void(RunDriverTest&)> set_up;
        int frames_in_tracked_video;  // 0: none is kept; -1: none is opened
        std::string log;              // the one line the stopped run leaves
    };
    const Case cases[] = {
        {"scale bar 10.5", [](RunDriverTest& t) { t.host.texts[Param::ScaleBarLength] = "10.5"; },
         0,
         "Run stopped at frame 1: Scale Bar \"10.5\" does not read as a whole number. No tracked "
         "video was kept; no analysis was written.\n"},
        {"pixel size 0", [](RunDriverTest& t) { t.host.texts[Param::PixelSize] = "0"; }, 0,
         "Run stopped at frame 1: the scale bar cannot be drawn with a pixel size of 0. No "
         "tracked video was kept; no analysis was written.\n"},
        {"magnification 0", [](RunDriverTest& t) { t.host.texts[Param::Magnification] = "0"; }, -1,
         "Run stopped before its first frame: Magnification times C-Mount is 0. Nothing was "
         "written.\n"},
        {"start frame past the end",
         [](RunDriverTest& t) {
             t.host.texts[Param::StartFrame] = "11";
             t.host.texts[Param::EndFrame] = "15";
         },
         -1,
         "Run stopped at frame 11: Start Frame 11 is past the last frame, 10, of this video. No "
         "tracked video was kept; no analysis was written.\n"},
        {"zero-width crop",
         [](RunDriverTest& t) {
             t.state.regions.x1 = t.state.regions.x2 = 20;
             t.state.regions.y1 = 0;
             t.state.regions.y2 = 50;
         },
         -1,
         "Run stopped before its first frame: the crop is 0 pixels wide or high. Nothing was "
         "written.\n"},
        {"threshold 12.5", [](RunDriverTest& t) { t.host.texts[Param::GlobalThreshold] = "12.5"; },
         0,
         "Run stopped at frame 1: Global Threshold \"12.5\" does not read as a whole number. No "
         "tracked video was kept; no analysis was written.\n"},
    };
    for (const Case& c : cases) {
        host = test::RecordingHost{};
        state = RunInput{};
        open(video);
        tracking("1", "1", "10");
        c.set_up(*this);
        fs::remove_all(dir / "Results");
        EXPECT_THROW(run_video(state, host), Abandon) << c.name;
        EXPECT_EQ(host.image_area_updates, 0) << c.name;
        // The frames processed before the failure showed their pictures and asked for keys.
        EXPECT_EQ(host.live_pictures.size(),
                  static_cast<size_t>(std::max(0, c.frames_in_tracked_video)))
            << c.name;
        EXPECT_EQ(host.polls, std::max(0, c.frames_in_tracked_video)) << c.name;
        EXPECT_EQ(host.log, c.log) << c.name;
        EXPECT_EQ(host.live_closed, 1) << c.name;
        std::vector<fs::path> files;
        if (fs::exists(dir / "Results")) {
            for (const auto& e : fs::directory_iterator(dir / "Results"))
                files.push_back(e.path());
        }
        // A tracked video that received no frame is removed, not left as an unreadable stub.
        if (c.frames_in_tracked_video <= 0) {
            EXPECT_TRUE(files.empty()) << c.name;
        } else {
            ASSERT_EQ(files.size(), 1u) << c.name;
            EXPECT_EQ(playable_frames(files[0]), c.frames_in_tracked_video) << c.name;
        }
    }
}

TEST_F(RunDriverTest, PixelSizeZeroCompletesWithoutScaleBar) {
    open(square_video(dir / "v.avi", 4, moving));
    tracking("1", "1", "4");
    host.texts[Param::PixelSize] = "0";
    host.texts[Param::ShowScaleBar] = "0";
    const RunRecord r = run_video(state, host);
    EXPECT_EQ(r.pixel_dist, 0.0);
    EXPECT_EQ(r.processed_frames.size(), 4u);
}

// Fields the mode does not read cannot fail it.
TEST_F(RunDriverTest, EachModeReadsOnlyItsOwnFields) {
    open(square_video(dir / "v.avi", 4, moving));
    host.texts[Param::StartFrame] = "x";
    host.texts[Param::SkipFrame] = "";
    host.texts[Param::EndFrame] = "1.5";
    EXPECT_NO_THROW(run_video(state, host));
    host.texts[Param::PreviewFrame] = "abc";
    tracking("1", "1", "4");
    EXPECT_NO_THROW(run_video(state, host));
}

TEST_F(RunDriverTest, NoVideoDoesNothing) {
    const RunRecord r = run_video(state, host);
    EXPECT_TRUE(r.Fc.empty());
    EXPECT_EQ(host.image_area_updates, 0);
}

TEST(Schedule, StepsFromStartToLast) {
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    const struct {
        long long start, skip, end;
        bool empty;
        long long last;
        std::vector<long long> in, out;
    } cases[] = {
        {5, 3, 14, false, 14, {5, 8, 11, 14}, {4, 6, 7, 13, 15, 17}},
        {5, 3, 13, false, 11, {5, 8, 11}, {12, 13, 14}},
        {5, 30, 14, false, 5, {5}, {6, 14, 35}},
        {1, 1, 2000000000, false, 2000000000, {1, 2, 1999999999, 2000000000}, {0, 2000000001}},
        {1, 7, kMax, false, kMax - (kMax - 1) % 7, {1, 8, kMax - (kMax - 1) % 7}, {2, kMax}},
        {kMin, kMax, kMax, false, kMax - 1, {kMin, -1, kMax - 1}, {0, 1, kMax}},
        {50, 1, 10, true, 0, {}, {10, 50}},
    };
    for (const auto& c : cases) {
        const Schedule s = build_schedule(c.start, c.skip, c.end);
        const std::string label =
            std::to_string(c.start) + ":" + std::to_string(c.skip) + ":" + std::to_string(c.end);
        ASSERT_EQ(s.empty(), c.empty) << label;
        if (!c.empty) {
            EXPECT_EQ(s.last, c.last) << label;
        }
        for (long long n : c.in)
            EXPECT_TRUE(s.contains(n)) << label << " " << n;
        for (long long n : c.out)
            EXPECT_FALSE(s.contains(n)) << label << " " << n;
    }
    EXPECT_THROW(build_schedule(1, 0, 10), Abandon);
    EXPECT_THROW(build_schedule(1, -2, 10), Abandon);
}

// A video that ends before End Frame, or holds a frame it cannot deliver, ends the run as the
// stop key does: the frames read keep their tracked video, analysis and files, and one line says
// why the run ended early. "last" goes to the video's last frame and says nothing.
TEST_F(RunDriverTest, TheRunEndsWhereTheVideoEnds) {
    const auto video = square_video(dir / "v.avi", 14, moving);
    const struct {
        const char* name;
        long long stated_frames;  // the frame count the container states
        const char *start, *end;
        std::string line;  // the line that ends the run, or "" when it runs to End Frame
        long long first;   // the first frame tracked
    } cases[] = {
        {"End Frame past the end", 14, "1", "500",
         "End Frame 500 is past the last frame, 14, of this video; the run ended there.", 1},
        {"a huge End Frame", 14, "3", "2000000000",
         "End Frame 2000000000 is past the last frame, 14, of this video; the run ended there.", 3},
        {"a stated frame that does not come", 20, "1", "last",
         "Frame 15 cannot be decoded; the run ended after frame 14.", 1},
        {"the last frame", 14, "2", "last", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = test::RecordingHost{};
        open(video, 240, 160, c.stated_frames);
        tracking(c.start, "1", c.end);
        fs::remove_all(dir / "Results");
        RunResults results;
        const RunRecord r = run_video(state, host, &results);
        EXPECT_EQ(r.processed_frames.front(), c.first);
        EXPECT_EQ(r.processed_frames.back(), 14);
        EXPECT_EQ(r.video_ended, c.line);
        EXPECT_EQ(playable_frames(tracked_video(r)), 14 - c.first + 1);
        // The line, then the report lines of the frames read, as after the stop key.
        const std::string report = "Average Velocity (start-end frame) = ";
        EXPECT_TRUE(host.log.starts_with(c.line.empty() ? report : c.line + "\n" + report))
            << host.log;
        for (const std::string* file : {&results.workbook_path, &results.pdf_path,
                                        &results.motion_pdf_path, &results.log_path}) {
            EXPECT_TRUE(!file->empty() && fs::exists(*file)) << *file;
        }
    }
}

// The control values are taken once when a run starts, and each is used where the run reads it:
// a text a mode never reads never stops a run, and one it reads stops it at the frame where it
// is first needed, as reading the control there would.
TEST_F(RunDriverTest, TextsStopTheRunWhereTheyAreRead) {
    const auto video = square_video(dir / "v.avi", 8, moving);
    const struct {
        const char* name;
        bool preview;
        std::function<void(test::RecordingHost&)> set;
        const char* log;  // the stop line, or nullptr when the run completes
    } cases[] = {
        {"preview never reads the frame range", true,
         [](test::RecordingHost& h) {
             h.texts[Param::StartFrame] = h.texts[Param::SkipFrame] = h.texts[Param::EndFrame] =
                 "x";
         },
         nullptr},
        {"tracking never reads Preview Frame", false,
         [](test::RecordingHost& h) { h.texts[Param::PreviewFrame] = "x"; }, nullptr},
        {"a bar switched off is never measured", false,
         [](test::RecordingHost& h) {
             h.texts[Param::ShowScaleBar] = "0";
             h.texts[Param::ScaleBarLength] = "10.5";
         },
         nullptr},
        {"the bar at the first frame drawn", false,
         [](test::RecordingHost& h) {
             h.texts[Param::StartFrame] = "3";
             h.texts[Param::ScaleBarLength] = "10.5";
         },
         "Run stopped at frame 3: Scale Bar \"10.5\" does not read as a whole number. No "
         "tracked video was kept; no analysis was written.\n"},
        {"the segmentation at the first scheduled frame", false,
         [](test::RecordingHost& h) {
             h.texts[Param::StartFrame] = "2";
             h.texts[Param::FilterSmall] = "1,5";
         },
         "Run stopped at frame 2: Filter Small \"1,5\" does not read as a number with a decimal "
         "point. No tracked video was kept; no analysis was written.\n"},
        {"the calibration before anything else", false,
         [](test::RecordingHost& h) {
             h.texts[Param::PixelSize] = "4,8";
             h.texts[Param::StartFrame] = "x";
         },
         "Run stopped before its first frame: Pixel Size \"4,8\" does not read as a number with "
         "a decimal point. Nothing was written.\n"},
    };
    for (const auto& c : cases) {
        host = test::RecordingHost{};
        state = RunInput{};
        open(video);
        tracking("1", "1", "8");
        state.mode = c.preview ? RunMode::Preview : RunMode::Tracking;
        c.set(host);
        fs::remove_all(dir / "Results");
        if (c.log) {
            EXPECT_THROW(run_video(state, host), ControlTextError) << c.name;
            EXPECT_EQ(host.log, c.log) << c.name;
        } else {
            EXPECT_NO_THROW(run_video(state, host)) << c.name;
        }
    }
}

// Whatever else is thrown inside a run (an OpenCV error, memory running out), on the run's thread
// or passed on from the worker that builds the live pictures, stops it like its own stops: one
// line in the log, an Abandon to the caller, and the frames before it in the tracked video.
TEST_F(RunDriverTest, ForeignFailuresStopTheRunWithItsLine) {
    struct FailingHost : test::RecordingHost {
        std::function<void()> fail;
        void show_live(const cv::Mat& picture) override {
            if (live_pictures.size() == 2)
                fail();
            RecordingHost::show_live(picture);
        }
    };
    const struct {
        const char* name;
        std::function<void()> fail;
        std::string reason;
    } cases[] = {
        {"OpenCV",
         [] { throw cv::Exception(cv::Error::StsNoMem, "out of room", "show", "live.cpp", 3); },
         "an unexpected error: OpenCV("},
        {"memory", [] { throw std::bad_alloc(); }, "there is not enough memory"},
    };
    const auto video = square_video(dir / "v.avi", 6, moving);
    for (const auto& c : cases) {
        FailingHost failing;
        failing.fail = c.fail;
        state = RunInput{};
        open(video);
        tracking("1", "1", "6");
        failing.texts = host.texts;
        RunRecord r;
        EXPECT_THROW(run_video(state, failing, nullptr, nullptr, &r), Abandon) << c.name;
        EXPECT_TRUE(failing.log.starts_with("Run stopped at frame 3: " + c.reason)) << failing.log;
        EXPECT_TRUE(failing.log.ends_with(
            ". The tracked video holds frames 1 to 3; no analysis was written.\n"))
            << failing.log;
        EXPECT_EQ(playable_frames(tracked_video(r)), 3) << c.name;
        EXPECT_EQ(std::count(failing.log.begin(), failing.log.end(), '\n'), 1) << failing.log;
        EXPECT_EQ(failing.live_closed, 1) << c.name;
    }

    // A picture that fails on the worker is thrown where the run shows it, before anything of
    // a later frame.
    test::RecordingHost shown;
    LivePictures live(shown);
    live.start(7, [](cv::Mat&) { throw cv::Exception(cv::Error::StsError, "bad", "b", "f", 1); });
    EXPECT_TRUE(live.pending());
    EXPECT_THROW(live.show_pending(), cv::Exception);
    EXPECT_TRUE(shown.live_pictures.empty());
    EXPECT_EQ(shown.polls, 0);
}

}  // namespace
}  // namespace skelvanto
