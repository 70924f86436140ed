// The warnings summarize gives a run, from run.json and track files written out here.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/run_warnings.h"
#include "support/temp_dir.h"

namespace skelvanto::cli {
namespace {

// A run that finished well: 10 frames at 10 frames/s, 0.5 μm per pixel, the linker's gate at
// the default 100 μm/s, i.e. 200 px/s: 20 px plus 2 px of noise over a frame interval.
constexpr const char* kCleanRun =
    R"("status": "done", "frames_processed": 10, "frames_not_tracked": 0, "um_per_pixel": 0.5,
       "motion_times": "frame / fps", "frames_at_edge": 0, "warnings": [])";

constexpr const char* kTrackHeader = "frame,time_s,found,x_px,y_px,x_um,y_um,area_px,speed_um_s\n";

// Steps of 10 px a frame: half the gate.
std::string steady_track() {
    std::string text = kTrackHeader;
    for (int i = 0; i < 10; ++i)
        text += std::to_string(i + 1) + "," + std::to_string(i / 10.0) + ",1," +
                std::to_string(10 * i) + ",50,,,300,\n";
    return text;
}

struct Case {
    const char* name;
    std::string record;  // run.json's members that replace or add to those of kCleanRun
    std::string track_csv;
    std::string tracks_csv;
    std::vector<std::string> expected;  // a piece of each warning, in order
    double max_not_tracked = 0.1;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Case> cases() {
    const std::string header = kTrackHeader;
    const std::string tracks_header = "frame,particle,x,y,time_s,x_um,y_um,area_px,merged\n";
    return {
        {"clean", "", steady_track(), "", {}},
        {"not_tracked_at_the_threshold", R"("frames_not_tracked": 1)", steady_track(), "", {}},
        {"not_tracked_above_the_threshold",
         R"("frames_processed": 20, "frames_not_tracked": 3)",
         steady_track(),
         "",
         {"3 of 20 processed frames not tracked (15.0%, above 10.0%)"}},
        {"not_tracked_under_a_threshold_given",
         R"("frames_processed": 20, "frames_not_tracked": 3)",
         steady_track(),
         "",
         {},
         0.2},
        // 23 px in 0.1 s is beyond the gate of 22 px; 21 px is not.
        {"jump_in_track_csv",
         "",
         header + "1,0.0,1,10,10,,,1,\n2,0.1,1,31,10,,,1,\n3,0.2,1,54,10,,,1,\n",
         "",
         {"A jump faster than tracking.max_speed_um_s (100.0 μm/s): the fastest 115.0 μm/s, "
          "frame 2 to 3."}},
        // The step over a frame not tracked has two intervals to cover 30 px: no jump. The row
        // of that frame holds a stand-in position, which is no position.
        {"step_over_a_frame_not_tracked",
         "",
         header + "1,0.0,1,10,10,,,1,\n2,0.1,0,200,200,,,,\n3,0.2,1,40,10,,,1,\n",
         "",
         {}},
        {"gate_from_the_run_settings",
         R"("settings": {"tracking": {"max_speed_um_s": 50}})",
         header + "1,0.0,1,10,10,,,1,\n2,0.1,1,31,10,,,1,\n3,0.2,1,40,10,,,1,\n",
         "",
         {"A jump faster than tracking.max_speed_um_s (50.0 μm/s): the fastest 105.0 μm/s, "
          "frame 1 to 2."}},
        {"several_jumps_counted",
         "",
         header + "1,0.0,1,0,0,,,1,\n2,0.1,1,30,0,,,1,\n3,0.2,1,30,0,,,1,\n4,0.3,1,30,40,,,1,\n",
         "",
         {"2 jumps faster than tracking.max_speed_um_s (100.0 μm/s): the fastest 200.0 μm/s, "
          "frame 3 to 4."}},
        // Two tracks side by side 100 px apart, each moving 5 px a frame; track 2 jumps once.
        // A merged row is the shared blob's centre, no track's own. track.csv, the longest track
        // again without its merges, is not read beside tracks.csv.
        {"tracks_each_on_their_own",
         "",
         header + "1,0.0,1,0,0,,,1,\n2,0.1,1,100,0,,,1,\n",
         tracks_header + "1,1,0,0,0.0,,,1,0\n1,2,100,0,0.0,,,1,0\n2,1,5,0,0.1,,,1,0\n"
                         "2,2,105,0,0.1,,,1,0\n3,1,60,0,0.2,,,1,1\n3,2,110,0,0.2,,,1,0\n"
                         "4,1,15,0,0.3,,,1,0\n4,2,150,0,0.3,,,1,0\n",
         {"A jump faster than tracking.max_speed_um_s (100.0 μm/s): the fastest 200.0 μm/s, "
          "track 2, frame 3 to 4."}},
        {"times_stored_in_the_video",
         R"("motion_times": "stored in the video")",
         steady_track(),
         "",
         {"frame times stored in the video depart from its frame rate"}},
        {"object_at_the_edge",
         R"("frames_at_edge": 3)",
         steady_track(),
         "",
         {"touches the edge of the analysed frame in 3 processed frames"}},
        {"stopped",
         R"("status": "stopped", "message": "Frame 7 cannot be decoded")",
         steady_track(),
         "",
         {"The run stopped: Frame 7 cannot be decoded"}},
        {"interrupted", R"("status": "interrupted")", steady_track(), "", {"interrupted"}},
        {"unfinished", R"("status": "unfinished")", "", "", {"The run is unfinished"}},
        {"the_record_s_own",
         R"("warnings": ["End Frame 300 is past the last frame, 99"])",
         steady_track(),
         "",
         {"End Frame 300 is past the last frame, 99"}},
        {"all_in_order",
         R"("status": "stopped", "frames_not_tracked": 5, "motion_times": "stored in the video",
            "frames_at_edge": 1, "warnings": ["own"])",
         header + "1,0.0,1,0,0,,,1,\n2,0.1,1,90,0,,,1,\n",
         "",
         {"stopped", "not tracked", "jump", "frame times", "edge", "own"}},
    };
}

QJsonObject object_of(const std::string& members) {
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString("{" + members + "}"), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << members;
    return doc.object();
}

class RunWarnings : public testing::TestWithParam<Case> {};

TEST_P(RunWarnings, FromTheRecordAndTheTrackFiles) {
    const Case& c = GetParam();
    test::TempDir dir;
    QJsonObject run = object_of(kCleanRun);
    const QJsonObject changes = object_of(c.record);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        run[it.key()] = it.value();
    if (!c.track_csv.empty())
        std::ofstream(dir / "track.csv") << c.track_csv;
    if (!c.tracks_csv.empty())
        std::ofstream(dir / "tracks.csv") << c.tracks_csv;

    const std::vector<std::string> warnings =
        run_warnings(run, dir.path(), WarningRules{c.max_not_tracked});
    ASSERT_EQ(warnings.size(), c.expected.size()) << testing::PrintToString(warnings);
    for (std::size_t i = 0; i < warnings.size(); ++i)
        EXPECT_NE(warnings[i].find(c.expected[i]), std::string::npos)
            << warnings[i] << "\n  should hold: " << c.expected[i];
}

INSTANTIATE_TEST_SUITE_P(Table, RunWarnings, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace skelvanto::cli
