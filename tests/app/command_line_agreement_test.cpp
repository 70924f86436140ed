// The command line, given the settings file a window run wrote, repeats that run: the same
// centres, the same workbook data and the same tracked-video frames.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/main_window.h"
#include "cli/cli_support.h"
#include "common/number_text.h"
#include "support/window_fixture.h"
#include "support/xlsx_reader.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

// A dark square moving right and down, and a smaller dark blob outside the mask that only the
// mask keeps out of the centre.
void square_and_blob(cv::Mat& frame, int i) {
    cv::rectangle(frame, cv::Rect(20 + 2 * i, 30 + i, 18, 18), cv::Scalar(20, 20, 20), cv::FILLED);
    cv::circle(frame, cv::Point(140, 100), 9, cv::Scalar(0, 0, 0), cv::FILLED);
}

class CommandLineAgreementTest : public test::WindowTest {};

TEST_F(CommandLineAgreementTest, CommandLineRepeatsTheWindowsRun) {
    ASSERT_NO_FATAL_FAILURE(show_window());
    open(
        video("clip.avi", {.width = 160, .height = 120, .frames = 30, .fps = 10}, square_and_blob));
    w.state.polypts_np = {{2, 2}, {120, 2}, {120, 90}, {2, 90}};
    w.state.x1_crop_np = 4;
    w.state.y1_crop_np = 6;
    w.state.x2_crop_np = 150;
    w.state.y2_crop_np = 115;
    w.controls.global_threshold->set_field_text("90");
    w.controls.pixel_size->setText("5.86");
    tracking("2", "2", "29");
    ASSERT_TRUE(run());
    ASSERT_TRUE(w.last_results && w.last_run);
    // Enough frames for the MSD fit with all its terms, so that the motion sheets compare values.
    ASSERT_TRUE(w.last_results->motion.summary.fit.valid);
    ASSERT_GE(w.last_results->motion.summary.fit.lags_used, 3);
    const RunRecord& window_run = *w.last_run;
    ASSERT_FALSE(window_run.tracked_video_path.empty());

    const fs::path out = dir / "cli";
    QProcess cli;
    cli.start(QStringLiteral(SKELVANTO_CLI),
              {"track", QString::fromStdString(w.state.filename), "--settings",
               QString::fromStdString(w.last_results->settings_path), "--out",
               QString::fromStdString(out.string()), "--progress", "none"});
    ASSERT_TRUE(cli.waitForFinished(120000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    // Centres: one track.csv row per processed frame, with the window's centre.
    std::ifstream csv(out / "track.csv");
    ASSERT_TRUE(csv);
    std::string line;
    std::getline(csv, line);
    std::vector<cv::Point> centres;
    std::vector<long long> frames;
    while (std::getline(csv, line)) {
        std::stringstream row(line);
        std::string frame, time, found, x, y;
        std::getline(row, frame, ',');
        std::getline(row, time, ',');
        std::getline(row, found, ',');
        std::getline(row, x, ',');
        std::getline(row, y, ',');
        ASSERT_EQ(found, "1") << line;
        frames.push_back(std::stoll(frame));
        centres.emplace_back(std::stoi(x), std::stoi(y));
    }
    EXPECT_EQ(frames, window_run.processed_frames);
    EXPECT_EQ(centres, window_run.pts);

    // Motion: track.csv's motion columns and msd.csv hold the window's analysis.
    const MotionAnalysis& motion = w.last_results->motion;
    const auto track_rows = test::csv_rows(out / "track.csv");
    ASSERT_EQ(track_rows.size(), motion.frames.size() + 1);
    EXPECT_EQ(
        std::vector<std::string>(track_rows[0].begin() + 8, track_rows[0].end()),
        (std::vector<std::string>{"displacement_um", "speed_um_s", "heading_deg", "turn_deg_s"}));
    for (std::size_t i = 0; i < motion.frames.size(); ++i) {
        const auto values = frame_motion_values(motion.frames[i]);
        for (std::size_t k = 0; k < values.size(); ++k) {
            const std::string cell =
                8 + k < track_rows[i + 1].size() ? track_rows[i + 1][8 + k] : "";
            EXPECT_EQ(cell, values[k] ? format_real(*values[k]) : "") << "row " << i + 1;
        }
    }
    const auto msd_rows = test::csv_rows(out / "msd.csv");
    ASSERT_EQ(msd_rows.size(), motion.msd.size() + 1);
    ASSERT_FALSE(motion.msd.empty());
    for (std::size_t i = 0; i < motion.msd.size(); ++i) {
        ASSERT_EQ(msd_rows[i + 1].size(), 3u);
        EXPECT_EQ(msd_rows[i + 1][0], format_real(motion.msd[i].lag_s));
        EXPECT_EQ(msd_rows[i + 1][1], format_real(*motion.msd[i].msd_um2));
        EXPECT_EQ(msd_rows[i + 1][2], std::to_string(motion.msd[i].pairs));
    }

    // Workbook: the data and motion sheets cell for cell (the log sheet holds each side's own
    // log).
    fs::path workbook, tracked;
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("Data_", 0) == 0)
            workbook = e.path();
        if (name.rfind("Tracked_", 0) == 0)
            tracked = e.path();
    }
    ASSERT_FALSE(workbook.empty());
    ASSERT_FALSE(tracked.empty());
    const test::XlsxBook from_window = test::read_xlsx(w.last_results->workbook_path);
    const test::XlsxBook from_cli = test::read_xlsx(workbook);
    for (const char* sheet : {"data 1", "data 2", "motion"}) {
        SCOPED_TRACE(sheet);
        EXPECT_EQ(from_cli.sheet(sheet).cells, from_window.sheet(sheet).cells);
    }

    // Tracked video: every frame the same pixels.
    const std::vector<cv::Mat> window_frames = test::read_all_frames(window_run.tracked_video_path);
    const std::vector<cv::Mat> cli_frames = test::read_all_frames(tracked);
    ASSERT_EQ(cli_frames.size(), window_frames.size());
    ASSERT_EQ(window_frames.size(), 27u);  // frames 2 to 28, the last scheduled one
    for (std::size_t i = 0; i < window_frames.size(); ++i)
        EXPECT_TRUE(test::same_pixels(cli_frames[i], window_frames[i])) << "frame " << i + 1;
}

// The README's batch recipe: tune in the window on one video, File > Save Settings..., then
// `skelvanto batch manifest.csv --settings tuned.toml --jobs 2` over videos of other lengths, the
// tuning video among them: every video is tracked whole, none cut at the tuning video's length
// and none stopped for being shorter.
TEST_F(CommandLineAgreementTest, TheBatchRecipeTracksEveryVideoWhole) {
    const int lengths[] = {30, 90, 3000};
    for (const int frames : lengths) {
        video("v" + std::to_string(frames) + ".avi",
              {.width = 64, .height = 48, .frames = frames, .fps = 10});
    }
    open(dir / "v90.avi");
    ASSERT_EQ(w.state.frames, 90);
    w.controls.filter_small->set_field_text("20");
    desktop->save_answers.push_back(QString::fromStdString((dir / "tuned.toml").string()));
    w.menu_save_settings->trigger();
    ASSERT_TRUE(fs::exists(dir / "tuned.toml")) << w.log_text().toStdString();
    test::write_text(dir / "manifest.csv", "video\nv30.avi\nv90.avi\nv3000.avi\n");

    const test::Outcome o = test::run_cli({"batch", (dir / "manifest.csv").string(), "--settings",
                                           (dir / "tuned.toml").string(), "--jobs", "2"});
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    for (const int frames : lengths) {
        SCOPED_TRACE(frames);
        const fs::path folder = dir / "Results" / ("v" + std::to_string(frames));
        EXPECT_EQ(test::csv_rows(folder / "track.csv").size(), frames + 1u);
        const QJsonObject run = test::run_json(folder);
        EXPECT_EQ(run.value("status").toString(), "done");
        EXPECT_EQ(run.value("frames_processed").toInt(), frames);
        EXPECT_EQ(run.value("warnings").toArray(), QJsonArray());
        EXPECT_EQ(run.value("settings")["segmentation"]["filter_small"].toInt(), 20);
    }
}

}  // namespace
}  // namespace skelvanto
