// The `skelvanto track` command, run as a child process on videos drawn here.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/cli_support.h"
#include "parameters/settings_file.h"
#include "support/pdf_tools.h"
#include "support/recording_host.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "support/xlsx_reader.h"
#include "tracking/overview.h"
#include "tracking/run_input.h"
#include "tracking/workbook.h"
#include "video/video_properties.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::has_prefix;
using test::names_in;
using test::Outcome;
using test::run_cli;
using test::run_json;
using test::square_video;
using test::write_text;

class TrackCommandTest : public ::testing::Test {
  public:
    test::TempDir dir;
};

// Two layered files, a --set and --frames give the run that the window gives with the same
// texts and regions typed in: the same frames and centres, in pixels and micrometres.
TEST_F(TrackCommandTest, TracksAsTheWindowsRunDoes) {
    const fs::path video = square_video(dir / "v.avi", 12);
    write_text(dir / "base.toml",
               "[segmentation]\nglobal_threshold = 100\n[calibration]\npixel_size = 4.8\n"
               "[frames]\nstart = 1\nskip = 1\nend = 3\n");
    write_text(dir / "over.toml",
               "[segmentation]\nglobal_threshold = 140\n[calibration]\npixel_size = 5.86\n"
               "[regions]\ncrop = [10, 30, 200, 150]\n");
    const fs::path out = dir / "out";
    const Outcome o =
        run_cli({"track", video.string(), "--settings", (dir / "base.toml").string(), "--settings",
                 (dir / "over.toml").string(), "--set", "calibration.magnification=20", "--frames",
                 "2:2:11", "--out", out.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;

    // The same run in this process, with the texts and the crop set by hand.
    test::RecordingHost host;
    host.texts[Param::GlobalThreshold] = "140";
    host.texts[Param::PixelSize] = "5.86";
    host.texts[Param::Magnification] = "20";
    host.texts[Param::StartFrame] = "2";
    host.texts[Param::SkipFrame] = "2";
    host.texts[Param::EndFrame] = "11";
    RunInput s;
    s.video.path = video.string();
    s.save_folder = (dir / "window").string();
    fs::create_directory(*s.save_folder);
    const RawVideoProperties raw = read_video_properties(s.video.path);
    s.video.frames = static_cast<long long>(raw.frame_count);
    s.video.fps = whole_fps(raw.fps);
    s.video.width = static_cast<long long>(raw.width);
    s.video.height = static_cast<long long>(raw.height);
    s.video.height_resize = resized_height(kLiveViewWidth, *s.video.width, *s.video.height);
    s.regions = {10, 30, 200, 150, {}};
    s.mode = RunMode::Tracking;
    RunResults results;
    const RunRecord r = test::run_video(s, host, &results);
    const VelocityAnalysis& a = results.analysis;

    const auto rows = csv_rows(out / "track.csv");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"frame", "time_s", "found", "x_px", "y_px", "x_um",
                                                 "y_um", "area_px", "displacement_um", "speed_um_s",
                                                 "heading_deg", "turn_deg_s"}));
    ASSERT_EQ(r.processed_frames, (std::vector<long long>{2, 4, 6, 8, 10}));
    ASSERT_EQ(rows.size(), r.processed_frames.size() + 1);
    for (std::size_t i = 0; i < r.processed_frames.size(); ++i) {
        const auto& row = rows[i + 1];
        ASSERT_GE(row.size(), 8u) << "row " << i + 1;
        EXPECT_EQ(std::stoll(row[0]), r.processed_frames[i]);
        EXPECT_DOUBLE_EQ(std::stod(row[1]), r.t[i]);
        EXPECT_EQ(row[2], r.failed[i] ? "0" : "1");
        EXPECT_EQ(std::stoi(row[3]), a.x_list_pixel[i]);
        EXPECT_EQ(std::stoi(row[4]), a.y_list_pixel[i]);
        EXPECT_DOUBLE_EQ(std::stod(row[5]), a.x_list[i]);
        EXPECT_DOUBLE_EQ(std::stod(row[6]), a.y_list[i]);
        // The square of frame n stands at (15 + 5n, 58 + 2n), less the crop's corner.
        const long long n = r.processed_frames[i];
        EXPECT_EQ(std::stoi(row[3]), 15 + 5 * n - 10);
        EXPECT_EQ(std::stoi(row[4]), 58 + 2 * n - 30);
        EXPECT_EQ(row[7], "400.0");  // the square's outline encloses 20 x 20 pixels
        // Each step is (10, 4) pixels of 0.293 µm over 0.2 s, heading atan(4 / 10), straight on.
        if (i > 0) {
            ASSERT_GE(row.size(), 11u);
            const double step = std::hypot(10.0, 4.0) * 5.86 / 20;
            EXPECT_NEAR(std::stod(row[8]), step, 1e-9);
            EXPECT_NEAR(std::stod(row[9]), step / 0.2, 1e-9);
            EXPECT_NEAR(std::stod(row[10]), std::atan2(4.0, 10.0) * 180 / M_PI, 1e-9);
        }
        if (i > 1) {
            ASSERT_EQ(row.size(), 12u);
            EXPECT_NEAR(std::stod(row[11]), 0.0, 1e-9);
        }
    }
    // A straight run at constant speed: MSD(τ) = (vτ)², one row per lag up to a quarter of
    // the frames.
    const auto msd = csv_rows(out / "msd.csv");
    EXPECT_EQ(msd[0], (std::vector<std::string>{"lag_s", "msd_um2", "pairs"}));
    ASSERT_EQ(msd.size(), 2u);  // 5 frames: lag 1 only
    const double speed = std::hypot(10.0, 4.0) * 5.86 / 20 / 0.2;
    EXPECT_NEAR(std::stod(msd[1][0]), 0.2, 1e-12);
    EXPECT_NEAR(std::stod(msd[1][1]), std::pow(speed * 0.2, 2), 1e-9);
    EXPECT_EQ(msd[1][2], "4");

    // The run's own files, without a screenshot, and a settings file that reproduces it.
    const auto names = names_in(out);
    for (const char* prefix : {"Data_", "Log_", "Velocity_", "Motion_", "Settings_", "Tracked_"})
        EXPECT_TRUE(has_prefix(names, prefix)) << prefix;
    EXPECT_FALSE(has_prefix(names, "Screenshot_"));
    // The overview picture, which run.json names, is the window's.
    const std::string overview = run_json(out).value("files")["overview"].toString().toStdString();
    EXPECT_TRUE(overview.starts_with("Overview_") && overview.ends_with(".png")) << overview;
    const cv::Mat picture = cv::imread((out / overview).string());
    EXPECT_EQ(picture.size(), overview_layout({190, 120}, 4).size);
    EXPECT_TRUE(test::same_pixels(picture, cv::imread(results.overview_path)));
    for (const auto& name : names) {
        if (name.rfind("Settings_", 0) == 0) {
            const RunSettings written = read_settings_file((out / name).string());
            EXPECT_EQ(written[Param::GlobalThreshold], "140");
            EXPECT_EQ(written[Param::Magnification], "20");
            EXPECT_EQ(written[Param::StartFrame], "2");
            EXPECT_EQ(written.crop, (CropCorners{10, 30, 200, 150}));
        }
    }
}

// Without --out the results go to Results/<video name>/ beside the video; --no-video leaves the
// tracked video out and nothing else.
TEST_F(TrackCommandTest, DefaultFolderAndNoVideo) {
    const fs::path video = square_video(dir / "clip.avi", 6);
    write_text(dir / "s.toml", "[frames]\nend = 5\n");
    const Outcome o =
        run_cli({"track", video.string(), "--settings", (dir / "s.toml").string(), "--no-video"});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const fs::path out = dir / "Results" / "clip";
    const auto names = names_in(out);
    EXPECT_FALSE(has_prefix(names, "Tracked_"));
    for (const char* prefix : {"Data_", "Log_", "Velocity_", "Settings_", "track.csv"})
        EXPECT_TRUE(has_prefix(names, prefix)) << prefix;
    EXPECT_EQ(csv_rows(out / "track.csv").size(), 6u);
}

// run.json and summarize carry the mean speed along the path and the net velocity; a run that
// found nothing has no velocity at all (null, and empty cells) and a warning that says what to
// try. The frame rate in run.json is the one the motion took, and says where it came from.
TEST_F(TrackCommandTest, SpeedsWarningsAndFrameRateInTheRecords) {
    // The square moves (5, 2) px a frame at 10 fps; frames 1 to 16 take 1.5 s.
    const fs::path video = square_video(dir / "found.avi", 16);
    const fs::path bright = test::write_test_video(
        dir / "bright.avi", {.width = 200, .height = 100, .frames = 5, .fps = 10, .fourcc = "FFV1"},
        [](cv::Mat& frame, int i) {
            frame.setTo(cv::Scalar(0, 0, 0));
            cv::circle(frame, {20 + 3 * i, 30}, 8, cv::Scalar(255, 255, 255), cv::FILLED);
        });
    const fs::path out = dir / "out";
    ASSERT_EQ(
        run_cli({"track", video.string(), "--frames", "1:1:16", "--out", (out / "found").string()})
            .exit_code,
        0);
    const Outcome nothing = run_cli({"track", bright.string(), "--frames", "1:1:5", "--set",
                                     "calibration.fps=50", "--out", (out / "nothing").string()});
    ASSERT_EQ(nothing.exit_code, 0) << nothing.err;

    const double speed = std::hypot(5.0, 2.0) * 0.48 * 10;
    const QJsonObject found = run_json(out / "found");
    EXPECT_NEAR(found.value("mean_speed_um_s").toDouble(), speed, 1e-9);
    EXPECT_NEAR(found.value("net_velocity_um_s").toDouble(), speed, 1e-9);
    EXPECT_TRUE(found.value("velocity_start_end_um_s").isDouble());
    EXPECT_TRUE(found.value("warnings").isArray());
    EXPECT_TRUE(found.value("warnings").toArray().isEmpty());
    EXPECT_EQ(found.value("fps").toDouble(), 10.0);
    EXPECT_EQ(found.value("fps_source").toString().toStdString().rfind("stored in the video", 0),
              0u);
    EXPECT_TRUE(found.value("motion")["localisation_error_um"].isDouble());

    const QJsonObject none = run_json(out / "nothing");
    for (const char* key : {"velocity_start_end_um_s", "velocity_1s_interval_um_s",
                            "mean_speed_um_s", "net_velocity_um_s"}) {
        EXPECT_TRUE(none.value(key).isNull()) << key;
    }
    const std::string warning =
        "No object was found in any tracked frame: for a bright object on a dark background "
        "tick Mask/Crop > Bright object on dark background, or change the threshold.";
    ASSERT_EQ(none.value("warnings").toArray().size(), 1);
    EXPECT_EQ(none.value("warnings")[0].toString().toStdString(), warning);
    EXPECT_EQ(none.value("fps").toDouble(), 50.0);
    EXPECT_EQ(none.value("fps_source").toString(), "calibration.fps");
    const auto names = names_in(out / "nothing");
    const auto log = std::find_if(names.begin(), names.end(),
                                  [](const std::string& n) { return n.rfind("Log_", 0) == 0; });
    ASSERT_NE(log, names.end());
    std::ifstream log_file(out / "nothing" / *log);
    const std::string log_text((std::istreambuf_iterator<char>(log_file)), {});
    EXPECT_NE(log_text.find(warning + "\n"), std::string::npos) << log_text;

    const Outcome summary = run_cli({"summarize", out.string()});
    ASSERT_EQ(summary.exit_code, 0) << summary.err;
    std::istringstream table(summary.out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(table, line);) {
        std::vector<std::string> cells;
        std::istringstream cells_of(line + ",");
        for (std::string cell; std::getline(cells_of, cell, ',');)
            cells.push_back(cell);
        rows.push_back(cells);
    }
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), 18u);
    EXPECT_EQ(rows[0][12], "mean_speed_um_s");
    EXPECT_EQ(rows[0][13], "net_velocity_um_s");
    EXPECT_EQ(rows[0][17], "warnings");
    // Sorted by folder: "found", then "nothing", whose warnings (with commas, in quotes) hold
    // that nothing was tracked and the run's own.
    ASSERT_EQ(rows[1].size(), 18u);
    EXPECT_NEAR(std::stod(rows[1][12]), speed, 1e-9);
    EXPECT_EQ(rows[1][17], "");
    ASSERT_GE(rows[2].size(), 18u);
    for (std::size_t column : {3u, 4u, 12u, 13u})
        EXPECT_EQ(rows[2][column], "") << rows[0][column];
}

// The text of the one file in `folder` whose name starts with `prefix`; "" when there is none.
std::string file_starting(const fs::path& folder, const std::string& prefix) {
    for (const std::string& name : names_in(folder)) {
        if (name.rfind(prefix, 0) == 0) {
            std::ifstream in(folder / name, std::ios::binary);
            return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    return {};
}

// With no options the whole video is tracked, whatever its length, and the log starts as the
// window's does after opening the video: its path and its Video Info line.
TEST_F(TrackCommandTest, WithoutOptionsTheWholeVideoIsTracked) {
    const fs::path out = dir / "out";
    const fs::path video = square_video(dir / "v.avi", 17);
    const Outcome o = run_cli({"track", video.string(), "--out", out.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(csv_rows(out / "track.csv").size(), 18u);
    const QJsonObject run = run_json(out);
    EXPECT_EQ(run.value("frames_processed").toInt(), 17);
    EXPECT_EQ(run.value("frames_not_tracked").toInt(), 0);
    EXPECT_EQ(run.value("warnings").toArray(), QJsonArray());
    EXPECT_EQ(run.value("settings")["frames"]["end"].toString(), "last");
    EXPECT_TRUE(file_starting(out, "Log_")
                    .starts_with(fs::absolute(video).string() +
                                 "\nVideo Info: 240x160, 17 frames, 10 fps, "))
        << file_starting(out, "Log_");
    EXPECT_NE(file_starting(out, "Settings_").find("\nend = \"last\"\n"), std::string::npos);
}

// A video that ends before End Frame, or that stops decoding, keeps the analysis of the frames
// it held: every result file, a done run with a warning, and one log line that says why.
TEST_F(TrackCommandTest, AVideoThatEndsEarlyKeepsItsAnalysis) {
    const fs::path whole = square_video(dir / "whole.avi", 12);
    // Motion JPEG cut in half still opens and still claims its 40 frames.
    const fs::path cut = test::write_test_video(
        dir / "cut.avi", {.width = 64, .height = 48, .frames = 40, .fps = 10, .fourcc = "MJPG"},
        [](cv::Mat& frame, int i) {
            cv::rectangle(frame, cv::Rect(10 + i, 12, 20, 20), cv::Scalar(0, 0, 0), cv::FILLED);
        });
    test::truncate_file(cut, 0.5);
    const int readable = test::playable_frames(cut);
    ASSERT_GT(readable, 2);
    ASSERT_LT(readable, 40) << "the cut should lose frames";
    const std::string last = std::to_string(readable);
    const struct {
        const char* name;
        fs::path video;
        std::vector<std::string> options;
        int frames;
        std::string line;
    } cases[] = {
        {"End Frame past the end",
         whole,
         {"--frames", "1:1:500"},
         12,
         "End Frame 500 is past the last frame, 12, of this video; the run ended there."},
        {"a truncated file",
         cut,
         {},
         readable,
         "Frame " + std::to_string(readable + 1) +
             " cannot be decoded; the run ended after frame " + last + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out" / c.video.stem();
        std::vector<std::string> args = {"track", c.video.string(), "--out", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome o = run_cli(args);
        ASSERT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
        const QJsonObject run = run_json(out);
        EXPECT_EQ(run.value("status").toString(), "done");
        EXPECT_EQ(run.value("warnings").toArray(), QJsonArray({QString::fromStdString(c.line)}));
        EXPECT_EQ(run.value("frames_processed").toInt(), c.frames);
        EXPECT_EQ(csv_rows(out / "track.csv").size(), c.frames + 1u);
        const auto names = names_in(out);
        for (const char* prefix :
             {"Data_", "Log_", "Velocity_", "Motion_", "Settings_", "Tracked_", "msd.csv"})
            EXPECT_TRUE(has_prefix(names, prefix)) << prefix;
        const std::string log = file_starting(out, "Log_");
        EXPECT_NE(log.find("\n" + c.line + "\nAverage Velocity (start-end frame) = "),
                  std::string::npos)
            << log;
    }
}

// A straight run at constant speed has D = 0, v = its speed and σ = 0: the MSD fit's terms, each
// under its own name, the same in run.json, summarize and the workbook's motion sheet. D and v
// swapped anywhere, or a D that rounding takes below 0, turn this red.
TEST_F(TrackCommandTest, FitOfAStraightRunInEveryOutput) {
    // The square moves (5, 2) px a frame at 10 fps and 0.48 µm a pixel: 40 frames, 10 lags.
    const fs::path video = square_video(dir / "straight.avi", 40);
    const fs::path out = dir / "out" / "straight";
    const Outcome o = run_cli({"track", video.string(), "--out", out.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const double speed = std::hypot(5.0, 2.0) * 0.48 * 10;

    const QJsonObject motion = run_json(out).value("motion").toObject();
    ASSERT_TRUE(motion.value("diffusion_um2_s").isDouble());
    EXPECT_NEAR(motion.value("diffusion_um2_s").toDouble(), 0, 1e-9);
    EXPECT_NEAR(motion.value("propulsion_speed_um_s").toDouble(), speed, 1e-9);
    EXPECT_NEAR(motion.value("localisation_error_um").toDouble(), 0, 1e-6);
    EXPECT_NEAR(motion.value("mean_speed_um_s").toDouble(), speed, 1e-9);
    EXPECT_EQ(motion.value("fit_lags").toDouble(), 10.0);

    const Outcome summary = run_cli({"summarize", (dir / "out").string()});
    ASSERT_EQ(summary.exit_code, 0) << summary.err;
    const fs::path table = dir / "summary.csv";
    write_text(table, summary.out);
    const auto rows = csv_rows(table);
    ASSERT_EQ(rows.size(), 2u);
    const auto column = [&](const std::string& name) {
        const auto at = std::find(rows[0].begin(), rows[0].end(), name);
        EXPECT_NE(at, rows[0].end()) << name;
        return std::stod(rows[1].at(std::size_t(at - rows[0].begin())));
    };
    EXPECT_NEAR(column("diffusion_um2_s"), 0, 1e-9);
    EXPECT_NEAR(column("propulsion_speed_um_s"), speed, 1e-9);
    EXPECT_NEAR(column("mean_speed_um_s"), speed, 1e-9);

    const auto names = names_in(out);
    const auto data = std::find_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.rfind("Data_", 0) == 0; });
    ASSERT_NE(data, names.end());
    const test::XlsxSheet sheet = test::read_xlsx(out / *data).sheet("motion");
    // The summary rows by their labels.
    const auto value_of = [&](const char* label) {
        for (const auto& [ref, cell] : sheet.cells) {
            if (ref[0] == 'A' && cell.text == label) {
                const test::XlsxCell& value = sheet.at("B" + ref.substr(1));
                EXPECT_EQ(value.type, test::XlsxCell::Type::Number) << label;
                return value.number;
            }
        }
        ADD_FAILURE() << "no row " << label;
        return std::nan("");
    };
    EXPECT_NEAR(value_of(kMotionSummaryLabels[0]), 0, 1e-9);       // D
    EXPECT_NEAR(value_of(kMotionSummaryLabels[1]), speed, 1e-9);   // v
    EXPECT_NEAR(value_of(kMotionSummaryLabels[8]), 0, 1e-6);       // σ
    EXPECT_NEAR(value_of(kMotionSummaryLabels[10]), speed, 1e-9);  // mean speed
}

// Every refusal ends with its code and one message naming the cause, and writes no result.
TEST_F(TrackCommandTest, RefusalsAndTheirExitCodes) {
    const fs::path video = square_video(dir / "v.avi", 10);
    write_text(dir / "typo.toml", "[segmentation]\ntreshold = 3\n");
    write_text(dir / "ok.toml", "[frames]\nend = 4\n");
    write_text(dir / "not_a_video.avi", "just text");
    write_text(dir / "a_file", "x");
    const std::string ok = (dir / "ok.toml").string();
    const std::string out = (dir / "out").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;       // part of the last line on standard error
        bool run_started = false;  // else that line is all there is on standard error
    };
    const Case cases[] = {
        {"unknown key",
         {"--settings", (dir / "typo.toml").string()},
         2,
         "unknown key \"segmentation.treshold\""},
        {"--set without =", {"--settings", ok, "--set", "foo"}, 2, "--set \"foo\""},
        {"--set unknown key", {"--settings", ok, "--set", "frames.last=3"}, 2, "frames.last"},
        {"missing settings file", {"--settings", (dir / "none.toml").string()}, 2, "none.toml"},
        {"--frames with two parts", {"--settings", ok, "--frames", "1:2"}, 2, "START:SKIP:END"},
        {"unknown option", {"--settings", ok, "--fast"}, 2, "unknown option --fast"},
        {"unreadable control text",
         {"--set", "calibration.pixel_size=\"4,8\""},
         2,
         "Pixel Size \"4,8\"",
         true},
        {"missing video",
         {"--settings", ok, "--video-is", (dir / "none.avi").string()},
         3,
         "no such video file"},
        {"not a video",
         {"--settings", ok, "--video-is", (dir / "not_a_video.avi").string()},
         3,
         "cannot be read as a video"},
        // Settings that cannot work with this video are code 2 wherever the run finds them.
        {"start frame past the end",
         {"--frames", "15:1:20"},
         2,
         "Start Frame 15 is past the last frame, 10, of this video",
         true},
        {"end frame before start frame",
         {"--frames", "5:1:3"},
         2,
         "no frame is scheduled: Start Frame comes after End Frame",
         true},
        {"skip frame above the frame rate",
         {"--frames", "1:11:10"},
         2,
         "no velocity can be sampled: Skip Frame 11 is more than the frame rate 10",
         true},
        {"frame rate below 1 a second",
         {"--settings", ok, "--set", "calibration.fps=0.5"},
         2,
         "no velocity can be sampled: Skip Frame 1 is more than the frame rate 0.5",
         true},
        {"frame rate 0", {"--set", "calibration.fps=0"}, 2, "calibration.fps 0 is not", true},
        {"pixel size 0",
         {"--settings", ok, "--set", "calibration.pixel_size=0"},
         2,
         "the scale bar cannot be drawn with a pixel size of 0",
         true},
        {"magnification 0",
         {"--settings", ok, "--set", "calibration.magnification=0"},
         2,
         "Magnification times C-Mount is 0",
         true},
        {"no number of micrometres per pixel",
         {"--settings", ok, "--set", "calibration.pixel_size=\"1e999\"", "--set",
          "calibration.magnification=\"1e999\""},
         2,
         "Pixel Size / (Magnification times C-Mount) is inf / inf",
         true},
        {"reversed crop",
         {"--settings", ok, "--set", "regions.crop=[100, 100, 10, 10]"},
         2,
         "the crop holds no pixel of the frame",
         true},
        {"crop beyond the frame",
         {"--settings", ok, "--set", "regions.crop=[30, 20, 500, 400]"},
         2,
         "regions.crop [30, 20, 500, 400]: it reaches beyond the video's 240x160 frame"},
        {"crop corner left of the frame",
         {"--settings", ok, "--set", "regions.crop=[-1, 0, 20, 20]"},
         2,
         "regions.crop [-1, 0, 20, 20]: it reaches beyond the video's 240x160 frame"},
        {"mask corner beyond the frame",
         {"--settings", ok, "--set", "regions.mask=[[0, 0], [241, 0], [0, 100]]"},
         2,
         "regions.mask: its corner (241, 0) lies beyond the video's 240x160 frame"},
        {"mask corner beyond the crop",
         {"--settings", ok, "--set", "regions.crop=[0, 0, 100, 80]", "--set",
          "regions.mask=[[0, 0], [100, 0], [0, 81]]"},
         2,
         "regions.mask: its corner (0, 81) lies beyond the crop's 100x80 frame"},
        {"output folder below a file",
         {"--settings", ok, "--out", (dir / "a_file" / "out").string()},
         4,
         "cannot create the output folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"track"};
        std::string video_arg = video.string();
        bool out_given = false;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i] == "--video-is") {
                video_arg = c.args[++i];
                continue;
            }
            out_given |= c.args[i] == "--out";
            args.push_back(c.args[i]);
        }
        args.insert(args.begin() + 1, video_arg);
        if (!out_given) {
            args.push_back("--out");
            args.push_back(out);
        }
        const Outcome o = run_cli(args);
        EXPECT_EQ(o.exit_code, c.code) << o.err;
        EXPECT_NE(o.err.find("skelvanto track: "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        if (!c.run_started) {
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            EXPECT_FALSE(fs::exists(dir / "out" / "track.csv"));
            EXPECT_FALSE(fs::exists(dir / "out" / "run.json"));
        } else {
            // A run that started records how it ended.
            const QJsonObject run = run_json(dir / "out");
            EXPECT_EQ(run.value("status").toString(), "stopped");
            EXPECT_EQ(run.value("exit_status").toInt(), c.code);
        }
        fs::remove_all(dir / "out");
    }
}

// A cell of a CSV table: empty, or a finite number written out in full. "inf" and "nan" are no
// numbers a table reader takes.
bool empty_or_finite(const std::string& cell) {
    if (cell.empty())
        return true;
    // strtod, unlike stod, takes a subnormal value as the number it is.
    char* end = nullptr;
    const double value = std::strtod(cell.c_str(), &end);
    return end == cell.c_str() + cell.size() && std::isfinite(value);
}

// Calibrations and frame rates a text can hold that make positions, steps, speeds or the MSD
// overflow to inf, come out as nan, or fall into the subnormals: each run finishes, with every
// file whole and readable and no temporary file left, and its tables show such values empty.
TEST_F(TrackCommandTest, CalibrationExtremesFinishWithWholeFiles) {
    const fs::path video = square_video(dir / "v.avi", 20);
    const struct {
        const char* name;
        std::vector<std::string> sets;
    } cases[] = {
        {"pixel size inf", {"calibration.pixel_size=\"1e999\""}},
        {"pixel size 1e308", {"calibration.pixel_size=\"1e308\""}},
        {"pixel size 1e306: the MSD overflows", {"calibration.pixel_size=\"1e306\""}},
        {"magnification 1e-307", {"calibration.magnification=\"1e-307\""}},
        {"subnormal pixel size", {"calibration.pixel_size=\"1e-320\""}},
        {"magnification 1e308", {"calibration.magnification=\"1e308\""}},
        {"frame rate 1e308: the speeds overflow", {"calibration.fps=\"1e308\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "runs" / std::to_string(&c - cases);
        std::vector<std::string> args = {"track", video.string(), "--out", out.string()};
        for (const std::string& s : c.sets)
            args.insert(args.end(), {"--set", s});
        const Outcome o = run_cli(args);
        ASSERT_EQ(o.exit_code, 0) << o.err;

        const QJsonObject run = run_json(out);
        EXPECT_EQ(run.value("status").toString(), "done");
        const auto names = names_in(out);
        for (const std::string& name : names)
            EXPECT_TRUE(name[0] != '.' || name == ".skelvanto.lock") << name;
        for (const char* prefix : {"Data_", "Log_", "Velocity_", "Motion_", "msd.csv"})
            ASSERT_TRUE(has_prefix(names, prefix)) << prefix;

        for (const char* table : {"track.csv", "msd.csv"}) {
            const auto rows = csv_rows(out / table);
            ASSERT_GT(rows.size(), 1u) << table;
            for (std::size_t r = 1; r < rows.size(); ++r) {
                for (const std::string& cell : rows[r])
                    EXPECT_TRUE(empty_or_finite(cell)) << table << " row " << r << ": " << cell;
            }
        }
        EXPECT_EQ(csv_rows(out / "track.csv").size(), 21u);

        for (const std::string& name : names) {
            if (name.starts_with("Velocity_") || name.starts_with("Motion_")) {
                EXPECT_EQ(test::pdf_page_count(out / name), 1) << name;
            }
            if (!name.starts_with("Data_"))
                continue;
            test::XlsxBook book;
            ASSERT_NO_THROW(book = test::read_xlsx(out / name)) << name;
            // Numbers are finite; inf stands as its text.
            for (const test::XlsxSheet& sheet : book.sheets) {
                for (const auto& [ref, cell] : sheet.cells) {
                    if (cell.type == test::XlsxCell::Type::Number) {
                        EXPECT_TRUE(std::isfinite(cell.number)) << sheet.name << " " << ref;
                    }
                    EXPECT_NE(cell.type, test::XlsxCell::Type::Other) << sheet.name << " " << ref;
                }
            }
        }
    }
    // The summary of the runs: one row each, with the same rule for its cells.
    const Outcome summary = run_cli({"summarize", (dir / "runs").string()});
    ASSERT_EQ(summary.exit_code, 0) << summary.err;
    std::istringstream table(summary.out);
    std::string line;
    std::getline(table, line);
    // The warnings come last.
    const auto warnings_column = static_cast<int>(std::count(line.begin(), line.end(), ','));
    ASSERT_TRUE(line.ends_with(",warnings")) << line;
    int rows = 0;
    for (; std::getline(table, line); ++rows) {
        std::istringstream cells(line + ",");
        int column = 0;
        for (std::string cell; std::getline(cells, cell, ','); ++column) {
            // All but the texts: the video, the settings' hash, the status, the folder and the
            // warnings, the only one that may hold commas.
            if (column != 0 && column != 6 && column != 7 && column != 14 &&
                column < warnings_column) {
                EXPECT_TRUE(empty_or_finite(cell)) << line;
            }
        }
    }
    EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

// A disk that takes the frames but not the result files: the run stops after its last frame,
// and the code says that a result file could not be written.
TEST_F(TrackCommandTest, FullDiskAfterTheFrames) {
    test::SmallDisk disk(1 << 20);
    SKELVANTO_REQUIRE_MOUNTED(disk);
    const fs::path video = square_video(dir / "v.avi", 6);
    // Room for run.json (twice, while it is replaced) and track.csv, not for the velocity PDF.
    disk.fill(16 << 10);
    const Outcome o = run_cli({"track", video.string(), "--frames", "1:1:5", "--no-video", "--out",
                               disk.path().string()});
    EXPECT_EQ(o.exit_code, 4) << o.err;
    EXPECT_NE(o.err.find("Run stopped after its last frame"), std::string::npos) << o.err;
    EXPECT_EQ(csv_rows(disk / "track.csv").size(), 6u);
    const QJsonObject run = run_json(disk.path());
    EXPECT_EQ(run.value("status").toString(), "stopped");
    EXPECT_EQ(run.value("exit_status").toInt(), 4);
    // No velocity PDF, and no temporary file of one or of run.json.
    for (const auto& name : names_in(disk.path())) {
        EXPECT_NE(name.rfind("Velocity_", 0), 0u) << name;
        EXPECT_TRUE(name[0] != '.' || name == ".skelvanto.lock") << name;
    }
}

// A disk that fills while track.csv grows: the run stops with code 4, and the file keeps whole
// rows only, however much room each amount left gives the last one.
TEST_F(TrackCommandTest, FullDiskDuringTheFramesLeavesWholeRows) {
    const fs::path video = square_video(dir / "v.avi", 500);
    // Room for run.json and one to three pages of track.csv, each cutting the rows at another
    // place.
    for (const std::size_t left : {8u << 10, 12u << 10, 16u << 10}) {
        SCOPED_TRACE(left);
        test::SmallDisk disk(1 << 20);
        SKELVANTO_REQUIRE_MOUNTED(disk);
        disk.fill(left);
        const Outcome o = run_cli({"track", video.string(), "--no-video", "--progress", "none",
                                   "--out", disk.path().string()});
        EXPECT_EQ(o.exit_code, 4) << o.err;
        EXPECT_NE(o.err.find("track.csv"), std::string::npos) << o.err;

        std::ifstream in(disk / "track.csv", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<std::size_t> cells;
        std::stringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            cells.push_back(std::size_t(std::count(line.begin(), line.end(), ',')) + 1);
        // Some frames were tracked before the disk was full, and not all of them.
        EXPECT_GT(cells.size(), 2u);
        EXPECT_LT(cells.size(), 501u);
        for (std::size_t i = 1; i < cells.size(); ++i)
            EXPECT_EQ(cells[i], cells[0]) << "row " << i;
    }
}

// With the disk full from the start not even run.json can be written: code 4, nothing left.
TEST_F(TrackCommandTest, FullDiskBeforeTheRun) {
    test::SmallDisk disk(1 << 20);
    SKELVANTO_REQUIRE_MOUNTED(disk);
    const fs::path video = square_video(dir / "v.avi", 6);
    disk.fill();
    const Outcome o = run_cli({"track", video.string(), "--frames", "1:1:5", "--no-video", "--out",
                               disk.path().string()});
    EXPECT_EQ(o.exit_code, 4) << o.err;
    EXPECT_NE(o.err.find("run.json"), std::string::npos) << o.err;
    EXPECT_EQ(names_in(disk.path()), (std::vector<std::string>{".skelvanto.lock", "filler"}));
}

// A folder whose run finished with the same settings is skipped; other settings or --force run
// it again, and the folder's records then describe the new run.
TEST_F(TrackCommandTest, RerunSkipsAFinishedFolderUnlessTheSettingsDiffer) {
    const fs::path video = square_video(dir / "v.avi", 8);
    const std::string out = (dir / "out").string();
    auto track = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"track", video.string(), "--frames",
                                         "1:1:6", "--no-video",   "--progress",
                                         "none",  "--out",        out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_cli(args);
    };
    auto workbooks = [&] {
        const auto names = names_in(out);
        return std::count_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.rfind("Data_", 0) == 0; });
    };
    ASSERT_EQ(track({}).exit_code, 0);
    const QString first_hash = run_json(out).value("settings_hash").toString();
    EXPECT_EQ(first_hash.size(), 64);

    const Outcome again = track({});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("skipped"), std::string::npos) << again.err;
    EXPECT_EQ(workbooks(), 1);

    // Other settings: a run, a new hash, and track.csv for the new frame range.
    ASSERT_EQ(track({"--frames", "1:1:4"}).exit_code, 0);
    EXPECT_EQ(workbooks(), 2);
    EXPECT_NE(run_json(out).value("settings_hash").toString(), first_hash);
    EXPECT_EQ(csv_rows(dir / "out" / "track.csv").size(), 5u);

    // The same settings with --force.
    const Outcome forced = track({"--frames", "1:1:4", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.err.find("skipped"), std::string::npos) << forced.err;
    EXPECT_EQ(workbooks(), 3);
}

// SIGTERM in the middle of the frames, even given twice: the run ends after the frame at hand, the
// tracked video plays to its last written frame, track.csv and run.json hold every tracked frame,
// the code is 143, and a rerun starts the folder again. Progress comes as JSON lines, with the
// steps after the frames.
TEST_F(TrackCommandTest, SigtermLeavesAPlayableVideoAndEveryTrackedCentre) {
    // Large frames, so that the run is still in its frames when the signal comes.
    const fs::path video = test::write_test_video(
        dir / "long.avi", {.width = 1280, .height = 720, .frames = 100, .fps = 25});
    const fs::path out = dir / "out";
    QProcess process;
    process.start(QStringLiteral(SKELVANTO_CLI),
                  {"track", QString::fromStdString(video.string()), "--frames", "1:1:0",
                   "--progress", "jsonl", "--out", QString::fromStdString(out.string())});
    ASSERT_TRUE(process.waitForStarted());
    process.setReadChannel(QProcess::StandardError);
    // The first progress line comes after the first tracked frame.
    QByteArray err;
    while (!err.contains("\"event\":\"frames\"") && process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        err += process.readAllStandardError();
    }
    // Twice, as when a job's every process and its parent pass the signal on.
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 143) << err.toStdString();
    EXPECT_TRUE(err.contains("Run ended by SIGTERM after frame")) << err.toStdString();

    const QJsonObject run = run_json(out);
    EXPECT_EQ(run.value("status").toString(), "interrupted");
    EXPECT_EQ(run.value("exit_status").toInt(), 143);
    const int tracked = run.value("frames_processed").toInt();
    EXPECT_GE(tracked, 1);
    EXPECT_LT(tracked, 100);
    EXPECT_EQ(csv_rows(out / "track.csv").size(), static_cast<std::size_t>(tracked) + 1);
    const fs::path tracked_video =
        out / run.value("files")["tracked_video"].toString().toStdString();
    EXPECT_EQ(test::playable_frames(tracked_video), tracked);
    // What a run stopped by a signal writes after its frames.
    EXPECT_FALSE(run.value("files")["workbook"].toString().isEmpty());

    // Every progress line is a JSON object; the steps after the frames are among them.
    QStringList steps;
    for (const QByteArray& line : err.split('\n')) {
        if (!line.startsWith('{'))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        if (doc.object().value("event") == "step")
            steps << doc.object().value("step").toString();
    }
    EXPECT_EQ(steps, (QStringList{"analysis", "velocity PDF", "motion PDF", "log", "workbook",
                                  "overview", "settings"}));

    // Not finished: a rerun starts it again.
    const Outcome again = run_cli({"track", video.string(), "--frames", "1:1:0", "--no-video",
                                   "--progress", "none", "--out", out.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("skipped"), std::string::npos);
    EXPECT_EQ(run_json(out).value("status").toString(), "done");
    EXPECT_EQ(csv_rows(out / "track.csv").size(), 101u);
}

// Every option --help lists for a sub-command is one that sub-command takes, with a value exactly
// when the help names one, and its usage line shows it: the help and the parsing come from one
// table.
TEST(CommandLineHelpTest, EveryOptionItListsParses) {
    test::TempDir dir;
    write_text(dir / "ok.toml", "[frames]\nend = 3\n");
    write_text(dir / "field.csv", "time_s,direction_deg,flash\n0,0,0\n1,90,1\n");
    fs::create_directory(dir / "empty");
    const Outcome help = run_cli({"--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;

    // What a command does with a good option: it gets past its options to what it was given.
    struct Command {
        std::vector<std::string> args;  // before the option
        int code;
        std::string message;
    };
    const std::map<std::string, Command> commands = {
        {"track", {{"track", (dir / "none.avi").string()}, 3, "no such video file"}},
        {"batch", {{"batch", (dir / "none.csv").string()}, 2, "none.csv: cannot be read"}},
        {"summarize", {{"summarize", (dir / "empty").string()}, 0, ""}},
        {"analyze",
         {{"analyze", (dir / "none.csv").string(), "--out", (dir / "analysis").string()},
          2,
          "none.csv: cannot be read"}},
    };
    const std::map<std::string, std::string> values = {
        {"FILE", (dir / "ok.toml").string()},
        {"KEY=VALUE", "frames.end=3"},
        {"DIR", (dir / "out").string()},
        {"START:SKIP:END", "1:1:3"},
        {"MODE", "none"},
        {"N", "1"},
        {"FRACTION", "0.5"},
        {"LIST", "trackmate,csv"},
        {"F", "25"},
        {"S", "0.5"},
        {"FIELD.csv", (dir / "field.csv").string()},
        {"SECONDS", "0.37"},
        {"REGION", "1,1,2,2"},
    };
    std::vector<std::string> section;  // the commands the options below are for
    std::set<std::string> seen;        // "command option"
    std::istringstream lines(help.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ') {
            const std::string head = line.substr(0, line.find(':'));
            section = head == "track and batch" ? std::vector<std::string>{"track", "batch"}
                      : commands.count(head)    ? std::vector<std::string>{head}
                                                : std::vector<std::string>{};
            continue;
        }
        if (line.rfind("  -", 0) != 0)
            continue;
        // "  --jobs N, -j N    help": each spelling, with its value name when it has one.
        const std::string spellings = line.substr(2, line.find("  ", 2) - 2);
        std::istringstream alternatives(spellings);
        std::string alternative;
        while (std::getline(alternatives, alternative, ',')) {
            std::istringstream words(alternative);
            std::string option, value_name;
            words >> option >> value_name;
            for (const std::string& name : section) {
                SCOPED_TRACE(name + " " + option);
                seen.insert(name + " " + option);
                const Command& c = commands.at(name);
                std::vector<std::string> args = c.args;
                // The field log's alignment goes with a field log.
                if (option == "--field-offset" || option == "--field-flash")
                    args.insert(args.end(), {"--field-log", values.at("FIELD.csv")});
                args.push_back(option);
                if (!value_name.empty()) {
                    ASSERT_TRUE(values.count(value_name)) << "no sample for " << value_name;
                    // summarize's FILE is where its table or page goes.
                    args.push_back(name == "summarize" && value_name == "FILE"
                                       ? (dir / "summary.csv").string()
                                       : values.at(value_name));
                }
                const Outcome given = run_cli(args);
                EXPECT_EQ(given.exit_code, c.code) << given.err;
                EXPECT_NE(given.err.find(c.message), std::string::npos) << given.err;
                // Without its value, an option that takes one says so.
                if (!value_name.empty()) {
                    args.pop_back();
                    const Outcome bare = run_cli(args);
                    EXPECT_EQ(bare.exit_code, 2);
                    EXPECT_NE(bare.err.find(option + " needs a value"), std::string::npos)
                        << bare.err;
                }
                // The usage line of the command shows it by its first spelling.
                if (alternative != spellings.substr(0, spellings.find(',')))
                    continue;
                const std::size_t usage = help.out.find("  skelvanto " + name + " ");
                ASSERT_NE(usage, std::string::npos);
                const std::size_t usage_end = help.out.find("\n  skelvanto ", usage + 1);
                EXPECT_NE(help.out.substr(usage, usage_end - usage).find("[" + alternative),
                          std::string::npos);
            }
        }
    }
    // The sections were found where they are.
    for (const char* expected : {"track --frames", "track --settings", "batch --settings",
                                 "batch --jobs", "batch -j", "summarize -o", "track --export",
                                 "batch --export", "analyze --fps", "analyze --um-per-pixel"})
        EXPECT_TRUE(seen.count(expected)) << expected;
}

}  // namespace
}  // namespace skelvanto
