// `skelvanto batch` over a manifest and `skelvanto summarize` over what it leaves, run as child
// processes on videos drawn here.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::Outcome;
using test::run_cli;
using test::run_json;
using test::square_video;
using test::write_text;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The batch's line for a video (found by "/VIDEO -> ") holds each of `parts`.
struct VideoLine {
    const char* video;
    std::vector<std::string> parts;
};

void expect_video_lines(const std::vector<std::string>& lines,
                        const std::vector<VideoLine>& cases) {
    for (const VideoLine& c : cases) {
        SCOPED_TRACE(c.video);
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("/") + c.video + " -> ") != std::string::npos;
        });
        ASSERT_NE(line, lines.end());
        for (const std::string& part : c.parts)
            EXPECT_NE(line->find(part), std::string::npos) << *line;
    }
}

class BatchCommandTest : public ::testing::Test {
  public:
    test::TempDir dir;
};

// Two jobs at a time over three videos and a missing one, each row with its own overrides: every
// video gets its folder with its own settings, one line each, the worst code is returned; the
// summary has a row per folder; a rerun skips the finished ones.
TEST_F(BatchCommandTest, RunsEveryRowWithItsOverridesAndSummarizes) {
    fs::create_directory(dir / "videos");
    for (const char* name : {"a", "b", "c"})
        square_video(dir / "videos" / (std::string(name) + ".avi"), 10);
    write_text(dir / "common.toml", "[frames]\nend = 8\n[calibration]\npixel_size = 4.8\n");
    write_text(dir / "mask.toml", "[regions]\ncrop = [0, 0, 120, 160]\n");
    // Paths relative to the manifest's folder; a quoted cell; a row of its own settings file.
    write_text(dir / "manifest.csv",
               "video,frames.end,calibration.pixel_size,settings\n"
               "videos/a.avi,,,\n"
               "\"videos/b.avi\",5,9.6,\n"
               "videos/missing.avi,,,\n"
               "videos/c.avi,,,mask.toml\n");
    const fs::path results = dir / "results";
    const std::vector<std::string> args = {"batch",        (dir / "manifest.csv").string(),
                                           "--settings",   (dir / "common.toml").string(),
                                           "--jobs",       "2",
                                           "--keep-going", "--no-video",
                                           "--out",        results.string()};
    const Outcome o = run_cli(args);
    EXPECT_EQ(o.exit_code, 3) << o.err;  // the missing video's code, the worst
    const auto lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 4u) << o.out;
    auto line_of = [&](const std::string& video) {
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(video) != std::string::npos;
        });
        return it == lines.end() ? std::string() : *it;
    };
    for (const char* video : {"a.avi", "b.avi", "c.avi"})
        EXPECT_NE(line_of(video).find(" done "), std::string::npos) << line_of(video);
    EXPECT_NE(line_of("missing.avi").find("failed"), std::string::npos);
    EXPECT_NE(line_of("missing.avi").find("no such video file"), std::string::npos);

    // a: the common settings; b: its own end frame and pixel size; c: the crop of its file.
    EXPECT_EQ(csv_rows(results / "a" / "track.csv").size(), 9u);
    EXPECT_EQ(csv_rows(results / "b" / "track.csv").size(), 6u);
    EXPECT_DOUBLE_EQ(run_json(results / "a").value("um_per_pixel").toDouble(), 0.48);
    EXPECT_DOUBLE_EQ(run_json(results / "b").value("um_per_pixel").toDouble(), 0.96);
    EXPECT_EQ(run_json(results / "c").value("settings")["regions"]["crop"].toArray().size(), 4);
    EXPECT_FALSE(fs::exists(results / "missing"));

    const Outcome summary =
        run_cli({"summarize", results.string(), "-o", (dir / "summary.csv").string()});
    ASSERT_EQ(summary.exit_code, 0) << summary.err;
    const auto rows = csv_rows(dir / "summary.csv");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{
                           "video", "frames", "fraction_not_tracked", "velocity_start_end_um_s",
                           "velocity_1s_interval_um_s", "path_length_um", "settings_hash", "status",
                           "diffusion_um2_s", "propulsion_speed_um_s", "alpha", "straightness",
                           "mean_speed_um_s", "net_velocity_um_s", "folder", "fps", "um_per_pixel",
                           "warnings"}));
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // No warnings: csv_rows leaves out the empty last cell.
        ASSERT_EQ(rows[r].size(), 17u);
        // A straight run at constant speed: straightness 1, and α 2 where there are two lags.
        EXPECT_NEAR(std::stod(rows[r][11]), 1.0, 1e-12);
        if (r == 2)
            EXPECT_EQ(rows[r][10], "");  // b's 5 frames give a single lag: no slope
        else
            EXPECT_NEAR(std::stod(rows[r][10]), 2.0, 1e-9);
        EXPECT_EQ(rows[r][7], "done");
        EXPECT_EQ(rows[r][2], "0.0");
        EXPECT_EQ(rows[r][6].size(), 64u);
    }
    EXPECT_NE(rows[1][0].find("a.avi"), std::string::npos);
    EXPECT_EQ(rows[1][1], "8");
    EXPECT_EQ(rows[2][1], "5");
    // b moves (5, 2) pixels a frame: 4 steps of sqrt(29) pixels at 0.96 µm.
    EXPECT_NEAR(std::stod(rows[2][5]), 4 * std::sqrt(29.0) * 0.96, 1e-9);
    // The folder, frame rate and scale that tell runs of one video apart: b has its own pixel
    // size.
    const std::vector<std::string> last_columns[] = {
        {"a", "10.0", "0.48"}, {"b", "10.0", "0.96"}, {"c", "10.0", "0.48"}};
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(std::vector<std::string>(rows[r].begin() + 14, rows[r].end()),
                  last_columns[r - 1]);
    }

    // A rerun: the finished videos are skipped.
    const Outcome again = run_cli(args);
    EXPECT_EQ(again.exit_code, 3);
    for (const char* video : {"a.avi", "b.avi", "c.avi"}) {
        const auto rerun = lines_of(again.out);
        EXPECT_TRUE(std::any_of(rerun.begin(), rerun.end(), [&](const std::string& l) {
            return l.find(video) != std::string::npos && l.find("skipped") != std::string::npos;
        })) << again.out;
    }
}

// --frames is taken as track takes it, over the settings files and under a row's own cells:
// ::last tracks every video whole although the file holds the End Frame of another video.
TEST_F(BatchCommandTest, FramesOptionAsTrackTakesIt) {
    square_video(dir / "a.avi", 6);
    square_video(dir / "b.avi", 9);
    square_video(dir / "c.avi", 9);
    write_text(dir / "tuned.toml", "[frames]\nend = 4\n");
    write_text(dir / "m.csv", "video,frames.end\na.avi,\nb.avi,\nc.avi,3\n");
    const fs::path results = dir / "results";
    const Outcome o =
        run_cli({"batch", (dir / "m.csv").string(), "--settings", (dir / "tuned.toml").string(),
                 "--frames", "::last", "--no-video", "--out", results.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err << o.out;
    EXPECT_EQ(csv_rows(results / "a" / "track.csv").size(), 7u);
    EXPECT_EQ(csv_rows(results / "b" / "track.csv").size(), 10u);
    EXPECT_EQ(csv_rows(results / "c" / "track.csv").size(), 4u);

    const Outcome refused = run_cli(
        {"batch", (dir / "m.csv").string(), "--frames", "1:2", "--out", (dir / "other").string()});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("START:SKIP:END"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// Each video's line comes from the record its own run left, not from its standard error and not
// from a record an earlier run left in the folder: a message that spans lines (its last line on
// standard error is only its end) is given whole; a video that became unreadable since a finished
// run refuses before writing a record, and the earlier run's "done" does not count as its outcome;
// a finished folder is skipped.
TEST_F(BatchCommandTest, ReadsEachOutcomeFromTheRunsOwnRecord) {
    for (const char* name : {"a", "b", "c"})
        square_video(dir / (std::string(name) + ".avi"), 5);
    const fs::path results = dir / "results";
    auto batch = [&](const std::string& manifest) {
        write_text(dir / "m.csv", manifest);
        return run_cli({"batch", (dir / "m.csv").string(), "--set", "frames.end=3", "--no-video",
                        "--keep-going", "--out", results.string()});
    };
    const Outcome first = batch("video,calibration.pixel_size\na.avi,\nc.avi,\n");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(run_json(results / "a").value("status").toString(), "done");
    write_text(dir / "a.avi", "no longer a video");

    // b's pixel size is the TOML string "4<LF>8".
    const Outcome o =
        batch("video,calibration.pixel_size\na.avi,\nb.avi,\"\"\"4\\n8\"\"\"\nc.avi,\n");
    EXPECT_EQ(o.exit_code, 3) << o.err;
    const auto lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 3u) << o.out;
    const std::vector<VideoLine> cases = {
        {"a.avi", {"failed", "exit 3", "a.avi: the file cannot be read as a video"}},
        {"b.avi",
         {"failed", "exit 2",
          "(skelvanto track: Pixel Size \"4 8\" does not read as a number with a decimal "
          "point)"}},
        {"c.avi", {"skipped", "exit 0"}},
    };
    expect_video_lines(lines, cases);
    EXPECT_EQ(run_json(results / "b").value("status").toString(), "stopped");
}

// Settings that cannot work with a row's video come out per video as track gives them, code 2,
// whether the run refuses them before its record (a crop beyond the frame) or stops on them
// (Start Frame past the end, Skip Frame above the frame rate); the batch returns 2 and the other
// videos run.
TEST_F(BatchCommandTest, SettingsThatCannotWorkAreCode2PerVideo) {
    for (const char* name : {"a", "b", "c", "d"})
        square_video(dir / (std::string(name) + ".avi"), 5);
    write_text(dir / "m.csv",
               "video,regions.crop,frames.start,frames.skip,frames.end\n"
               "a.avi,\"[0, 0, 300, 100]\",,,\n"
               "b.avi,,9,,12\n"
               "c.avi,,,,\n"
               "d.avi,,,11,\n");
    const fs::path results = dir / "results";
    const Outcome o = run_cli({"batch", (dir / "m.csv").string(), "--no-video", "--keep-going",
                               "--out", results.string()});
    EXPECT_EQ(o.exit_code, 2) << o.err << o.out;
    const auto lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 4u) << o.out;
    const std::vector<VideoLine> cases = {
        {"a.avi",
         {"failed", "exit 2",
          "regions.crop [0, 0, 300, 100]: it reaches beyond the video's 240x160 frame"}},
        {"b.avi", {"failed", "exit 2", "Start Frame 9 is past the last frame, 5, of this video"}},
        {"c.avi", {"done", "exit 0"}},
        {"d.avi", {"failed", "exit 2", "Skip Frame 11 is more than the frame rate 10"}},
    };
    expect_video_lines(lines, cases);
}

// A mistake in any row, or in the command, stops the batch before a video is read.
TEST_F(BatchCommandTest, RefusesABadManifestBeforeRunningAnything) {
    square_video(dir / "a.avi", 4);
    struct Case {
        const char* name;
        std::string manifest;
        std::vector<std::string> extra;
        std::string message;
    };
    const Case cases[] = {
        {"no video column", "file\na.avi\n", {}, "no \"video\" column"},
        {"header only", "video,frames.end\n", {}, "m.csv: no videos in the manifest"},
        {"unknown key column", "video,frames.last\na.avi,3\n", {}, "line 2: "},
        {"bad value", "video,frames.end\na.avi,3\na.avi,[1\n", {}, "line 3"},
        {"same folder twice", "video\na.avi\na.avi\n", {}, "also that of line 2"},
        {"row past the end", "video\na.avi\n", {"--row", "2"}, "has 1 video rows"},
        {"unclosed quote", "video\n\"a.avi\n", {}, "not closed"},
        {"jobs 0", "video\na.avi\n", {"--jobs", "0"}, "--jobs 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "m.csv", c.manifest);
        std::vector<std::string> args = {"batch", (dir / "m.csv").string(), "--out",
                                         (dir / "out").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = run_cli(args);
        EXPECT_EQ(o.exit_code, 2) << o.err;
        EXPECT_NE(o.err.find("skelvanto batch: "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir / "out")) << o.out;
    }
}

// A manifest saved by a spreadsheet: "CSV UTF-8" starts with a byte-order mark, and where the
// decimal mark is a comma the cells are separated by ';' (and a ',' in a cell is not quoted).
// Each row's own End Frame must reach its video, which it does only when the header and the
// cells are split as the file means them.
TEST_F(BatchCommandTest, ReadsManifestsAsSpreadsheetsSaveThem) {
    square_video(dir / "a,1.avi", 6);
    square_video(dir / "b.avi", 6);
    struct Case {
        const char* name;
        std::string manifest;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBFvideo,frames.end\r\n\"a,1.avi\",3\r\nb.avi,4\r\n"},
        {"semicolons", "video;frames.end\na,1.avi;3\nb.avi;4\n"},
        {"byte-order mark, semicolons and quotes",
         "\xEF\xBB\xBF\"video\";\"frames.end\"\r\n\"a,1.avi\";3\r\n\"b.avi\";\"4\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        write_text(dir / "m.csv", c.manifest);
        const Outcome o =
            run_cli({"batch", (dir / "m.csv").string(), "--no-video", "--out", out.string()});
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_EQ(csv_rows(out / "a,1" / "track.csv").size(), 4u);
        EXPECT_EQ(csv_rows(out / "b" / "track.csv").size(), 5u);
    }
}

// Two batches into one --out whose videos have the same names: the second refuses the folder
// that holds the first's run of another video, and skips the one that holds its own.
TEST_F(BatchCommandTest, AFolderHoldingAnotherVideosRunIsRefused) {
    for (const char* day : {"day1", "day2"}) {
        fs::create_directory(dir / day);
        square_video(dir / day / "a.avi", day == std::string("day1") ? 4 : 5);
    }
    square_video(dir / "day1" / "b.avi", 4);
    const fs::path results = dir / "results";
    auto batch = [&](const std::string& manifest) {
        write_text(dir / "m.csv", manifest);
        return run_cli({"batch", (dir / "m.csv").string(), "--no-video", "--keep-going", "--out",
                        results.string()});
    };
    ASSERT_EQ(batch("video\nday1/a.avi\nday1/b.avi\n").exit_code, 0);
    const Outcome o = batch("video\nday2/a.avi\nday1/b.avi\n");
    EXPECT_EQ(o.exit_code, 4) << o.err;
    const auto lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    const std::string a_line =
        lines[0].find("day2/a.avi") != std::string::npos ? lines[0] : lines[1];
    const std::string b_line =
        lines[0].find("day2/a.avi") != std::string::npos ? lines[1] : lines[0];
    for (const std::string& part : {std::string("failed"), std::string("exit 4"),
                                    (results / "a").string() + " already holds the run of " +
                                        fs::canonical(dir / "day1" / "a.avi").string()})
        EXPECT_NE(a_line.find(part), std::string::npos) << a_line;
    EXPECT_NE(b_line.find("skipped"), std::string::npos) << b_line;
    EXPECT_EQ(run_json(results / "a").value("video").toString().toStdString(),
              fs::canonical(dir / "day1" / "a.avi").string());
}

// Each settings file is read once, before the first video, and every row runs with what was
// read then: here the file stands where the first video's run writes its msd.csv, which the
// second row's settings must not be read from.
TEST_F(BatchCommandTest, SettingsAreReadOnceBeforeTheRuns) {
    square_video(dir / "a.avi", 6);
    square_video(dir / "b.avi", 6);
    const fs::path results = dir / "results";
    fs::create_directories(results / "a");
    const fs::path settings = results / "a" / "msd.csv";
    write_text(settings, "[frames]\nend = 3\n");
    write_text(dir / "m.csv", "video,settings\na.avi," + settings.string() + "\nb.avi," +
                                  settings.string() + "\n");
    const Outcome o =
        run_cli({"batch", (dir / "m.csv").string(), "--no-video", "--out", results.string()});
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(csv_rows(results / name / "track.csv").size(), 4u);
        EXPECT_EQ(run_json(results / name)
                      .value("settings")
                      .toObject()
                      .value("frames")
                      .toObject()
                      .value("end")
                      .toInt(),
                  3);
    }
    // The first run did write its msd.csv there.
    EXPECT_EQ(csv_rows(settings)[0][0], "lag_s");
}

// --row runs one row alone, as an array task does, with the cores Slurm gives it.
TEST_F(BatchCommandTest, RowRunsThatVideoOnly) {
    square_video(dir / "a.avi", 4);
    square_video(dir / "b.avi", 4);
    write_text(dir / "m.csv", "video,frames.end\na.avi,3\nb.avi,3\n");
    const Outcome o = run_cli({"batch", (dir / "m.csv").string(), "--row", "2", "--no-video",
                               "--out", (dir / "out").string()},
                              {"SLURM_CPUS_PER_TASK=1"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "a"));
    EXPECT_EQ(csv_rows(dir / "out" / "b" / "track.csv").size(), 4u);
}

// Batch clears up what killed runs left in the folders of its videos as it starts, also in the
// folder of a video that it then never starts (here after the first one failed).
TEST_F(BatchCommandTest, ClearsUpTheFoldersOfItsVideosAsItStarts) {
    square_video(dir / "b.avi", 6);
    write_text(dir / "manifest.csv", "video\nmissing.avi\nb.avi\n");
    const fs::path folder = dir / "out" / "b";
    fs::create_directories(folder);
    const std::string temporary = ".Data_20240101-120000.tmp-Zx81aB.xlsx";
    write_text(folder / temporary, "PK");
    const Outcome o = run_cli(
        {"batch", (dir / "manifest.csv").string(), "--no-video", "--out", (dir / "out").string()});
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find("1 of 2 videos not started"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(folder / temporary));
    EXPECT_NE(o.err.find("skelvanto batch: " + folder.string() + "/" + temporary + ": removed"),
              std::string::npos)
        << o.err;
}

// Whatever --jobs, every video that can run gets its files and its line, though others fail
// before their frames (a missing video, settings the run stops on, a video that is not one) and
// so never tell the batch that their frames are done.
TEST_F(BatchCommandTest, EveryVideoRunsWhateverTheJobsAndTheFailures) {
    for (const char* name : {"a", "c", "e"})
        square_video(dir / (std::string(name) + ".avi"), 6);
    write_text(dir / "d.avi", "not a video");
    write_text(dir / "m.csv",
               "video,calibration.magnification\na.avi,\nmissing.avi,\nc.avi,\nd.avi,\n"
               "b.avi,0\ne.avi,\n");
    square_video(dir / "b.avi", 6);
    for (const char* jobs : {"1", "2", "5"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const fs::path results = dir / (std::string("out-") + jobs);
        const Outcome o = run_cli({"batch", (dir / "m.csv").string(), "--jobs", jobs,
                                   "--keep-going", "--out", results.string()});
        EXPECT_EQ(o.exit_code, 3) << o.err;
        const auto lines = lines_of(o.out);
        EXPECT_EQ(lines.size(), 6u) << o.out;
        expect_video_lines(lines, {{"a.avi", {"done"}},
                                   {"missing.avi", {"failed", "exit 3"}},
                                   {"c.avi", {"done"}},
                                   {"d.avi", {"failed", "exit 3"}},
                                   {"b.avi", {"failed", "exit 2"}},
                                   {"e.avi", {"done"}}});
        for (const char* name : {"a", "c", "e"}) {
            EXPECT_EQ(csv_rows(results / name / "track.csv").size(), 7u) << name;
            EXPECT_TRUE(test::has_prefix(test::names_in(results / name), "Data_")) << name;
            EXPECT_TRUE(test::has_prefix(test::names_in(results / name), "Tracked_")) << name;
        }
    }
}

// A run that writes its result files (on one core) no longer holds its job: with one job the
// next video starts while the previous one finishes, as each run's recorded start and end show;
// the results are those of runs one after another.
TEST_F(BatchCommandTest, StartsTheNextVideoWhileARunWritesItsFiles) {
    for (const char* name : {"a", "b", "c"})
        square_video(dir / (std::string(name) + ".avi"), 8);
    write_text(dir / "m.csv", "video\na.avi\nb.avi\nc.avi\n");
    const fs::path results = dir / "out";
    const Outcome o =
        run_cli({"batch", (dir / "m.csv").string(), "--jobs", "1", "--out", results.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err << o.out;
    const char* order[] = {"a", "b", "c"};
    for (int i = 0; i + 1 < 3; ++i) {
        const QJsonObject earlier = run_json(results / order[i])["timing"].toObject();
        const QJsonObject later = run_json(results / order[i + 1])["timing"].toObject();
        EXPECT_LT(later["started_unix_s"].toDouble(), earlier["ended_unix_s"].toDouble())
            << order[i + 1] << " started after " << order[i] << " ended";
        // Not before the earlier run's frames were done.
        EXPECT_GT(later["started_unix_s"].toDouble() + 0.015,
                  earlier["started_unix_s"].toDouble() +
                      earlier["phases"]["start_up"]["wall_s"].toDouble() +
                      earlier["phases"]["frames"]["wall_s"].toDouble());
    }
    for (const char* name : order) {
        EXPECT_EQ(run_json(results / name).value("status").toString(), "done");
        EXPECT_EQ(csv_rows(results / name / "track.csv").size(), 9u);
    }
}

// Each run records where its time went: the phases add up to its wall and CPU time, its CPU time
// fits into its wall time on the cores the machine has, the worker threads' CPU time into the
// run's, and its start and end bracket the run. A run stopped before its frames spent all its
// time starting.
TEST_F(BatchCommandTest, EachRunRecordsWhereItsTimeWent) {
    square_video(dir / "a.avi", 12);
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool frames;
    };
    const Case cases[] = {
        {"whole run", {}, true},
        {"stopped before its frames", {"--set", "calibration.magnification=0"}, false},
    };
    const unsigned machine_cores = std::max(1u, std::thread::hardware_concurrency());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        const auto before = std::chrono::system_clock::now();
        std::vector<std::string> args = {"track", (dir / "a.avi").string(), "--out",
                                         folder.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_cli(args, {"SKELVANTO_CORES=3"});
        const auto after = std::chrono::system_clock::now();
        const QJsonObject t = run_json(folder)["timing"].toObject();
        ASSERT_FALSE(t.isEmpty());
        const double wall = t["wall_s"].toDouble();
        const double cpu = t["cpu_s"].toDouble();
        EXPECT_EQ(t["cores"].toInt(), 3);
        EXPECT_GT(wall, 0);
        EXPECT_GT(cpu, 0);
        EXPECT_LE(cpu, wall * machine_cores + 0.01);
        const auto unix_s = [](std::chrono::system_clock::time_point p) {
            return std::chrono::duration<double>(p.time_since_epoch()).count();
        };
        // The process's start is known to the kernel's tick.
        EXPECT_GE(t["started_unix_s"].toDouble(), unix_s(before) - 0.02);
        EXPECT_LE(t["ended_unix_s"].toDouble(), unix_s(after));
        EXPECT_NEAR(t["ended_unix_s"].toDouble() - t["started_unix_s"].toDouble(), wall, 0.003);

        double phase_wall = 0, phase_cpu = 0;
        for (const char* phase : {"start_up", "frames", "finishing"}) {
            const QJsonObject p = t["phases"][phase].toObject();
            EXPECT_GE(p["wall_s"].toDouble(), 0) << phase;
            EXPECT_GE(p["cpu_s"].toDouble(), 0) << phase;
            phase_wall += p["wall_s"].toDouble();
            phase_cpu += p["cpu_s"].toDouble();
        }
        EXPECT_NEAR(phase_wall, wall, 0.003);
        EXPECT_NEAR(phase_cpu, cpu, 0.003);
        EXPECT_GT(t["phases"]["start_up"]["cpu_s"].toDouble(), 0);

        const QJsonObject threads = t["threads"].toObject();
        const double frames_wall = t["phases"]["frames"]["wall_s"].toDouble();
        const double finishing_wall = t["phases"]["finishing"]["wall_s"].toDouble();
        if (c.frames) {
            EXPECT_GT(frames_wall, 0);
            EXPECT_GT(finishing_wall, 0);
            // Decoding and encoding twelve frames, and the run's own work on them.
            for (const char* thread : {"run_frames_cpu_s", "decode_cpu_s", "encode_cpu_s"}) {
                EXPECT_GT(threads[thread].toDouble(), 0) << thread;
            }
            EXPECT_LE(threads["run_frames_cpu_s"].toDouble(),
                      t["phases"]["frames"]["cpu_s"].toDouble() + 0.002);
            EXPECT_LE(threads["run_frames_cpu_s"].toDouble() + threads["decode_cpu_s"].toDouble() +
                          threads["encode_cpu_s"].toDouble() + threads["pictures_cpu_s"].toDouble(),
                      cpu + 0.004);
        } else {
            EXPECT_EQ(frames_wall, 0);
            EXPECT_EQ(finishing_wall, 0);
            EXPECT_NEAR(t["phases"]["start_up"]["wall_s"].toDouble(), wall, 0.002);
        }
    }
}

}  // namespace
}  // namespace skelvanto
