#include "tracking/multi_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "tracking/body_axis.h"

namespace skelvanto {
namespace {

constexpr double kPi = std::numbers::pi;

// A record of n processed frames, every third frame of the video from frame 100 (so that a row's
// frame number is not its processed-frame index), dt apart in time.
MultiTrackRecord record_of(int n, double dt) {
    MultiTrackRecord r;
    r.active = true;
    for (int i = 0; i < n; ++i) {
        r.frames.push_back(100 + 3 * i);
        r.times_s.push_back(i * dt);
    }
    return r;
}

// A row at processed frame i of the record.
ObjectRow row_at(const MultiTrackRecord& r, int i, double x, double y) {
    ObjectRow row;
    row.frame = r.frames[i];
    row.time_s = r.times_s[i];
    row.x_px = x;
    row.y_px = y;
    row.area_px = 50;
    return row;
}

ObjectTrack& add_track(MultiTrackRecord& r) {
    ObjectTrack t;
    t.number = int(r.tracks.size()) + 1;
    r.tracks.push_back(t);
    return r.tracks.back();
}

// A straight run at `step_px` pixels per processed frame in direction `angle_deg`, over the
// processed frames from..to.
void straight_rows(MultiTrackRecord& r, ObjectTrack& t, int from, int to, double step_px,
                   double angle_deg) {
    const double a = angle_deg * kPi / 180;
    for (int i = from; i <= to; ++i)
        t.rows.push_back(
            row_at(r, i, 40 + step_px * i * std::cos(a), 60 + step_px * i * std::sin(a)));
}

// Two straight runs, a long slow one and a short fast one: each track is ballistic with its own
// speed and no diffusion, and the ensemble MSD at each lag is the sum of squared displacements
// over all pairs divided by all pairs. With 39 pairs of the long track at lag 1 against 9 of the
// short one, an average of the two tracks' MSDs (each track counted once) is far off.
TEST(TrackAnalysis, StraightRunsAndTheEnsembleWeighsTracksByTheirPairs) {
    const double dt = 0.1, pixel = 0.5;
    MultiTrackRecord r = record_of(40, dt);
    straight_rows(r, add_track(r), 0, 39, 1.0, 0);   // 0.5 µm a frame: 5 µm/s
    straight_rows(r, add_track(r), 5, 14, 3.0, 45);  // 1.5 µm a frame: 15 µm/s
    const MultiTrackAnalysis a = analyse_tracks(r, pixel);

    ASSERT_EQ(a.tracks.size(), 2u);
    const double step_um[] = {0.5, 1.5};
    for (int n = 0; n < 2; ++n) {
        const TrackAnalysis& t = a.tracks[n];
        SCOPED_TRACE(n + 1);
        EXPECT_EQ(t.number, n + 1);
        const MotionSummary& s = t.motion.summary;
        ASSERT_TRUE(s.fit.valid);
        EXPECT_NEAR(s.fit.diffusion_um2_s, 0, 1e-9);
        EXPECT_NEAR(s.fit.speed_um_s, step_um[n] / dt, 1e-9);
        EXPECT_NEAR(s.straightness, 1, 1e-12);
        EXPECT_NEAR(s.alpha, 2, 1e-9);
    }
    EXPECT_EQ(a.tracks[1].first_frame, 115);
    EXPECT_EQ(a.tracks[1].last_frame, 142);
    EXPECT_EQ(a.tracks[1].points, 10u);
    // The short track's analysis covers its own frames only.
    EXPECT_EQ(a.tracks[1].motion.frames.size(), 10u);
    EXPECT_NEAR(a.tracks[1].motion.frames.front().time_s, 0.5, 1e-12);

    const EnsembleMsd& e = a.ensemble;
    ASSERT_EQ(e.points.size(), 10u);  // 40 processed frames / 4
    for (const EnsembleMsdPoint& p : e.points) {
        SCOPED_TRACE(p.lag_frames);
        const int k = p.lag_frames;
        const double long_pairs = 40 - k, short_pairs = std::max(0, 10 - k);
        const double squares =
            long_pairs * std::pow(k * step_um[0], 2) + short_pairs * std::pow(k * step_um[1], 2);
        EXPECT_EQ(p.pairs, std::size_t(long_pairs + short_pairs));
        EXPECT_EQ(p.tracks, k < 10 ? 2 : 1);
        ASSERT_TRUE(p.msd_um2);
        EXPECT_NEAR(*p.msd_um2, squares / (long_pairs + short_pairs), 1e-9);
        EXPECT_NEAR(p.lag_s, k * dt, 1e-12);
    }
    EXPECT_TRUE(e.fit.valid);
    EXPECT_EQ(e.fit.lags_used, MsdFit::kFitLags);
}

// A track missing from processed frames 10 to 12 of 0 to 29, moving one pixel a processed frame
// all along: the gap frames have no centre and no step, the step after the gap has no value, and
// no pair joins frames across the gap at a lag it does not span. Taking the rows as if they were
// consecutive would give 29 pairs at lag 1 and a 4-pixel step among them.
TEST(TrackAnalysis, GapFramesHaveNoPairsAndNoSteps) {
    MultiTrackRecord r = record_of(30, 0.2);
    ObjectTrack& t = add_track(r);
    for (int i = 0; i < 30; ++i) {
        if (i < 10 || i > 12)
            t.rows.push_back(row_at(r, i, i, 5));
    }
    for (ObjectRow& row : t.rows) {
        row.axis_meaningful = true;
        row.elongation = 2;
    }
    const MultiTrackAnalysis a = analyse_tracks(r, 1.0);
    const TrackAnalysis& ta = a.tracks[0];
    ASSERT_EQ(ta.motion.frames.size(), 30u);
    for (int i = 10; i <= 12; ++i)
        EXPECT_FALSE(ta.motion.frames[i].centre_um) << i;
    EXPECT_FALSE(ta.motion.frames[13].displacement_um);
    for (std::size_t i = 1; i < 30; ++i) {
        if (ta.motion.frames[i].speed_um_s) {
            EXPECT_NEAR(*ta.motion.frames[i].speed_um_s, 5, 1e-9) << i;
        }
    }
    // Row 10 is processed frame 13, the first after the gap: its step has no heading.
    ASSERT_EQ(ta.axis_heading_deg.size(), 27u);
    EXPECT_FALSE(ta.axis_heading_deg[10]);
    EXPECT_TRUE(ta.axis_heading_deg[11]);

    // Pairs (i, i + k) with both ends outside 10..12.
    for (const EnsembleMsdPoint& p : a.ensemble.points) {
        std::size_t pairs = 0;
        for (int i = 0; i + p.lag_frames < 30; ++i) {
            const int j = i + p.lag_frames;
            pairs += (i < 10 || i > 12) && (j < 10 || j > 12);
        }
        EXPECT_EQ(p.pairs, pairs) << p.lag_frames;
        ASSERT_TRUE(p.msd_um2);
        EXPECT_NEAR(*p.msd_um2, double(p.lag_frames * p.lag_frames), 1e-9) << p.lag_frames;
    }
    EXPECT_EQ(a.ensemble.points[0].pairs, 25u);
}

// The rows of an ellipse drawn with OpenCV and moved between processed frames, its centre and
// axis measured from the drawing as the run measures a region: the angle between axis and heading
// in the image's own axes (y down). The ellipse's axis is at `axis_deg`, and it moves 10 pixels a
// processed frame in direction `heading_deg`.
std::vector<ObjectRow> drawn_rows(const MultiTrackRecord& r, int count, double axis_deg,
                                  double heading_deg) {
    std::vector<ObjectRow> rows;
    const double h = heading_deg * kPi / 180;
    for (int i = 0; i < count; ++i) {
        cv::Mat mask = cv::Mat::zeros(200, 200, CV_8UC1);
        const cv::Point2d centre(100 + (10 * i - 35) * std::cos(h),
                                 100 + (10 * i - 35) * std::sin(h));
        cv::ellipse(mask, cv::RotatedRect(cv::Point2f(centre), cv::Size2f(40, 12), float(axis_deg)),
                    cv::Scalar(255), cv::FILLED);
        const cv::Moments m = cv::moments(mask, true);
        const BodyAxis axis = body_axis(m);
        ObjectRow row = row_at(r, i, m.m10 / m.m00, m.m01 / m.m00);
        row.area_px = m.m00;
        row.orientation_deg = axis.orientation_deg;
        row.elongation = axis.elongation;
        row.axis_meaningful = axis.orientation_meaningful;
        rows.push_back(row);
    }
    return rows;
}

TEST(TrackAnalysis, AngleBetweenBodyAxisAndHeading) {
    struct Case {
        double axis_deg, heading_deg, angle_deg;
    };
    // Headings with y down: 30 moves right and down on screen, as an axis of 30 points.
    const Case cases[] = {{30, 30, 0},   {30, -150, 0}, {150, -30, 0},
                          {120, 30, 90}, {0, 90, 90},   {75, 30, 45}};
    const MultiTrackRecord base = record_of(8, 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.axis_deg) + " / " + std::to_string(c.heading_deg));
        MultiTrackRecord r = base;
        add_track(r).rows = drawn_rows(r, 8, c.axis_deg, c.heading_deg);
        const TrackAnalysis t = analyse_tracks(r, 0.7).tracks[0];
        ASSERT_EQ(t.axis_heading_deg.size(), 8u);
        EXPECT_FALSE(t.axis_heading_deg[0]);  // no step ends at the first row
        for (std::size_t i = 1; i < 8; ++i) {
            ASSERT_TRUE(t.axis_heading_deg[i]) << i;
            EXPECT_NEAR(*t.axis_heading_deg[i], c.angle_deg, 2) << i;
        }
        EXPECT_NEAR(t.mean_axis_heading_deg, c.angle_deg, 2);
    }
}

// Rows that have no angle: a robot that does not move, a round one, a merged one (its axis and
// elongation are the blob's). The mean is over the rows that have one, and the mean elongation
// leaves out merged rows and a zero-width region's infinite elongation.
TEST(TrackAnalysis, RowsWithoutAxisHeadingAngle) {
    MultiTrackRecord r = record_of(6, 0.1);
    ObjectTrack& t = add_track(r);
    const double x[] = {0, 1, 2, 2, 3, 4};  // still between rows 2 and 3
    for (int i = 0; i < 6; ++i) {
        ObjectRow row = row_at(r, i, x[i], 0);
        row.orientation_deg = 10;
        row.elongation = 2;
        row.axis_meaningful = true;
        t.rows.push_back(row);
    }
    t.rows[1].orientation_deg = 40;  // 40° to the heading (along +x)
    t.rows[4].axis_meaningful = false;
    t.rows[4].elongation = 1.01;
    t.rows[5].merged = true;
    t.rows[5].elongation = 9;
    t.rows[0].elongation = std::numeric_limits<double>::infinity();
    const TrackAnalysis a = analyse_tracks(r, 1.0).tracks[0];
    const std::optional<double> expected[] = {std::nullopt, 40.0,         10.0,
                                              std::nullopt, std::nullopt, std::nullopt};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(a.axis_heading_deg[i].has_value(), expected[i].has_value()) << i;
        if (expected[i]) {
            EXPECT_NEAR(*a.axis_heading_deg[i], *expected[i], 1e-9) << i;
        }
    }
    EXPECT_NEAR(a.mean_axis_heading_deg, 25, 1e-9);
    EXPECT_NEAR(a.mean_elongation, (2 + 2 + 2 + 1.01) / 4, 1e-12);
}

// An axis on a random walk of known rotational diffusion, reported as a headless axis in
// [0, 180) as the body axis gives it, so that it crosses 0/180 many times: steps normal with
// variance 2 D_r dt (Box-Muller over mt19937_64, whose output the standard fixes).
std::vector<double> axis_walk(int n, double d_r, double dt, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    auto uniform = [&] { return (double(engine() >> 11) + 0.5) / 9007199254740992.0; };
    const double sigma = std::sqrt(2 * d_r * dt);
    std::vector<double> deg(n);
    double theta = 1.0;
    for (int i = 0; i < n; ++i) {
        double d = std::fmod(theta * 180 / kPi, 180.0);
        deg[i] = d < 0 ? d + 180 : d;
        theta += sigma * std::sqrt(-2 * std::log(uniform())) * std::cos(2 * kPi * uniform());
    }
    return deg;
}

// D_r recovered from 10000 rows. The straight line with a free offset through the first 10
// lags spreads more than the MSD at any one lag: walks of seeds 0 to 59 of the same kind (a
// separate simulation) gave a standard deviation of 4.4 % of D_r, no bias beyond 0.1 % and at
// worst 12 %. The test allows 15 %. Without taking the change the short way for a headless axis,
// each crossing of 0/180 counts as a turn of nearly 180° and D_r comes out many times too large.
TEST(TrackAnalysis, RotationalDiffusionOfAnAxisRandomWalk) {
    struct Case {
        double d_r, dt;
        std::uint64_t seed;
    };
    const Case cases[] = {{0.5, 0.05, 7}, {2.0, 0.02, 11}, {0.05, 0.1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d_r);
        const int n = 10000;
        MultiTrackRecord r = record_of(n, c.dt);
        ObjectTrack& t = add_track(r);
        const std::vector<double> deg = axis_walk(n, c.d_r, c.dt, c.seed);
        int crossings = 0;
        for (int i = 0; i < n; ++i) {
            ObjectRow row = row_at(r, i, 10 + 0.1 * i, 20);
            row.orientation_deg = deg[i];
            row.elongation = 2.5;
            row.axis_meaningful = true;
            t.rows.push_back(row);
            crossings += i > 0 && std::fabs(deg[i] - deg[i - 1]) > 90;
        }
        ASSERT_GT(crossings, 2);  // the walk does cross 0/180
        const TrackAnalysis a = analyse_tracks(r, 1.0).tracks[0];
        EXPECT_EQ(a.rotational_lags, TrackAnalysis::kRotationalFitLags);
        EXPECT_NEAR(a.rotational_diffusion_rad2_s, c.d_r, 0.15 * c.d_r);
    }
}

// Runs of a still axis at a different angle each, parted in the ways that break the chain: no
// pair may join two runs, so the angle never changes within the pairs and D_r is 0. A pair across
// a break would see the jump between runs.
TEST(TrackAnalysis, RotationalPairsNeverSpanABreak) {
    enum class Break { one_frame, three_frames, merged, round };
    const struct {
        Break kind;
        const char* name;
    } cases[] = {{Break::one_frame, "one frame missing"},
                 {Break::three_frames, "three frames missing"},
                 {Break::merged, "merged row"},
                 {Break::round, "round row"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MultiTrackRecord r = record_of(80, 0.1);
        ObjectTrack& t = add_track(r);
        // Rows 0-24 at 10°, 26-51 at 80°, 53-79 at 150°; rows 25 and 52 are the breaks.
        for (int i = 0; i < 80; ++i) {
            const bool at_break = i == 25 || i == 52;
            const bool missing = c.kind == Break::three_frames
                                     ? (i >= 24 && i <= 26) || (i >= 51 && i <= 53)
                                     : at_break;
            if (missing && (c.kind == Break::one_frame || c.kind == Break::three_frames))
                continue;
            ObjectRow row = row_at(r, i, i, 0);
            row.orientation_deg = i < 25 ? 10 : i < 52 ? 80 : 150;
            row.elongation = 3;
            row.axis_meaningful = true;
            if (at_break) {
                row.orientation_deg = 45;
                row.merged = c.kind == Break::merged;
                row.axis_meaningful = c.kind != Break::round;
            }
            t.rows.push_back(row);
        }
        const TrackAnalysis a = analyse_tracks(r, 1.0).tracks[0];
        EXPECT_EQ(a.rotational_lags, 10);
        EXPECT_EQ(a.rotational_diffusion_rad2_s, 0);
        EXPECT_EQ(a.rotational_offset_rad2, 0);
    }
}

// D_r needs kRotationalMinLags lags with pairs, a run of 4 usable rows in consecutive processed
// frames; a round robot never has one, nor do many short runs.
TEST(TrackAnalysis, RotationalDiffusionNeedsARunOfRows) {
    struct Case {
        const char* name;
        int rows;
        int run;  // rows per run, runs parted by one missing processed frame
        bool meaningful;
        bool fitted;
    };
    const Case cases[] = {{"round object", 200, 200, false, false},
                          {"runs of three", 200, 3, true, false},
                          {"one run of three", 3, 3, true, false},
                          {"one run of four", 4, 4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiTrackRecord r = record_of(300, 0.1);
        ObjectTrack& t = add_track(r);
        const std::vector<double> deg = axis_walk(300, 1.0, 0.1, 5);
        for (int i = 0, placed = 0; placed < c.rows; ++i) {
            if (i % (c.run + 1) == c.run)
                continue;
            ObjectRow row = row_at(r, i, i, 0);
            row.orientation_deg = deg[i];
            row.elongation = c.meaningful ? 2 : 1.02;
            row.axis_meaningful = c.meaningful;
            t.rows.push_back(row);
            ++placed;
        }
        const TrackAnalysis a = analyse_tracks(r, 1.0).tracks[0];
        EXPECT_EQ(std::isfinite(a.rotational_diffusion_rad2_s), c.fitted);
        EXPECT_EQ(a.rotational_lags, c.fitted ? 3 : 0);
    }
}

// A huge pixel size (1e300 µm): rows far out land at inf µm. What they touch has no value (the
// step between two such rows has no heading, the lags of their pairs no finite MSD) and
// everything else keeps its value: the other rows' axis-heading angles and their mean, the other
// track, and the ensemble at the lags where the far rows have no pair. The near track's tiny
// pixel positions keep its squares finite.
TEST(TrackAnalysis, PositionsAtInfinityTouchOnlyTheirOwnValues) {
    const double pixel = 1e300, tiny = 1e-150, dt = 0.1;
    MultiTrackRecord r = record_of(40, dt);
    ObjectTrack& near = add_track(r);
    for (int i = 0; i < 40; ++i)
        near.rows.push_back(row_at(r, i, tiny * i, 0));
    ObjectTrack& far = add_track(r);
    // Rows 2 and 3 at inf µm in y, row 2 in x as well: the step from 2 to 3 is (-inf, nan).
    const double x[] = {0, tiny, 1e9, 3 * tiny}, y[] = {0, 0, 1e9, 1e9};
    for (int i = 0; i < 4; ++i) {
        ObjectRow row = row_at(r, i, x[i], y[i]);
        row.orientation_deg = 0;
        row.elongation = 2;
        row.axis_meaningful = true;
        far.rows.push_back(row);
    }
    const MultiTrackAnalysis a = analyse_tracks(r, pixel);
    const TrackAnalysis& n = a.tracks[0];
    ASSERT_TRUE(n.motion.summary.fit.valid);
    EXPECT_NEAR(n.motion.summary.fit.speed_um_s / (tiny * pixel / dt), 1, 1e-9);

    const TrackAnalysis& f = a.tracks[1];
    ASSERT_TRUE(f.motion.frames[2].centre_um);
    EXPECT_TRUE(std::isinf(f.motion.frames[2].centre_um->y));
    EXPECT_FALSE(f.axis_heading_deg[3]);
    ASSERT_TRUE(f.axis_heading_deg[1]);
    EXPECT_NEAR(*f.axis_heading_deg[1], 0, 1e-9);
    EXPECT_TRUE(std::isfinite(f.mean_axis_heading_deg));

    // The far track has pairs at lags 1 to 3 only, and each of them has one with a far row.
    const EnsembleMsd& e = a.ensemble;
    ASSERT_EQ(e.points.size(), 10u);
    for (const EnsembleMsdPoint& p : e.points) {
        SCOPED_TRACE(p.lag_frames);
        ASSERT_TRUE(p.msd_um2);
        if (p.lag_frames <= 3) {
            EXPECT_FALSE(std::isfinite(*p.msd_um2));
        } else {
            const double step = tiny * pixel * p.lag_frames;
            EXPECT_NEAR(*p.msd_um2 / (step * step), 1, 1e-9);
        }
    }
    ASSERT_TRUE(e.fit.valid);
    EXPECT_EQ(e.fit.lags_used, 7);
    EXPECT_NEAR(e.fit.speed_um_s / (tiny * pixel / dt), 1, 1e-6);
}

TEST(TrackAnalysis, RecordsThatDoNotHoldTogetherAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(MultiTrackRecord&);
    };
    const Case cases[] = {
        {"a time missing", [](MultiTrackRecord& r) { r.times_s.pop_back(); }},
        {"a row at an unprocessed frame",
         [](MultiTrackRecord& r) { r.tracks[0].rows[1].frame += 1; }},
        {"a row beyond the last frame",
         [](MultiTrackRecord& r) { r.tracks[0].rows[1].frame = 10000; }},
        {"rows out of order",
         [](MultiTrackRecord& r) { std::swap(r.tracks[0].rows[1], r.tracks[0].rows[2]); }},
        {"a row twice", [](MultiTrackRecord& r) { r.tracks[0].rows[2] = r.tracks[0].rows[1]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiTrackRecord r = record_of(12, 0.1);
        straight_rows(r, add_track(r), 0, 11, 1, 0);
        EXPECT_NO_THROW(analyse_tracks(r, 1.0));
        c.spoil(r);
        EXPECT_THROW(analyse_tracks(r, 1.0), Abandon);
    }
    // Nothing to analyse is no error.
    const MultiTrackAnalysis empty = analyse_tracks(MultiTrackRecord{}, 1.0);
    EXPECT_TRUE(empty.tracks.empty());
    EXPECT_TRUE(empty.ensemble.points.empty());
    EXPECT_FALSE(empty.ensemble.fit.valid);
}

}  // namespace
}  // namespace skelvanto
