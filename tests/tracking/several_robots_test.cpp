// Several robots in one video, tracked and measured against the truth of generated videos.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "support/recording_host.h"
#include "support/synthetic_run.h"
#include "support/temp_dir.h"
#include "synthetic_video.h"
#include "track_scoring.h"
#include "tracking/run_driver.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
namespace synth = skelvanto::synthetic;
namespace score = skelvanto::scoring;

// A run of the whole generated video with every object kept, and the record it gives.
RunRecord track_all(const synth::SceneOptions& o, const fs::path& video, const fs::path& folder,
                    test::RecordingHost& host, RunResults* results = nullptr) {
    // The tests here read only the returned record, so live pictures and the tracked video are
    // both switched off. Parameters go to the host as text, numbers included.
    RunInput in = test::synthetic_run_input(o, video, folder, RunMode::Tracking);
    host.keep_live_pictures = false;
    host.tracked_video = false;
    host.texts[Param::MaxObjects] = "all";
    host.texts[Param::FilterSmall] = "20";
    return test::run_video(in, host, results);
}

// The truth's frames count from 0, the program's from 1.
std::vector<score::TruthObject> truth_of(const synth::Scene& scene) {
    std::vector<score::TruthObject> truth;
    for (const synth::TruthRow& t : scene.truth) {
        // Frame 0 of the truth becomes frame 1. Rows of robots that are not visible are passed on
        // with their flag rather than dropped here.
        truth.push_back(
            {t.frame + 1, t.particle, t.x, t.y, t.orientation_deg, t.aspect, t.visible});
    }
    return truth;
}

// Flattens the tracks into one list with an entry per row, identified by track number, which is
// the shape the scoring takes.
std::vector<score::TrackedObject> tracked_of(const MultiTrackRecord& m) {
    std::vector<score::TrackedObject> tracked;
    for (const ObjectTrack& track : m.tracks) {
        for (const ObjectRow& row : track.rows) {
            score::TrackedObject t{static_cast<int>(row.frame), track.number, row.x_px, row.y_px};
            // A merged row's axis belongs to the joined blob, so such a row gives its position
            // only. The orientation then keeps its default, as it does for a shape without a
            // meaningful axis.
            if (row.axis_meaningful && !row.merged)
                t.orientation_deg = row.orientation_deg;
            tracked.push_back(t);
        }
    }
    return tracked;
}

// Bounds for one video. They are inclusive: a score equal to its bound passes.
struct Goal {
    const char* name;
    synth::SceneOptions scene;
    double min_idf1;
    long max_switches;
    double max_position_rms;     // pixels
    double max_orientation_rms;  // degrees; 0: not measured
};

// Settings shared by the goals. The spacing is worked out here from radius 6, giving 16 pixels, so
// a goal that changes the radius or aspect afterwards must set min_distance again.
synth::SceneOptions scene(int robots, int frames, std::uint64_t seed) {
    synth::SceneOptions o;
    o.robots = robots;
    o.frames = frames;
    o.width = 400;
    o.height = 300;
    o.radius = 6;
    o.seed = seed;
    // Robots that pass one another without touching: their shapes stay apart by 4 pixels.
    o.min_distance = 2 * o.radius + 4;
    o.supersample = 4;
    return o;
}

// The goals the tracking is held to, each on a generated video with a fixed seed.
TEST(SeveralRobots, MeetTheGoalsOnVideosWithKnownTruth) {
    std::vector<Goal> goals;
    {
        synth::SceneOptions o = scene(10, 1000, 11);
        o.cross = synth::Crossing::apart;
        goals.push_back({"ten robots crossing apart", o, 0.99, 0, 0.5, 0});
    }
    {
        synth::SceneOptions o = scene(10, 600, 12);
        o.vanish = 8;
        o.vanish_frames = 3;
        // No switch is allowed, so a robot has to get its old number back after the gap.
        goals.push_back({"robots vanishing for 3 frames", o, 0.98, 0, 0.5, 0});
    }
    {
        synth::SceneOptions o = scene(6, 400, 13);
        o.aspect = 2.5;
        o.radius = 5;
        // Replaces the 16 pixels set by scene(), which suit round shapes of radius 6: 2 * 5 * 2.5
        // + 4 = 29.
        o.min_distance = 2 * o.radius * o.aspect + 4;
        goals.push_back({"ellipses of aspect 2.5", o, 0.99, 0, 0.5, 2.0});
    }
    {
        synth::SceneOptions o = scene(4, 300, 14);
        o.cross = synth::Crossing::touching;
        // Lifts the spacing set by scene(), which would keep the robots from touching. The
        // position bound is wider here, 2 pixels instead of 0.5.
        o.min_distance = 0;
        goals.push_back({"two robots touching", o, 0.95, 0, 2.0, 0});
    }
    for (const Goal& g : goals) {
        SCOPED_TRACE(g.name);
        test::TempDir dir;
        const synth::SyntheticVideo v = synth::write_synthetic_video(g.scene, dir / "v.avi");
        test::RecordingHost host;
        const RunRecord r = track_all(g.scene, v.video, dir / "Results", host);
        // A failure here ends the whole test, later goals included.
        ASSERT_TRUE(r.multi.active);
        const score::Score s = score::score_tracks(truth_of(v.scene), tracked_of(r.multi));
        EXPECT_GE(s.idf1, g.min_idf1) << score::score_text(s);
        EXPECT_LE(s.identity_switches, g.max_switches) << score::score_text(s);
        EXPECT_LE(s.position_rms, g.max_position_rms) << score::score_text(s);
        if (g.max_orientation_rms > 0) {
            // Without this, a small error over a handful of pairs would pass: more than half of
            // the matches must have an orientation to compare.
            EXPECT_GT(s.orientation_pairs, s.matches / 2) << score::score_text(s);
            EXPECT_LE(s.orientation_rms, g.max_orientation_rms) << score::score_text(s);
        }
        if (g.scene.cross == synth::Crossing::touching) {
            const bool merged =
                std::any_of(r.multi.events.begin(), r.multi.events.end(),
                            [](const LinkEvent& e) { return e.kind == LinkEvent::Kind::merge; });
            EXPECT_TRUE(merged) << "the touch is recorded";
            // The same video gives the same tracks on every run, to the last bit.
            test::RecordingHost again;
            // The second run reads the same video but has its own host and folder, so nothing of
            // the first run's output is in its way.
            const RunRecord second = track_all(g.scene, v.video, dir / "Again", again);
            const auto rows = [](const RunRecord& run) {
                std::vector<std::tuple<int, long long, double, double, double, bool>> all;
                for (const ObjectTrack& t : run.multi.tracks)
                    for (const ObjectRow& row : t.rows)
                        all.emplace_back(t.number, row.frame, row.x_px, row.y_px,
                                         row.orientation_deg, row.merged);
                return all;
            };
            // Exact comparison of doubles, with no tolerance. One NaN in a row would make the
            // lists unequal, since NaN never equals itself.
            EXPECT_TRUE(rows(second) == rows(r));
            EXPECT_EQ(second.multi.events.size(), r.multi.events.size());
        }
    }
}

}  // namespace
}  // namespace skelvanto
