// `skelvanto track` and `skelvanto summarize` on runs that tracked several objects, run as child
// processes.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::Outcome;
using test::run_cli;
using test::write_text;

constexpr const char* kSingleHeader =
    "video,frames,fraction_not_tracked,velocity_start_end_um_s,velocity_1s_interval_um_s,"
    "path_length_um,settings_hash,status,diffusion_um2_s,propulsion_speed_um_s,alpha,"
    "straightness,mean_speed_um_s,net_velocity_um_s,folder,fps,um_per_pixel";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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
    EXPECT_EQ(single.out, std::string(kSingleHeader) + "\n" + one_row + "\n");

    const Outcome mixed = run_cli({"summarize", (dir / "mixed").string()});
    ASSERT_EQ(mixed.exit_code, 0) << mixed.err;
    EXPECT_EQ(lines_of(mixed.out),
              (std::vector<std::string>{
                  std::string(kSingleHeader) +
                      ",tracks,ensemble_diffusion_um2_s,ensemble_propulsion_speed_um_s,"
                      "ensemble_alpha",
                  one_row + ",,,,",
                  "/v/three.avi,20,0.0,,,,h2,done,0.3,,,,,,three,10.0,0.5,3,0.5,2.0,",
              }));
}

}  // namespace
}  // namespace skelvanto
