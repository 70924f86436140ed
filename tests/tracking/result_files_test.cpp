#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/abandon.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "support/xlsx_reader.h"
#include "tracking/run_driver.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::number_cell;
using test::text_cell;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A black square moving 6 px right per frame on white, losslessly stored: centres are exact.
cv::Point centre_of(int i) {
    return {30 + 6 * i, 50};
}

class ResultFilesTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    AppState state;
    test::RecordingHost host;

    void open_video(int frames, int fps, int width = 240, int height = 120) {
        const auto path =
            test::write_test_video(dir / "clip.avi",
                                   {.width = width,
                                    .height = height,
                                    .frames = frames,
                                    .fps = double(fps),
                                    .fourcc = "FFV1"},
                                   [](cv::Mat& f, int i) {
                                       const cv::Point c = centre_of(i);
                                       cv::rectangle(f, cv::Rect(c.x - 10, c.y - 10, 21, 21),
                                                     cv::Scalar(0, 0, 0), cv::FILLED);
                                   });
        state.filename = path.string();
        state.vid_dir = dir.path().string();
        state.sav_dir = (dir / "Results").string();
        state.frames = frames;
        state.fps = fps;
        state.width_stored = width;
        state.height_stored = height;
        state.height_resize_stored = std::lround(480.0 / (double(width) / height));
        state.preview_tab = 0;
    }
    void schedule(const char* start, const char* skip, const char* end) {
        host.run.startframe = start;
        host.run.skipframe = skip;
        host.run.endframe = end;
    }
};

// Start 5, End 20, Skip 5 at 10 fps: four rows, times 0.4, 0.9, 1.4, 1.9, and every file named
// after the run's time stamp except the log, which takes its own.
TEST_F(ResultFilesTest, CompleteRunWritesFiveFilesAndTheWorkbook) {
    open_video(25, 10);
    schedule("5", "5", "20");
    RunResults results;
    const RunRecord r = run_video(state, host, &results);

    const std::string ts = r.time_RunVideo;
    const auto names = names_in(dir / "Results");
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "Data_" + ts + ".xlsx");
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(Log_\d{8}-\d{6}\.txt)"))) << names[1];
    EXPECT_EQ(names[2], "Screenshot_" + ts + ".png");
    EXPECT_EQ(names[3], "Tracked_" + ts + ".avi");
    EXPECT_EQ(names[4], "Velocity_" + ts + ".pdf");
    EXPECT_EQ(read_file(results.log_path), host.log + "\n\n");

    // x moves 30 px between rows. Two samples a second apart (k = 10 / 5 = 2): rows 1 and 3,
    // 60 px = 28.8 µm; start to end 90 px = 43.2 µm over int(25 / 10) = 2 s.
    EXPECT_EQ(host.log,
              "Average Velocity (start-end frame) = 21.6 μm/s\n"
              "Average Velocity (1s interval) = 28.8 μm/s\n"
              "0/25 frames were not tracked\n");
    // Distances are taken between the µm coordinates.
    auto r_um = [](int x) { return std::abs(0.48 * x - 0.48 * centre_of(4).x); };

    const test::XlsxBook book = test::read_xlsx(results.workbook_path);
    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"data 1", "data 2", "log"}));
    const auto& d1 = book.sheet("data 1");
    const char* headers[] = {"Frame",  "Time [s]", "Failed", "X [pi]",
                             "Y [pi]", "X [μm]",   "Y [μm]", "R [μm]"};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(d1.at(std::string(1, char('A' + c)) + "1"), text_cell(headers[c]));
    }
    const long long frames[] = {5, 10, 15, 20};
    for (int i = 0; i < 4; ++i) {
        const std::string row = std::to_string(i + 2);
        const cv::Point c = centre_of(int(frames[i]) - 1);
        EXPECT_EQ(d1.at("A" + row), number_cell(double(frames[i])));
        EXPECT_EQ(d1.at("B" + row), number_cell((frames[i] - 1) / 10.0));
        EXPECT_EQ(d1.at("C" + row), number_cell(0));
        EXPECT_EQ(d1.at("D" + row), number_cell(c.x));
        EXPECT_EQ(d1.at("E" + row), number_cell(c.y));
        EXPECT_EQ(d1.at("F" + row), number_cell(0.48 * c.x));
        EXPECT_EQ(d1.at("G" + row), number_cell(0.48 * c.y));
        EXPECT_EQ(d1.at("H" + row), number_cell(r_um(c.x)));
    }
    EXPECT_EQ(d1.at("A6").type, test::XlsxCell::Type::Empty);

    const auto& d2 = book.sheet("data 2");
    const std::vector<std::pair<std::string, test::XlsxCell>> summary = {
        {"File", text_cell(state.filename)},
        {"Frames", number_cell(25)},
        {"FPS", number_cell(10)},
        {"Width [pi]", number_cell(240)},
        {"Height [pi]", number_cell(120)},
        {"Vel [μm/s] (start-end)", number_cell(r_um(centre_of(19).x) / 2)},
        {"Vel [μm/s] (per sec)", number_cell(r_um(centre_of(14).x))},
        {"Fails", number_cell(0)},
    };
    for (size_t i = 0; i < summary.size(); ++i) {
        const std::string row = std::to_string(i + 1);
        EXPECT_EQ(d2.at("A" + row), text_cell(summary[i].first));
        EXPECT_EQ(d2.at("B" + row), summary[i].second) << summary[i].first;
    }
    EXPECT_EQ(book.sheet("log").at("A1"), text_cell(host.log + "\n"));
}

TEST_F(ResultFilesTest, StoppedRunCoversTheFramesProcessedSoFar) {
    open_video(25, 10);
    schedule("5", "5", "22");
    host.key = [](const test::RecordingHost& h) { return h.polls == 2 ? 'q' : -1; };
    RunResults results;
    run_video(state, host, &results);
    const test::XlsxBook book = test::read_xlsx(results.workbook_path);
    const auto& d1 = book.sheet("data 1");
    EXPECT_EQ(d1.at("A2"), number_cell(5));
    EXPECT_EQ(d1.at("A3"), number_cell(10));
    EXPECT_EQ(d1.at("A4").type, test::XlsxCell::Type::Empty);
}

// Shorter than a second and never a full one-second step: start-end is inf, per-second empty.
TEST_F(ResultFilesTest, InfiniteAndMissingVelocities) {
    open_video(8, 10);
    schedule("1", "1", "8");
    RunResults results;
    run_video(state, host, &results);
    EXPECT_EQ(host.log,
              "Average Velocity (start-end frame) = inf μm/s\n"
              "Average Velocity (1s interval) = nan μm/s\n"
              "0/8 frames were not tracked\n");
    const test::XlsxBook book = test::read_xlsx(results.workbook_path);
    const auto& d2 = book.sheet("data 2");
    EXPECT_EQ(d2.at("B6"), text_cell("inf"));
    EXPECT_EQ(d2.at("B7").type, test::XlsxCell::Type::Empty);
    EXPECT_TRUE(host.plotted.empty());
    EXPECT_EQ(host.plots, 1);
}

TEST_F(ResultFilesTest, CropSizesTheWorkbook) {
    open_video(4, 10, 400, 300);
    state.x1_crop_np = 10;
    state.y1_crop_np = 20;
    state.x2_crop_np = 310;
    state.y2_crop_np = 220;
    schedule("1", "1", "4");
    RunResults results;
    run_video(state, host, &results);
    const test::XlsxBook book = test::read_xlsx(results.workbook_path);
    const auto& d2 = book.sheet("data 2");
    EXPECT_EQ(d2.at("B4"), number_cell(300));
    EXPECT_EQ(d2.at("B5"), number_cell(200));
}

// A Skip Frame above the frame rate gives a sampling step of 0: no report lines, no files but
// the complete tracked video, and one line that says so.
TEST_F(ResultFilesTest, SamplingStepZeroAbandonsBeforeTheReport) {
    open_video(25, 10);
    schedule("1", "11", "25");
    EXPECT_THROW(run_video(state, host), Abandon);
    EXPECT_EQ(host.log,
              "Run stopped after its last frame: no velocity can be sampled: Skip Frame 11 is "
              "more than the frame rate 10. The tracked video holds frames 1 to 23; no other "
              "result file was written.\n");
    const auto names = names_in(dir / "Results");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("Tracked_"));
    cv::VideoCapture tracked((dir / "Results" / names[0]).string(), cv::CAP_FFMPEG);
    int n = 0;
    for (cv::Mat f; tracked.read(f);)
        ++n;
    EXPECT_EQ(n, 23);
}

// Without a save folder the PDF cannot be written: the report lines stay, nothing else comes.
TEST_F(ResultFilesTest, MissingSaveFolderStopsAtThePlot) {
    open_video(12, 10);
    state.sav_dir = (dir / "no such folder" / "Results").string();
    schedule("1", "1", "12");
    EXPECT_THROW(run_video(state, host), Abandon);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), '\n'), 4);
    EXPECT_TRUE(
        host.log.ends_with(". No tracked video was kept; no other result file was written.\n"))
        << host.log;
    EXPECT_EQ(host.plots, 0);
    EXPECT_TRUE(host.screenshots.empty());
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

}  // namespace
}  // namespace skelvanto
