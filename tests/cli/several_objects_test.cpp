// `skelvanto track` and `skelvanto summarize` on runs that tracked several objects, run as child
// processes.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "cli/cli_support.h"
#include "support/temp_dir.h"
#include "synthetic_video.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::lines_of;
using test::names_in;
using test::Outcome;
using test::run_cli;
using test::run_json;
using test::write_text;

constexpr const char* kSingleHeader =
    "video,frames,fraction_not_tracked,velocity_start_end_um_s,velocity_1s_interval_um_s,"
    "path_length_um,settings_hash,status,diffusion_um2_s,propulsion_speed_um_s,alpha,"
    "straightness,mean_speed_um_s,net_velocity_um_s,folder,fps,um_per_pixel";
// The warnings come last, after the columns of several objects when the table has them.
constexpr const char* kWarnings = ",warnings";

// A record as a run of one object leaves it, and one of three tracks with its ensemble fit.
void write_records(const fs::path& top) {
    const std::string single =
        R"({"video": "/v/one.avi", "frames_processed": 10, "frames_not_tracked": 0,
            "status": "done", "settings_hash": "h1", "fps": 10, "um_per_pixel": 0.5,
            "motion": {"diffusion_um2_s": 0.2, "propulsion_speed_um_s": 1.5, "alpha": 1.25}})";
    const std::string several =
        R"({"video": "/v/three.avi", "frames_processed": 20, "frames_not_tracked": 0,
            "status": "done", "settings_hash": "h2", "fps": 10, "um_per_pixel": 0.5,
            "motion": {"diffusion_um2_s": 0.3},
            "tracks": {"count": 3, "longest": 2, "merges": 0, "splits": 0, "per_track": [],
                       "ensemble": {"diffusion_um2_s": 0.5, "propulsion_speed_um_s": 2,
                                    "alpha": null, "fit_lags": 10}}})";
    fs::create_directories(top / "single" / "one");
    fs::create_directories(top / "mixed" / "one");
    fs::create_directories(top / "mixed" / "three");
    write_text(top / "single" / "one" / "run.json", single);
    write_text(top / "mixed" / "one" / "run.json", single);
    write_text(top / "mixed" / "three" / "run.json", several);
}

// Without a run of several objects the table is that of single runs; with one, it gains the
// track count and the ensemble's D, v and alpha, empty for the runs of one object.
TEST(SeveralObjectsSummary, AddsTrackColumnsOnlyWhenARunHasTracks) {
    test::TempDir dir;
    write_records(dir.path());
    const std::string one_row = "/v/one.avi,10,0.0,,,,h1,done,0.2,1.5,1.25,,,,one,10.0,0.5";

    const Outcome single = run_cli({"summarize", (dir / "single").string()});
    ASSERT_EQ(single.exit_code, 0) << single.err;
    EXPECT_EQ(single.out, std::string(kSingleHeader) + kWarnings + "\n" + one_row + ",\n");

    const Outcome mixed = run_cli({"summarize", (dir / "mixed").string()});
    ASSERT_EQ(mixed.exit_code, 0) << mixed.err;
    EXPECT_EQ(lines_of(mixed.out),
              (std::vector<std::string>{
                  std::string(kSingleHeader) +
                      ",tracks,ensemble_diffusion_um2_s,ensemble_propulsion_speed_um_s,"
                      "ensemble_alpha" +
                      kWarnings,
                  one_row + ",,,,,",
                  "/v/three.avi,20,0.0,,,,h2,done,0.3,,,,,,three,10.0,0.5,3,0.5,2.0,,",
              }));
}

// Three robots that never touch, every one in every frame: a run of all objects gives three
// tracks that follow each robot to within a pixel, with a row per robot per frame. The default
// run of the same video tracks one object and writes nothing of the kind.
TEST(SeveralObjectsTrack, TracksEveryRobotAndTheDefaultRunWritesNoTracks) {
    test::TempDir dir;
    synthetic::SceneOptions scene;
    scene.robots = 3;
    scene.frames = 20;
    scene.radius = 8;
    scene.speed = 30;
    scene.min_distance = 40;  // never touching
    const synthetic::SyntheticVideo video =
        synthetic::write_synthetic_video(scene, dir / "robots.avi");
    const std::vector<std::string> new_files = {"ensemble_msd.csv", "tracks.csv",
                                                "tracks_summary.csv"};

    const fs::path all = dir / "all";
    const Outcome o = run_cli({"track", video.video.string(), "--set", "tracking.max_objects=all",
                               "--no-video", "--out", all.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const auto rows = csv_rows(all / "tracks.csv");
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows[0],
              (std::vector<std::string>{"frame", "particle", "x", "y", "time_s", "x_um", "y_um",
                                        "area_px", "orientation_deg", "elongation", "speed_um_s",
                                        "heading_deg", "axis_heading_deg", "merged"}));
    // The video's frames count from 1, the truth's from 0.
    std::map<int, std::map<int, cv::Point2d>> truth;  // robot -> frame -> centre
    for (const synthetic::TruthRow& t : video.scene.truth)
        truth[t.particle][t.frame + 1] = {t.x, t.y};
    std::map<int, std::map<int, cv::Point2d>> tracked;  // particle -> frame -> centre
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_GE(rows[i].size(), 4u) << "row " << i;
        tracked[std::stoi(rows[i][1])][std::stoi(rows[i][0])] = {std::stod(rows[i][2]),
                                                                 std::stod(rows[i][3])};
    }
    ASSERT_EQ(tracked.size(), 3u);
    std::set<int> robots_found;
    for (const auto& [particle, centres] : tracked) {
        ASSERT_EQ(centres.size(), std::size_t(scene.frames)) << "particle " << particle;
        // The robot the track starts on, which it must follow to the end.
        int robot = -1;
        double nearest = INFINITY;
        for (const auto& [r, path] : truth) {
            const double d = cv::norm(path.at(1) - centres.begin()->second);
            if (d < nearest)
                nearest = d, robot = r;
        }
        robots_found.insert(robot);
        for (const auto& [frame, centre] : centres) {
            const cv::Point2d& t = truth.at(robot).at(frame);
            EXPECT_LE(std::abs(centre.x - t.x), 1.0)
                << "particle " << particle << " frame " << frame;
            EXPECT_LE(std::abs(centre.y - t.y), 1.0)
                << "particle " << particle << " frame " << frame;
        }
    }
    EXPECT_EQ(robots_found.size(), 3u);
    const QJsonObject record = run_json(all);
    EXPECT_EQ(record["tracks"]["count"].toDouble(), 3.0);
    // Each track analysed, and all of them together.
    EXPECT_EQ(csv_rows(all / "tracks_summary.csv").size(), 4u);
    EXPECT_GT(csv_rows(all / "ensemble_msd.csv").size(), 2u);
    EXPECT_EQ(record["tracks"]["per_track"].toArray().size(), 3);
    EXPECT_TRUE(record["tracks"]["ensemble"]["propulsion_speed_um_s"].isDouble());
    // track.csv describes the longest track (all are equally long here: the first), row by row.
    const int longest = record["tracks"]["longest"].toInt();
    ASSERT_EQ(longest, 1);
    const auto single_rows = csv_rows(all / "track.csv");
    ASSERT_EQ(single_rows.size(), std::size_t(scene.frames) + 1);
    for (std::size_t i = 1; i < single_rows.size(); ++i) {
        const int frame = std::stoi(single_rows[i][0]);
        EXPECT_EQ(single_rows[i][2], "1") << "frame " << frame;
        EXPECT_DOUBLE_EQ(std::stod(single_rows[i][3]), tracked.at(longest).at(frame).x)
            << "frame " << frame;
        EXPECT_DOUBLE_EQ(std::stod(single_rows[i][4]), tracked.at(longest).at(frame).y)
            << "frame " << frame;
    }
    EXPECT_EQ(record["tracks"]["merges"].toDouble(), 0.0);
    for (const std::string& name : new_files) {
        const std::string key = name.substr(0, name.find('.')) + "_csv";
        EXPECT_EQ(record["files"][QString::fromStdString(key)].toString().toStdString(), name);
    }

    const fs::path one = dir / "one";
    const Outcome single =
        run_cli({"track", video.video.string(), "--no-video", "--out", one.string()});
    ASSERT_EQ(single.exit_code, 0) << single.err;
    const std::vector<std::string> names = names_in(one);
    for (const std::string& name : new_files)
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    const QJsonObject single_record = run_json(one);
    EXPECT_FALSE(single_record.contains("tracks"));
    for (const std::string& name : new_files) {
        const std::string key = name.substr(0, name.find('.')) + "_csv";
        EXPECT_FALSE(single_record["files"].toObject().contains(QString::fromStdString(key)));
    }

    // The help lists what such a run writes.
    const Outcome help = run_cli({"--help"});
    for (const std::string& name : new_files)
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace skelvanto
