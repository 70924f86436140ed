#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/abandon.h"
#include "support/fixed_clock.h"
#include "support/recording_host.h"
#include "support/small_disk.h"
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

std::set<std::string> name_set(const fs::path& folder) {
    const auto names = names_in(folder);
    return {names.begin(), names.end()};
}

using test::playable_frames;

// The seven files of a run: the time stamp and the run's suffix in each name (the log's stamp is
// the run's too when the clock stands still).
std::set<std::string> run_files(const std::string& stamp, const std::string& suffix) {
    std::set<std::string> names;
    for (const auto& [prefix, extension] : {std::pair{"Tracked_", ".avi"},
                                            {"Velocity_", ".pdf"},
                                            {"Motion_", ".pdf"},
                                            {"Log_", ".txt"},
                                            {"Screenshot_", ".png"},
                                            {"Data_", ".xlsx"},
                                            {"Overview_", ".png"}}) {
        names.insert(prefix + stamp + suffix + extension);
    }
    return names;
}

// A black square moving 6 px right per frame on white, losslessly stored: centres are exact.
cv::Point centre_of(int i) {
    return {30 + 6 * i, 50};
}

class ResultFilesTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    RunInput state;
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
        state.video.path = path.string();
        state.save_folder = (dir / "Results").string();
        state.video.frames = frames;
        state.video.fps = fps;
        state.video.width = width;
        state.video.height = height;
        state.video.height_resize = std::lround(480.0 / (double(width) / height));
        state.mode = RunMode::Tracking;
    }
    void schedule(const char* start, const char* skip, const char* end) {
        host.texts[Param::StartFrame] = start;
        host.texts[Param::SkipFrame] = skip;
        host.texts[Param::EndFrame] = end;
    }
};

// Start 5, End 20, Skip 5 at 10 fps: four rows, times 0.4, 0.9, 1.4, 1.9, and every file named
// after the run's time stamp except the log, which takes its own.
TEST_F(ResultFilesTest, CompleteRunWritesSevenFilesAndTheWorkbook) {
    open_video(25, 10);
    schedule("5", "5", "20");
    RunResults results;
    const RunRecord r = run_video(state, host, &results);

    const std::string ts = r.time_RunVideo;
    const auto names = names_in(dir / "Results");
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[0], "Data_" + ts + ".xlsx");
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(Log_\d{8}-\d{6}\.txt)"))) << names[1];
    EXPECT_EQ(names[2], "Motion_" + ts + ".pdf");
    EXPECT_EQ(names[3], "Overview_" + ts + ".png");
    EXPECT_EQ(names[4], "Screenshot_" + ts + ".png");
    EXPECT_EQ(names[5], "Tracked_" + ts + ".avi");
    EXPECT_EQ(names[6], "Velocity_" + ts + ".pdf");
    EXPECT_EQ(read_file(results.motion_pdf_path), test::RecordingHost::kPdfStandIn);
    EXPECT_EQ(read_file(results.log_path), host.log + "\n\n");

    // x moves 30 px between rows. Two samples a second apart (k = 10 / 5 = 2): rows 1 and 3,
    // 60 px = 28.8 µm; start to end 90 px = 43.2 µm over int(25 / 10) = 2 s.
    EXPECT_EQ(host.log,
              "Average Velocity (start-end frame) = 21.6 μm/s\n"
              "Average Velocity (1s interval) = 28.8 μm/s\n"
              "0/25 frames were not tracked\n"
              "Mean speed along the path = 28.8 μm/s; net velocity = 28.8 μm/s over 1.5 s.\n");
    // Distances are taken between the µm coordinates.
    auto r_um = [](int x) { return std::abs(0.48 * x - 0.48 * centre_of(4).x); };

    const test::XlsxBook book = test::read_xlsx(results.workbook_path);
    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"data 1", "data 2", "log", "motion"}));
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
        {"File", text_cell(state.video.path)},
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

    // The motion sheet holds the motion the PDF was drawn from: 30 px = 14.4 µm right in every
    // 0.5 s between processed frames.
    ASSERT_EQ(host.motions.size(), 1u);
    const auto& motion = book.sheet("motion");
    for (int row = 3; row <= 5; ++row) {
        const std::string n = std::to_string(row);
        EXPECT_NEAR(motion.at("E" + n).number, 14.4, 1e-9) << row;
        EXPECT_NEAR(motion.at("F" + n).number, 28.8, 1e-9) << row;
        EXPECT_EQ(motion.at("G" + n), number_cell(0)) << row;
    }
    EXPECT_EQ(motion.at("A8"), text_cell("v [μm/s] (MSD fit)"));
    EXPECT_EQ(motion.at("B8").type, test::XlsxCell::Type::Empty);  // one lag: no fit
    EXPECT_EQ(motion.at("A10"), text_cell("Straightness (net / path)"));
    EXPECT_EQ(motion.at("B10"), number_cell(host.motions[0].summary.straightness));
    EXPECT_NEAR(host.motions[0].summary.straightness, 1, 1e-12);
    EXPECT_NEAR(motion.at("B11").number, 3 * 14.4, 1e-9);  // path length
}

// A host without a figure writer (the benchmark's) gets neither PDF, not even a temporary file
// of one, and every other file as a host with figures does.
TEST_F(ResultFilesTest, WithoutAFigureWriterNoPdfIsLeft) {
    struct NoFigures : test::RecordingHost {
        FigureWriter* figure_writer() override { return nullptr; }
    };
    open_video(25, 10);
    schedule("5", "5", "20");
    NoFigures bare;
    bare.texts = host.texts;
    RunResults results;
    const RunRecord r = run_video(state, bare, &results);

    const std::string ts = r.time_RunVideo;
    const auto names = names_in(dir / "Results");
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "Data_" + ts + ".xlsx");
    EXPECT_TRUE(names[1].starts_with("Log_")) << names[1];
    EXPECT_EQ(names[2], "Overview_" + ts + ".png");
    EXPECT_EQ(names[3], "Screenshot_" + ts + ".png");
    EXPECT_EQ(names[4], "Tracked_" + ts + ".avi");
    EXPECT_TRUE(results.pdf_path.empty());
    EXPECT_TRUE(results.motion_pdf_path.empty());
    EXPECT_TRUE(bare.motions.empty());
    // The analysis and the plot do not depend on the figures.
    EXPECT_EQ(results.motion.frames.size(), 4u);
    EXPECT_EQ(bare.plots, 1);
    EXPECT_EQ(read_file(results.log_path), bare.log + "\n\n");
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
              "0/8 frames were not tracked\n"
              "Mean speed along the path = 28.8 μm/s; net velocity = 28.8 μm/s over 0.7 s.\n");
    const test::XlsxBook book = test::read_xlsx(results.workbook_path);
    const auto& d2 = book.sheet("data 2");
    EXPECT_EQ(d2.at("B6"), text_cell("inf"));
    EXPECT_EQ(d2.at("B7").type, test::XlsxCell::Type::Empty);
    EXPECT_TRUE(host.plotted.empty());
    EXPECT_EQ(host.plots, 1);
}

TEST_F(ResultFilesTest, CropSizesTheWorkbook) {
    open_video(4, 10, 400, 300);
    state.regions.x1 = 10;
    state.regions.y1 = 20;
    state.regions.x2 = 310;
    state.regions.y2 = 220;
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

// Without a save folder there is no tracked video, which the log says, and the PDF cannot be
// written: the report lines stay, nothing else comes.
TEST_F(ResultFilesTest, MissingSaveFolderStopsAtThePlot) {
    open_video(12, 10);
    state.save_folder = (dir / "no such folder" / "Results").string();
    schedule("1", "1", "12");
    RunRecord r;
    EXPECT_THROW(run_video(state, host, nullptr, nullptr, &r), Abandon);
    EXPECT_TRUE(host.log.starts_with("The tracked video cannot be written: cannot create " +
                                     *state.save_folder + "/Tracked_" + r.time_RunVideo +
                                     ".avi: No such file or directory. The run goes on without "
                                     "it.\nAverage Velocity"))
        << host.log;
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), '\n'), 6);
    EXPECT_TRUE(
        host.log.ends_with(". No tracked video was kept; no other result file was written.\n"))
        << host.log;
    EXPECT_EQ(host.plots, 0);
    EXPECT_EQ(host.screenshots, 0);
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

// A run whose name is taken in the Results folder, by any one of an earlier run's seven files,
// moves all seven of its files to the next free number together; the earlier files stay as they
// were.
TEST_F(ResultFilesTest, TakenNameMovesEveryFileOfTheRunToTheNextNumber) {
    test::FixedClock clock;
    const std::string ts = test::FixedClock::kStamp;
    open_video(12, 10);
    schedule("1", "1", "12");
    const struct {
        std::vector<std::string> taken;
        std::string suffix;
    } cases[] = {
        {{"Tracked_" + ts + ".avi"}, "_2"},
        {{"Velocity_" + ts + ".pdf"}, "_2"},
        {{"Motion_" + ts + ".pdf"}, "_2"},
        {{"Log_" + ts + ".txt"}, "_2"},
        {{"Screenshot_" + ts + ".png"}, "_2"},
        {{"Data_" + ts + ".xlsx"}, "_2"},
        {{"Overview_" + ts + ".png"}, "_2"},
        {{"Tracked_" + ts + ".avi", "Data_" + ts + "_2.xlsx"}, "_3"},
        {{"Tracked_" + ts + ".avi", "Overview_" + ts + "_2.png"}, "_3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken.back());
        fs::remove_all(dir / "Results");
        fs::create_directory(dir / "Results");
        for (const auto& name : c.taken)
            std::ofstream(dir / "Results" / name) << "taken";
        host.log.clear();
        RunResults results;
        const RunRecord r = run_video(state, host, &results);

        EXPECT_EQ(r.result_suffix, c.suffix);
        std::set<std::string> expected = run_files(ts, c.suffix);
        expected.insert(c.taken.begin(), c.taken.end());
        EXPECT_EQ(name_set(dir / "Results"), expected);
        for (const auto& name : c.taken)
            EXPECT_EQ(read_file(dir / "Results" / name), "taken");
        EXPECT_EQ(playable_frames(r.tracked_video_path), 12);
        EXPECT_EQ(read_file(results.log_path), host.log + "\n\n");
        EXPECT_EQ(read_file(results.screenshot_path), test::RecordingHost::kPngStandIn);
        EXPECT_EQ(test::read_xlsx(results.workbook_path).sheet("data 1").at("A13"),
                  number_cell(12));
        EXPECT_EQ(fs::path(results.overview_path).filename(), "Overview_" + ts + c.suffix + ".png");
        EXPECT_FALSE(cv::imread(results.overview_path).empty());
    }
}

// Two processes that start a run of the same video in the same second into one Results folder:
// each leaves a whole set of seven files, one set without a number and one with "_2", and no file
// is written by both.
TEST_F(ResultFilesTest, TwoProcessesInTheSameSecondWriteTwoWholeSets) {
    test::FixedClock clock;
    const std::string ts = test::FixedClock::kStamp;
    open_video(30, 10);
    schedule("1", "1", "30");
    fs::create_directory(dir / "Results");

    // Both children wait until the parent lets them go at once.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            char start = 0;
            int status = read(go[0], &start, 1) == 1 ? 0 : 2;
            try {
                test::RecordingHost own = host;
                RunResults results;
                run_video(state, own, &results);
                if (results.workbook_path.empty())
                    status = 3;
            } catch (...) {
                status = 4;
            }
            _exit(status);
        }
        if (child > 0)
            children.push_back(child);
    }
    close(go[0]);
    EXPECT_EQ(write(go[1], "go", 2), 2);
    close(go[1]);
    for (const pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(children.size(), 2u);

    std::set<std::string> expected = run_files(ts, "");
    expected.merge(run_files(ts, "_2"));
    ASSERT_EQ(name_set(dir / "Results"), expected);
    const fs::path results = dir / "Results";
    // Both ran the same video: the same frames, the same rows, the same log.
    const auto first = test::read_all_frames(results / ("Tracked_" + ts + ".avi"));
    const auto second = test::read_all_frames(results / ("Tracked_" + ts + "_2.avi"));
    ASSERT_EQ(first.size(), 30u);
    ASSERT_EQ(second.size(), 30u);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(test::same_pixels(first[i], second[i])) << "frame " << i + 1;
    for (const std::string suffix : {"", "_2"}) {
        const test::XlsxBook book = test::read_xlsx(results / ("Data_" + ts + suffix + ".xlsx"));
        EXPECT_EQ(book.sheet("data 1").at("A31"), number_cell(30)) << suffix;
        EXPECT_EQ(book.sheet("data 1").at("A32").type, test::XlsxCell::Type::Empty) << suffix;
        const std::string log = read_file(results / ("Log_" + ts + suffix + ".txt"));
        EXPECT_NE(log.find("0/30 frames were not tracked\nMean speed along the path = "),
                  std::string::npos)
            << suffix;
        EXPECT_TRUE(log.ends_with(" s.\n\n\n")) << suffix;
        EXPECT_EQ(read_file(results / ("Screenshot_" + ts + suffix + ".png")),
                  test::RecordingHost::kPngStandIn);
    }
}

// A disk that is full, or fills up, at one step of a run's end: the step's file is not left
// behind, neither under its name nor under a temporary one; the files completed before it are
// whole; the run is abandoned and its line names exactly the files that were kept.
TEST_F(ResultFilesTest, FullDiskKeepsOnlyWholeFiles) {
    enum class Fill {
        BeforeRun,
        BeforePdf,
        BeforeMotionPdf,
        AfterPdf,
        AfterLog,
        AfterScreenshot,
        BeforeOverview
    };
    // Fills the disk at the chosen step, leaving `left` bytes.
    struct FillingHost : test::RecordingHost {
        test::SmallDisk* disk = nullptr;
        Fill at = Fill::BeforeRun;
        std::size_t left = 0;
        int log_reads = 0;
        void fill_at(Fill step) {
            if (step == at)
                disk->fill(left);
        }
        void close_live() override {
            RecordingHost::close_live();
            fill_at(Fill::BeforePdf);
        }
        void write_motion_pdf(const MotionAnalysis& motion, const std::string& path,
                              const MultiTrackView* multi) override {
            fill_at(Fill::BeforeMotionPdf);
            RecordingHost::write_motion_pdf(motion, path, multi);
        }
        void show_velocity_plot(const std::vector<double>& vel, double pd) override {
            RecordingHost::show_velocity_plot(vel, pd);
            fill_at(Fill::AfterPdf);
        }
        std::string screenshot_png() override {
            fill_at(Fill::AfterLog);
            return RecordingHost::screenshot_png();
        }
        std::string log_text() override {
            if (++log_reads == 2)
                fill_at(Fill::AfterScreenshot);
            return RecordingHost::log_text();
        }
        void result_step(const std::string& step) override {
            if (step == "overview")
                fill_at(Fill::BeforeOverview);
        }
    };
    const std::string ts = test::FixedClock::kStamp;
    const struct {
        Fill at;
        std::size_t left;
        std::vector<std::string> kept;  // besides the tracked video
        std::string kept_line;          // how the line of the stopped run ends
    } cases[] = {
        {Fill::BeforeRun, 0, {}, "No tracked video was kept; no other result file was written."},
        {Fill::BeforePdf,
         0,
         {},
         "The tracked video holds frames 1 to 12; no other result file "
         "was written."},
        {Fill::BeforeMotionPdf,
         0,
         {"Velocity_"},
         "The tracked video holds frames 1 to 12; also "
         "written: Velocity_" +
             ts + ".pdf."},
        {Fill::AfterPdf,
         0,
         {"Velocity_", "Motion_"},
         "The tracked video holds frames 1 to 12; also "
         "written: Velocity_" +
             ts + ".pdf, Motion_" + ts + ".pdf."},
        {Fill::AfterLog,
         0,
         {"Velocity_", "Motion_", "Log_"},
         "The tracked video holds frames 1 to 12; also "
         "written: Velocity_" +
             ts + ".pdf, Motion_" + ts + ".pdf, Log_" + ts + ".txt."},
        // Part of the workbook fits.
        {Fill::AfterScreenshot,
         4096,
         {"Velocity_", "Motion_", "Log_", "Screenshot_"},
         "The tracked video holds frames 1 to 12; also written: Velocity_" + ts + ".pdf, Motion_" +
             ts + ".pdf, Log_" + ts + ".txt, Screenshot_" + ts + ".png."},
        {Fill::BeforeOverview,
         0,
         {"Velocity_", "Motion_", "Log_", "Screenshot_", "Data_"},
         "The tracked video holds frames 1 to 12; also written: Velocity_" + ts + ".pdf, Motion_" +
             ts + ".pdf, Log_" + ts + ".txt, Screenshot_" + ts + ".png, Data_" + ts + ".xlsx."},
    };
    test::FixedClock clock;
    open_video(12, 10);
    schedule("1", "1", "12");
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.at));
        test::SmallDisk disk(2 << 20);
        SKELVANTO_REQUIRE_MOUNTED(disk);
        fs::create_directory(disk / "Results");
        state.save_folder = (disk / "Results").string();
        FillingHost filling;
        filling.texts = host.texts;
        filling.disk = &disk;
        filling.at = c.at;
        filling.left = c.left;
        if (c.at == Fill::BeforeRun)
            disk.fill(0);

        RunResults results;
        RunRecord r;
        EXPECT_THROW(run_video(state, filling, &results, nullptr, &r), Abandon);

        const std::string& log = filling.log;
        const std::string last_line = log.substr(log.rfind('\n', log.size() - 2) + 1);
        EXPECT_TRUE(last_line.starts_with("Run stopped after its last frame: ")) << last_line;
        EXPECT_TRUE(last_line.ends_with(c.kept_line + "\n")) << last_line;

        std::set<std::string> expected;
        if (c.at != Fill::BeforeRun)
            expected.insert("Tracked_" + ts + ".avi");
        for (const std::string& prefix : c.kept) {
            for (const std::string& name : run_files(ts, ""))
                if (name.starts_with(prefix))
                    expected.insert(name);
        }
        EXPECT_EQ(name_set(disk / "Results"), expected);
        if (c.at == Fill::BeforeRun) {
            // The writer could not put a byte of it on the disk.
            EXPECT_TRUE(log.starts_with(
                "The tracked video cannot be written: the file could not be written completely "
                "(is the disk full?). The run goes on without it.\nAverage Velocity"))
                << log;
            EXPECT_TRUE(r.tracked_video_path.empty());
        } else {
            EXPECT_EQ(playable_frames(r.tracked_video_path), 12);
        }
        // The run names the kept files, and each holds all it should.
        const std::pair<const std::string*, std::string> files[] = {
            {&results.pdf_path, test::RecordingHost::kPdfStandIn},
            {&results.motion_pdf_path, test::RecordingHost::kPdfStandIn},
            {&results.log_path, log.substr(0, log.find("Run stopped")) + "\n\n"},
            {&results.screenshot_path, test::RecordingHost::kPngStandIn}};
        for (std::size_t i = 0; i < std::size(files); ++i) {
            const std::string& path = *files[i].first;
            EXPECT_EQ(path.empty(), i >= c.kept.size()) << path;
            if (!path.empty()) {
                EXPECT_TRUE(expected.count(fs::path(path).filename().string())) << path;
                EXPECT_EQ(read_file(path), files[i].second) << path;
            }
        }
        EXPECT_EQ(results.workbook_path.empty(), c.at != Fill::BeforeOverview);
        EXPECT_TRUE(results.overview_path.empty());
    }
}

}  // namespace
}  // namespace skelvanto

namespace skelvanto {
namespace {

// The motion analysis takes the times the file stores only where they depart from frame / fps by
// more than a frame interval, and then says so in one log line. A black square crosses white by
// 3 px a frame at 25 fps; in the second file every frame from the 20th (from 0) is shown 0.8 s
// later.
TEST(MotionTimes, StoredTimesReplaceFrameOverFpsOnlyWhereTheyDiffer) {
    struct Case {
        const char* name;
        const char* timing;  // appended to the filter graph, and ffmpeg's frame-rate mode
        bool stored;
    };
    const Case cases[] = {
        {"constant rate", "\" -fps_mode cfr", false},
        {"pause before frame 21", ",setpts='N/25/TB+gte(N,20)*0.8/TB'\" -fps_mode vfr", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path video = test::ffmpeg_video(
            dir / "clip.mp4", std::string("-f lavfi -i color=white:size=160x96:rate=25 "
                                          "-f lavfi -i color=black:size=14x14:rate=25 "
                                          "-filter_complex \"[0][1]overlay=x=10+n*3:y=40") +
                                  c.timing + " -frames:v 40 -c:v libx264 -pix_fmt yuv420p");
        RunInput state;
        state.video.path = video.string();
        state.save_folder = (dir / "Results").string();
        state.video.frames = 40;
        state.video.fps = 25;
        state.video.width = 160;
        state.video.height = 96;
        state.video.height_resize = 288;
        state.mode = RunMode::Tracking;
        test::RecordingHost host;
        host.texts[Param::StartFrame] = "1";
        host.texts[Param::SkipFrame] = "1";
        host.texts[Param::EndFrame] = "40";
        RunResults results;
        const RunRecord r = test::run_video(state, host, &results);
        ASSERT_EQ(results.motion.frames.size(), 40u);
        const bool said = host.log.find(
                              "Frame times: the video stores times that differ from "
                              "frame / fps by up to 0.8 s (frame 21); the motion "
                              "analysis uses the stored times.\n") != std::string::npos;
        EXPECT_EQ(said, c.stored) << host.log;
        EXPECT_EQ(results.motion_times, c.stored ? "stored in the video" : "frame / fps");
        for (std::size_t i = 0; i < 40; ++i) {
            // The rows keep frame / fps either way.
            EXPECT_DOUBLE_EQ(r.t[i], i / 25.0);
            const double expected = i / 25.0 + (c.stored && i >= 20 ? 0.8 : 0.0);
            EXPECT_NEAR(results.motion.frames[i].time_s, expected, 1e-9) << "frame " << i + 1;
        }
        // The step into the pause covers 0.84 s of stored time, not 0.04 s: its speed is its
        // length over that.
        const FrameMotion& after_pause = results.motion.frames[20];
        ASSERT_TRUE(after_pause.speed_um_s && after_pause.displacement_um) << host.log;
        EXPECT_NEAR(*after_pause.speed_um_s * (c.stored ? 0.84 : 0.04),
                    *after_pause.displacement_um, 1e-9);
    }
}

}  // namespace
}  // namespace skelvanto
