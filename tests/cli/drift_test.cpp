// `skelvanto track` with the stage's drift corrected, run as a child process on generated videos
// whose stage drifts, wanders and turns under beads that stand still on it.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "cli/cli_support.h"
#include "support/temp_dir.h"
#include "support/xlsx_reader.h"
#include "synthetic_video.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::names_in;
using test::Outcome;
using test::run_cli;
using test::run_json;

using Rows = std::vector<std::vector<std::string>>;

// The cell of `row` under the header `name`; a failure when the header has no such column.
double number_at(const Rows& rows, std::size_t row, const std::string& name) {
    const auto it = std::find(rows[0].begin(), rows[0].end(), name);
    EXPECT_NE(it, rows[0].end()) << name;
    if (it == rows[0].end())
        return NAN;
    const auto col = static_cast<std::size_t>(it - rows[0].begin());
    return col < rows[row].size() && !rows[row][col].empty() ? std::stod(rows[row][col]) : NAN;
}

bool has_column(const Rows& rows, const std::string& name) {
    return std::find(rows[0].begin(), rows[0].end(), name) != rows[0].end();
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Four beads that never move, specks of dirt too small to count as objects, and a stage that
// drifts 3 px/s right and 2 px/s up, wanders on top of that and turns half a degree.
synthetic::SyntheticVideo drifting_beads(const fs::path& path) {
    synthetic::SceneOptions scene;
    scene.robots = 4;
    scene.frames = 100;
    scene.radius = 16;
    scene.speed = 0;
    scene.diffusion = 0;
    scene.rotational_diffusion = 0;
    scene.min_distance = 70;
    scene.debris = 60;
    scene.noise = 1;
    scene.stage_drift_x = 3;
    scene.stage_drift_y = -2;
    scene.stage_walk = 0.05;
    scene.stage_rotation_deg = 0.5;
    return synthetic::write_synthetic_video(scene, path);
}

// The bead whose truth lies nearest to (x, y) in the first frame, where the stage has not moved.
const synthetic::TruthRow& bead_at(const synthetic::Scene& scene, int robots, double x, double y) {
    const synthetic::TruthRow* best = &scene.truth[0];
    for (int k = 0; k < robots; ++k) {
        const synthetic::TruthRow& row = scene.truth[std::size_t(k)];
        if (std::hypot(row.x - x, row.y - y) < std::hypot(best->x - x, best->y - y))
            best = &row;
    }
    return *best;
}

TEST(DriftCorrection, StillBeadsStayOnTheirTruthAndTheirMsdIsFlat) {
    test::TempDir dir;
    const synthetic::SyntheticVideo video = drifting_beads(dir / "beads.avi");
    const fs::path on = dir / "on";
    const Outcome o = run_cli({"track", video.video.string(), "--no-video", "--set",
                               "tracking.max_objects=all", "--set", "drift.correct=true", "--set",
                               "drift.rotation=true", "--out", on.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;

    // Every bead, frame by frame: the corrected position is its truth, the raw one is not.
    const Rows tracks = csv_rows(on / "tracks.csv");
    ASSERT_EQ(tracks.size(), 401u);
    EXPECT_EQ(std::vector<std::string>(tracks[0].end() - 4, tracks[0].end()),
              (std::vector<std::string>{"x_corr", "y_corr", "x_corr_um", "y_corr_um"}));
    std::map<int, const synthetic::TruthRow*> bead_of;
    std::map<int, std::vector<cv::Point2d>> corrected_of;
    double corrected_sq = 0, raw_sq = 0;
    for (std::size_t i = 1; i < tracks.size(); ++i) {
        const int particle = int(number_at(tracks, i, "particle"));
        const double x = number_at(tracks, i, "x"), y = number_at(tracks, i, "y");
        if (!bead_of.count(particle))
            bead_of[particle] = &bead_at(video.scene, 4, x, y);
        const synthetic::TruthRow& truth = *bead_of[particle];
        const double xc = number_at(tracks, i, "x_corr"), yc = number_at(tracks, i, "y_corr");
        corrected_sq += std::pow(xc - truth.x, 2) + std::pow(yc - truth.y, 2);
        raw_sq += std::pow(x - truth.x, 2) + std::pow(y - truth.y, 2);
        corrected_of[particle].emplace_back(xc, yc);
        EXPECT_NEAR(number_at(tracks, i, "x_corr_um"), 0.48 * xc, 1e-9);
    }
    ASSERT_EQ(bead_of.size(), 4u);
    // A still bead stays still once the stage is taken out: what is left of its motion is the
    // correction's residual. Its place is its truth up to the outline centroid's own error, which
    // changes as the stage carries the bead across the pixels (about 0.15 px on a bead of 8 px
    // radius, less on these) and which a speck of dirt touching the bead adds to.
    double residual_sq = 0;
    for (const auto& [particle, points] : corrected_of) {
        cv::Point2d mean(0, 0);
        for (const cv::Point2d& q : points)
            mean += q / double(points.size());
        for (const cv::Point2d& q : points)
            residual_sq += (q - mean).dot(q - mean);
    }
    EXPECT_LT(std::sqrt(residual_sq / 400), 0.1);
    EXPECT_LT(std::sqrt(corrected_sq / 400), 0.25);
    EXPECT_GT(std::sqrt(raw_sq / 400), 3.0);

    // Their motion is flat: the analysis took the corrected positions, and says so.
    const QJsonObject record = run_json(on);
    for (const QJsonValue& t : record["tracks"].toObject()["per_track"].toArray())
        EXPECT_LT(t.toObject()["alpha"].toDouble(99), 0.2);
    const QJsonObject files = record["files"].toObject();
    EXPECT_NE(file_text(on / files["log"].toString().toStdString())
                  .find("Motion analysis uses drift-corrected positions"),
              std::string::npos);

    // The drift file: a row per frame, the stage's pose as the video moved it.
    const std::string drift_name = files["drift_csv"].toString().toStdString();
    ASSERT_TRUE(drift_name.starts_with("Drift_")) << drift_name;
    const Rows drift = csv_rows(on / drift_name);
    ASSERT_EQ(drift.size(), 101u);
    EXPECT_EQ(drift[0], (std::vector<std::string>{"frame", "time_s", "dx_px", "dy_px",
                                                  "rotation_deg", "dx_um", "dy_um"}));
    const synthetic::StagePose& end = video.scene.stage.back();
    EXPECT_NEAR(number_at(drift, 100, "dx_px"), end.dx, 0.1);
    EXPECT_NEAR(number_at(drift, 100, "dy_px"), end.dy, 0.1);
    EXPECT_NEAR(number_at(drift, 100, "rotation_deg"), 0.5, 0.02);
    EXPECT_NEAR(number_at(drift, 100, "dy_um"), 0.48 * number_at(drift, 100, "dy_px"), 1e-9);
    EXPECT_EQ(number_at(drift, 100, "frame"), 100);
    EXPECT_EQ(number_at(drift, 100, "time_s"), 99.0 / 25);

    // track.csv (the longest track, the first of four equal ones) and the workbook end with
    // the same corrected positions.
    const Rows track = csv_rows(on / "track.csv");
    ASSERT_EQ(track.size(), 101u);
    EXPECT_EQ(track[0].back(), "y_corr_um");
    EXPECT_EQ(track[0][track[0].size() - 4], "x_corr_px");
    EXPECT_EQ(number_at(track, 100, "x_corr_px"), number_at(tracks, 397, "x_corr"));
    const test::XlsxSheet data =
        test::read_xlsx(on / files["workbook"].toString().toStdString()).sheet("data 1");
    EXPECT_EQ(data.at("I1"), test::text_cell("X corr [pi]"));
    EXPECT_EQ(data.at("L1"), test::text_cell("Y corr [\u03bcm]"));
    EXPECT_NEAR(data.at("I101").number, number_at(track, 100, "x_corr_px"), 1e-9);
    EXPECT_NEAR(data.at("L101").number, number_at(track, 100, "y_corr_um"), 1e-9);
}

// Off, as by default, the same video gives no corrected columns and no drift file, and the
// beads seem to swim with the stage.
TEST(DriftCorrection, OffLeavesTheFilesAsTheyWereAndTheBeadsSwim) {
    test::TempDir dir;
    const synthetic::SyntheticVideo video = drifting_beads(dir / "beads.avi");
    const fs::path off = dir / "off";
    const Outcome o = run_cli({"track", video.video.string(), "--no-video", "--set",
                               "tracking.max_objects=all", "--out", off.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    for (const char* name : {"track.csv", "tracks.csv"}) {
        const Rows rows = csv_rows(off / name);
        EXPECT_FALSE(has_column(rows, "x_corr") || has_column(rows, "x_corr_px")) << name;
    }
    for (const std::string& name : names_in(off))
        EXPECT_FALSE(name.starts_with("Drift_")) << name;
    const QJsonObject record = run_json(off);
    EXPECT_FALSE(record["files"].toObject().contains("drift_csv"));
    for (const QJsonValue& t : record["tracks"].toObject()["per_track"].toArray())
        EXPECT_GT(t.toObject()["alpha"].toDouble(), 1.5);
}

TEST(DriftCorrection, RefusesAnAnchorOfNoFrames) {
    test::TempDir dir;
    const fs::path video = test::square_video(dir / "square.avi", 5);
    const Outcome o =
        run_cli({"track", video.string(), "--no-video", "--set", "drift.correct=true", "--set",
                 "drift.reanchor_frames=0", "--out", (dir / "out").string()});
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_NE(o.err.find("drift.reanchor_frames is 0"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace skelvanto
