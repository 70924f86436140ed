#include "track_scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>

#include "support/temp_dir.h"
#include "synthetic_video.h"

namespace fs = std::filesystem;
using namespace skelvanto::scoring;

namespace {

// Two robots ten frames long: A along y = 10, B along y = 50, both moving right 2 px a frame.
constexpr int kFrames = 10;

std::vector<TruthObject> two_robots() {
    std::vector<TruthObject> truth;
    for (int f = 0; f < kFrames; ++f) {
        truth.push_back({.frame = f, .id = 0, .x = 20.0 + 2 * f, .y = 10});
        truth.push_back({.frame = f, .id = 1, .x = 20.0 + 2 * f, .y = 50});
    }
    return truth;
}

// Tracks exactly on the truth, robot i as track `ids[i]`.
std::vector<TrackedObject> on_truth(const std::vector<TruthObject>& truth, int id0 = 7,
                                    int id1 = 9) {
    std::vector<TrackedObject> tracks;
    for (const TruthObject& t : truth)
        tracks.push_back({.frame = t.frame, .id = t.id == 0 ? id0 : id1, .x = t.x, .y = t.y});
    return tracks;
}

struct Expected {
    double mota, idf1;
    long switches, fn, fp;
    double rms;
};

struct Case {
    const char* name;
    std::vector<TrackedObject> tracks;
    Expected expected;
};

std::vector<Case> hand_made_cases() {
    const auto truth = two_robots();
    std::vector<Case> cases;
    cases.push_back({"perfect tracks", on_truth(truth), {1, 1, 0, 0, 0, 0}});

    // From frame 5 on, track 7 follows B and track 9 follows A: each robot changes track once.
    // IDF1: the best pairing keeps 5 + 5 of the 20 detections, IDTP 10, IDFP 10, IDFN 10.
    auto swapped = on_truth(truth);
    for (TrackedObject& k : swapped)
        if (k.frame >= 5)
            k.id = k.id == 7 ? 9 : 7;
    cases.push_back({"identity swap midway", swapped, {1 - 2.0 / 20, 0.5, 2, 0, 0, 0}});

    // B never tracked: 10 misses; IDTP 10, IDFN 10, IDFP 0: IDF1 20 / 30.
    auto missing = on_truth(truth);
    std::erase_if(missing, [](const TrackedObject& k) { return k.id == 9; });
    cases.push_back({"missing track", missing, {0.5, 20.0 / 30, 0, 10, 0, 0}});

    // A third track far from both: 10 false positives; IDTP 20, IDFP 10: IDF1 40 / 50.
    auto extra = on_truth(truth);
    for (int f = 0; f < kFrames; ++f)
        extra.push_back({.frame = f, .id = 3, .x = 100, .y = 100});
    cases.push_back({"false track", extra, {0.5, 0.8, 0, 0, 10, 0}});

    auto offset = on_truth(truth);
    for (TrackedObject& k : offset)
        k.x += 0.3;
    cases.push_back({"0.3 px offset", offset, {1, 1, 0, 0, 0, 0.3}});

    // 3 px right and 4 px down is 5 px: still a match at the 5 px limit; one more is not.
    auto at_limit = on_truth(truth);
    for (TrackedObject& k : at_limit) {
        k.x += 3;
        k.y += 4;
    }
    cases.push_back({"5 px off, at the limit", at_limit, {1, 1, 0, 0, 0, 5}});
    auto beyond = at_limit;
    for (TrackedObject& k : beyond)
        k.x += 0.1;
    cases.push_back({"beyond the limit", beyond, {-1, 0, 0, 20, 20, NAN}});

    // Track 7 drifts 3 px off A from frame 5 while a new track 4 sits right on A: CLEAR MOT keeps
    // the earlier correspondence (no switch), and the newcomer is a false positive.
    auto contested = on_truth(truth);
    for (TrackedObject& k : contested)
        if (k.id == 7 && k.frame >= 5)
            k.y += 3;
    for (int f = 5; f < kFrames; ++f)
        contested.push_back({.frame = f, .id = 4, .x = 20.0 + 2 * f, .y = 10});
    cases.push_back({"a closer newcomer does not take over",
                     contested,
                     {1 - 5.0 / 20, 40.0 / 45, 0, 0, 5, std::sqrt(5 * 9.0 / 20)}});

    // A lost for frames 4-5 and picked up again as track 5: one switch, counted after the gap.
    auto reacquired = on_truth(truth);
    std::erase_if(reacquired, [](const TrackedObject& k) {
        return k.id == 7 && (k.frame == 4 || k.frame == 5);
    });
    for (TrackedObject& k : reacquired)
        if (k.id == 7 && k.frame > 5)
            k.id = 5;
    // IDTP: A-7 4 + B-9 10 = 14 of 20 truth and 18 tracked.
    cases.push_back({"re-acquired under a new identity after a gap",
                     reacquired,
                     {1 - 3.0 / 20, 28.0 / 38, 1, 2, 0, 0}});
    return cases;
}

}  // namespace

TEST(TrackScoring, HandMadeCasesHaveTheirKnownScores) {
    const auto truth = two_robots();
    for (const Case& c : hand_made_cases()) {
        SCOPED_TRACE(c.name);
        const Score s = score_tracks(truth, c.tracks);
        EXPECT_EQ(s.ground_truth, 20);
        EXPECT_EQ(s.identity_switches, c.expected.switches);
        EXPECT_EQ(s.false_negatives, c.expected.fn);
        EXPECT_EQ(s.false_positives, c.expected.fp);
        EXPECT_NEAR(s.mota, c.expected.mota, 1e-12);
        EXPECT_NEAR(s.idf1, c.expected.idf1, 1e-12);
        if (std::isnan(c.expected.rms))
            EXPECT_TRUE(std::isnan(s.position_rms));
        else
            EXPECT_NEAR(s.position_rms, c.expected.rms, 1e-9);
        EXPECT_EQ(s.idfn, s.ground_truth - s.idtp);
        EXPECT_EQ(s.idfp, s.tracked - s.idtp);
    }
}

// A tighter limit turns the same offset into misses and false positives.
TEST(TrackScoring, DistanceLimitIsAnOption) {
    auto tracks = on_truth(two_robots());
    for (TrackedObject& k : tracks)
        k.x += 1.5;
    EXPECT_EQ(score_tracks(two_robots(), tracks, {.max_distance = 2}).false_negatives, 0);
    const Score s = score_tracks(two_robots(), tracks, {.max_distance = 1});
    EXPECT_EQ(s.false_negatives, 20);
    EXPECT_EQ(s.false_positives, 20);
}

// Orientations compare as axes (modulo 180°, folded to ±90°), only for elongated robots whose
// track has an orientation.
TEST(TrackScoring, OrientationErrorIsAxial) {
    std::vector<TruthObject> truth;
    std::vector<TrackedObject> tracks;
    struct Pair {
        double truth_deg, track_deg, aspect;
        bool track_has_it;
    };
    const Pair pairs[] = {
        {10, 194, 2, true},  // 184 apart: 4 as axes
        {88, -88, 2, true},  // -176 apart: 4 the other way round
        {-170, 6, 3, true},  // 176: -4
        {30, 120, 1, true},  // a disc: no orientation to compare
        {45, 0, 2, false},   // the track gives none
    };
    int f = 0;
    for (const Pair& p : pairs) {
        truth.push_back({.frame = f,
                         .id = 0,
                         .x = 5,
                         .y = 5,
                         .orientation_deg = p.truth_deg,
                         .aspect = p.aspect});
        TrackedObject k{.frame = f, .id = 1, .x = 5, .y = 5};
        if (p.track_has_it)
            k.orientation_deg = p.track_deg;
        tracks.push_back(k);
        ++f;
    }
    const Score s = score_tracks(truth, tracks);
    EXPECT_EQ(s.orientation_pairs, 3);
    EXPECT_NEAR(s.orientation_rms, 4, 1e-9);
}

// Absent robots are nothing to find: a track kept on one is a false positive.
TEST(TrackScoring, InvisibleTruthIsNotCounted) {
    auto truth = two_robots();
    for (TruthObject& t : truth)
        if (t.id == 1 && t.frame >= 8)
            t.visible = false;
    const Score s = score_tracks(truth, on_truth(two_robots()));
    EXPECT_EQ(s.ground_truth, 18);
    EXPECT_EQ(s.false_positives, 2);
    EXPECT_EQ(s.false_negatives, 0);
}

TEST(TrackScoring, SameIdentityTwiceInAFrameIsRefused) {
    auto tracks = on_truth(two_robots(), 7, 7);
    EXPECT_THROW(score_tracks(two_robots(), tracks), std::invalid_argument);
}

// The assignment against every permutation, on square and oblong matrices.
TEST(TrackScoring, LeastCostAssignmentMatchesExhaustiveSearch) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 200; ++trial) {
        const int rows = 1 + int(random() % 6), cols = 1 + int(random() % 6);
        std::vector<std::vector<double>> cost(static_cast<std::size_t>(rows),
                                              std::vector<double>(std::size_t(cols)));
        for (auto& row : cost)
            for (double& c : row)
                c = double(random() % 100) - 30;
        const std::vector<int> pick = least_cost_assignment(cost);
        ASSERT_EQ(pick.size(), std::size_t(rows));
        double total = 0;
        std::vector<bool> used(std::size_t(cols), false);
        int assigned = 0;
        for (int r = 0; r < rows; ++r) {
            if (pick[std::size_t(r)] < 0)
                continue;
            ASSERT_LT(pick[std::size_t(r)], cols);
            ASSERT_FALSE(used[std::size_t(pick[std::size_t(r)])]);
            used[std::size_t(pick[std::size_t(r)])] = true;
            total += cost[std::size_t(r)][std::size_t(pick[std::size_t(r)])];
            ++assigned;
        }
        ASSERT_EQ(assigned, std::min(rows, cols));

        // Best over every injection of the smaller side into the larger.
        const int small = std::min(rows, cols), large = std::max(rows, cols);
        std::vector<int> order(static_cast<std::size_t>(large));
        std::iota(order.begin(), order.end(), 0);
        double best = 1e18;
        do {
            double sum = 0;
            for (int i = 0; i < small; ++i)
                sum += rows <= cols ? cost[std::size_t(i)][std::size_t(order[std::size_t(i)])]
                                    : cost[std::size_t(order[std::size_t(i)])][std::size_t(i)];
            best = std::min(best, sum);
        } while (std::next_permutation(order.begin(), order.end()));
        ASSERT_EQ(total, best) << rows << " x " << cols << ", trial " << trial;
    }
}

// The truth file of the generator reads back as written; tracks read by column name in any
// order; a bad field is named with its line.
TEST(TrackScoring, ReadsTruthAndTrackFiles) {
    skelvanto::test::TempDir dir;
    skelvanto::synthetic::SceneOptions o;
    o.robots = 3;
    o.frames = 5;
    o.aspect = 2;
    o.vanish = 2;
    o.vanish_frames = 2;
    const auto written =
        skelvanto::synthetic::write_synthetic_video(o, dir / "v.avi", dir / "t.csv");
    const std::vector<TruthObject> read = read_truth_csv(dir / "t.csv");
    ASSERT_EQ(read.size(), written.scene.truth.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto& w = written.scene.truth[i];
        // The file numbers frames from 1, the scene from 0.
        EXPECT_EQ(read[i].frame, w.frame + 1);
        EXPECT_EQ(read[i].id, w.particle);
        EXPECT_NEAR(read[i].x, w.x, 1e-4);
        EXPECT_NEAR(read[i].y, w.y, 1e-4);
        ASSERT_TRUE(read[i].orientation_deg);
        EXPECT_NEAR(*read[i].orientation_deg, w.orientation_deg, 1e-3);
        EXPECT_EQ(read[i].aspect, 2);
        EXPECT_EQ(read[i].visible, w.visible);
    }

    {
        std::ofstream(dir / "tracks.csv") << "particle,x,frame,y,orientation_deg,area\r\n"
                                             "4,1.5,0,2.25,,30\r\n"
                                             "\r\n"
                                             "5,3,1,4,-12.5,31\r\n";
    }
    const auto tracks = read_tracks_csv(dir / "tracks.csv");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].id, 4);
    EXPECT_EQ(tracks[0].frame, 0);
    EXPECT_EQ(tracks[0].x, 1.5);
    EXPECT_EQ(tracks[0].y, 2.25);
    EXPECT_FALSE(tracks[0].orientation_deg);
    ASSERT_TRUE(tracks[1].orientation_deg);
    EXPECT_EQ(*tracks[1].orientation_deg, -12.5);

    {
        std::ofstream(dir / "bad.csv") << "frame,particle,x,y\n0,1,2,3\n1,1,two,3\n";
        std::ofstream(dir / "short.csv") << "frame,x,y\n0,1,2\n";
    }
    try {
        read_tracks_csv(dir / "bad.csv");
        ADD_FAILURE() << "a word for a number was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bad.csv:3"), std::string::npos) << e.what();
    }
    EXPECT_THROW(read_tracks_csv(dir / "short.csv"), std::runtime_error);
    EXPECT_THROW(read_truth_csv(dir / "none.csv"), std::runtime_error);
}
