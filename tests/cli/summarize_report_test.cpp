// `skelvanto summarize` with its warnings, --html and --fail-on-warning, and the count of frames
// at the edge that `skelvanto track` records for it, run as child processes.

#include <gtest/gtest.h>

#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/cli_support.h"
#include "support/temp_dir.h"
#include "support/test_video.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::Outcome;
using test::run_cli;
using test::run_json;
using test::write_text;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A 21 x 21 square in the middle of a 160 x 120 frame, except in frame 4, where it lies on the
// left border, and frame 5, where it lies on the bottom one.
fs::path square_to_the_edges(const fs::path& path) {
    return test::write_test_video(
        path, {.width = 160, .height = 120, .frames = 6, .fps = 10, .fourcc = "FFV1"},
        [](cv::Mat& frame, int i) {
            cv::Point corner(70, 50);
            if (i == 3)
                corner = {0, 50};
            if (i == 4)
                corner = {70, 99};
            cv::rectangle(frame, cv::Rect(corner.x, corner.y, 21, 21), cv::Scalar(0, 0, 0),
                          cv::FILLED);
        });
}

// The frames whose outline touches the border of the frame analysed: that of the video, or of
// the crop, which cuts the square in the middle (x 70 to 90) at x 75 and leaves frame 4's out.
TEST(FramesAtEdge, CountedByTheRunOnTheFrameItAnalyses) {
    test::TempDir dir;
    const fs::path video = square_to_the_edges(dir / "v.avi");
    struct Case {
        const char* crop;
        double at_edge;
        double not_tracked;
    };
    for (const Case& c : {Case{"[]", 2, 0}, Case{"[75, 0, 160, 120]", 5, 1}}) {
        const fs::path out = dir / (std::string("out") + std::to_string(int(c.at_edge)));
        const Outcome o = run_cli({"track", video.string(), "--no-video", "--out", out.string(),
                                   "--set", std::string("regions.crop=") + c.crop});
        ASSERT_EQ(o.exit_code, 0) << o.err;
        const QJsonObject run = run_json(out);
        EXPECT_EQ(run.value("frames_at_edge").toDouble(-1), c.at_edge) << c.crop;
        EXPECT_EQ(run.value("frames_not_tracked").toDouble(-1), c.not_tracked) << c.crop;
    }
}

// Records as runs leave them; the overview pictures are small PNGs drawn here.
struct Batch {
    test::TempDir dir;
    fs::path top = dir / "runs";

    void add(const std::string& folder, const std::string& members) {
        fs::create_directories(top / folder);
        write_text(top / folder / "run.json", R"({"video": "/v/)" + folder +
                                                  R"(.avi", "frames_processed": 50,
                       "um_per_pixel": 0.5, "motion_times": "frame / fps", "frames_at_edge": 0, )" +
                                                  members + "}");
    }
    void picture(const std::string& folder, const std::string& name, const cv::Scalar& colour) {
        cv::Mat png(8, 12, CV_8UC3, colour);
        ASSERT_TRUE(cv::imwrite((top / folder / name).string(), png));
    }
};

// The warnings column comes last, after the columns of several objects too, and a warning with a
// comma in it stays one cell. --fail-on-warning changes the exit code only, after the outputs.
TEST(SummarizeWarnings, LastColumnAndExitCode) {
    Batch b;
    b.add("good", R"("status": "done", "frames_not_tracked": 0)");
    b.add("lost", R"("status": "done", "frames_not_tracked": 10,
                     "tracks": {"count": 2, "ensemble": {}}, "warnings": ["one, two"])");
    b.add("killed", R"("status": "unfinished")");

    for (const bool fail : {false, true}) {
        std::vector<std::string> args = {"summarize", b.top.string(), "-o",
                                         (b.dir / "table.csv").string()};
        if (fail)
            args.push_back("--fail-on-warning");
        const Outcome o = run_cli(args);
        EXPECT_EQ(o.exit_code, fail ? 5 : 0) << o.err;
        const std::vector<std::string> lines = lines_of(read_text(b.dir / "table.csv"));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(
            lines[0].ends_with(",um_per_pixel,tracks,ensemble_diffusion_um2_s,"
                               "ensemble_propulsion_speed_um_s,ensemble_alpha,warnings"))
            << lines[0];
        EXPECT_TRUE(lines[1].ends_with(",good,,0.5,,,,,")) << lines[1];
        EXPECT_TRUE(
            lines[2].ends_with(",,,,\"The run is unfinished: still running, or killed "
                               "before its end.\""))
            << lines[2];
        EXPECT_TRUE(lines[3].ends_with(
            ",2,,,,\"10 of 50 processed frames not tracked (20.0%, above 10.0%).; one, two\""))
            << lines[3];
    }

    // Above a threshold of a quarter, the frames not tracked no longer warn.
    const Outcome lenient =
        run_cli({"summarize", b.top.string(), "--max-not-tracked", "0.25", "--fail-on-warning"});
    EXPECT_EQ(lenient.exit_code, 5);
    EXPECT_TRUE(lines_of(lenient.out).at(3).ends_with(",2,,,,\"one, two\"")) << lenient.out;

    fs::remove_all(b.top / "killed");
    fs::remove_all(b.top / "lost");
    const Outcome clean = run_cli({"summarize", b.top.string(), "--fail-on-warning"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;

    for (const char* bad : {"1.5", "-0.1", "a lot", ""}) {
        const Outcome o = run_cli({"summarize", b.top.string(), "--max-not-tracked", bad});
        EXPECT_EQ(o.exit_code, 2) << bad;
        EXPECT_NE(o.err.find("--max-not-tracked"), std::string::npos) << o.err;
    }
}

// The page holds the newest overview of each folder as a data URI, a card that says so for a
// folder without one, the runs that do not read, and the table's rows; a page that cannot be
// written leaves nothing.
TEST(SummarizeHtml, WritesOnePageWithThePictures) {
    Batch b;
    b.add("a", R"("status": "done", "frames_not_tracked": 0)");
    b.add("b", R"("status": "done", "frames_not_tracked": 0)");
    b.picture("a", "Overview_20261215-000000.png", {0, 0, 255});
    b.picture("a", "Overview_20261216-000000.png", {0, 255, 0});
    fs::create_directories(b.top / "broken");
    write_text(b.top / "broken" / "run.json", "{not json");

    const fs::path page = b.dir / "report.html";
    const Outcome o = run_cli({"summarize", b.top.string(), "--html", page.string()});
    EXPECT_EQ(o.exit_code, 4) << o.err;
    const std::string html = read_text(page);
    const std::string newest = read_text(b.top / "a" / "Overview_20261216-000000.png");
    const std::string older = read_text(b.top / "a" / "Overview_20261215-000000.png");
    const QByteArray base64 = QByteArray::fromStdString(newest).toBase64();
    EXPECT_NE(html.find("src=\"data:image/png;base64," + base64.toStdString() + "\""),
              std::string::npos);
    EXPECT_EQ(html.find(QByteArray::fromStdString(older).toBase64().toStdString()),
              std::string::npos);
    EXPECT_NE(html.find("No overview picture"), std::string::npos);
    EXPECT_NE(html.find("broken"), std::string::npos);
    EXPECT_NE(html.find("<td>/v/b.avi</td>"), std::string::npos);

    const fs::path nowhere = b.dir / "missing" / "report.html";
    const Outcome failed = run_cli({"summarize", b.top.string(), "--html", nowhere.string()});
    EXPECT_EQ(failed.exit_code, 4);
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

}  // namespace
}  // namespace skelvanto
