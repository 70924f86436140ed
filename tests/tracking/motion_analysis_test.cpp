#include "tracking/motion_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include "common/abandon.h"

namespace skelvanto {
namespace {

constexpr double kPi = std::numbers::pi;

std::vector<MotionInput> straight_line(int n, double dt, double speed, double angle_deg) {
    const double a = angle_deg * kPi / 180;
    std::vector<MotionInput> in(n);
    for (int i = 0; i < n; ++i) {
        const double t = i * dt;
        in[i] = {t, PointUm{3 + speed * t * std::cos(a), -2 + speed * t * std::sin(a)}};
    }
    return in;
}

// A 2-D Brownian walk: each axis takes independent normal steps of variance 2 D dt, so that
// MSD(τ) = 4 D τ. The normal numbers come from Box-Muller over mt19937_64, whose output the
// standard fixes, so the walk is the same with every standard library.
std::vector<MotionInput> brownian_walk(int n, double dt, double d, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    auto uniform = [&] { return (double(engine() >> 11) + 0.5) / 9007199254740992.0; };
    const double sigma = std::sqrt(2 * d * dt);
    std::vector<MotionInput> in(n);
    PointUm p{0, 0};
    for (int i = 0; i < n; ++i) {
        in[i] = {i * dt, p};
        const double r = std::sqrt(-2 * std::log(uniform()));
        const double phi = 2 * kPi * uniform();
        p.x += sigma * r * std::cos(phi);
        p.y += sigma * r * std::sin(phi);
    }
    return in;
}

// Straight at constant speed: every step has the speed and the direction of the line, the
// MSD is v²τ² exactly, so the fit finds v and no diffusion and the slope is 2.
TEST(MotionAnalysis, StraightLineAtConstantSpeedIsBallistic) {
    const double v = 2.5, dt = 0.1;
    const MotionAnalysis a = analyse_motion(straight_line(80, dt, v, 150));

    ASSERT_EQ(a.frames.size(), 80u);
    EXPECT_FALSE(a.frames[0].displacement_um);
    EXPECT_FALSE(a.frames[0].speed_um_s);
    for (std::size_t i = 1; i < a.frames.size(); ++i) {
        ASSERT_TRUE(a.frames[i].speed_um_s) << i;
        EXPECT_NEAR(*a.frames[i].displacement_um, v * dt, 1e-9);
        EXPECT_NEAR(*a.frames[i].speed_um_s, v, 1e-9);
        EXPECT_NEAR(*a.frames[i].heading_deg, 150, 1e-6);
        if (i >= 2) {
            ASSERT_TRUE(a.frames[i].turn_deg_s);
            EXPECT_NEAR(*a.frames[i].turn_deg_s, 0, 1e-6);
        }
    }

    ASSERT_EQ(a.msd.size(), 20u);  // lags 1 .. 80 / 4
    for (const MsdPoint& p : a.msd) {
        EXPECT_EQ(p.pairs, std::size_t(80 - p.lag_frames));
        EXPECT_NEAR(p.lag_s, p.lag_frames * dt, 1e-12);
        EXPECT_NEAR(*p.msd_um2, v * v * p.lag_s * p.lag_s, 1e-9);
    }
    const MotionSummary& s = a.summary;
    EXPECT_TRUE(s.fit.valid);
    EXPECT_EQ(s.fit.lags_used, MsdFit::kFitLags);
    EXPECT_NEAR(s.fit.diffusion_um2_s, 0, 1e-9);
    // A D that rounding alone takes below 0 is 0, not "not diffusive": every output shows it.
    EXPECT_FALSE(s.fit.negative_diffusion());
    EXPECT_EQ(motion_summary_values(s)[0].second, s.fit.diffusion_um2_s);
    EXPECT_NEAR(s.fit.speed_um_s, v, 1e-9);
    EXPECT_NEAR(s.fit.localisation_error_um, 0, 1e-6);
    EXPECT_NEAR(s.alpha, 2, 1e-9);
    EXPECT_EQ(s.alpha_lags, 10);
    EXPECT_NEAR(s.path_length_um, v * 79 * dt, 1e-9);
    EXPECT_NEAR(s.straightness, 1, 1e-12);
    EXPECT_NEAR(s.mean_interval_s, dt, 1e-12);
}

// Steps of 9e152 µm (a calibration near the top of the doubles): the sums of squares of lags
// 1 and 2 are finite, from lag 3 on they overflow, and so the MSD is inf. The inf lags are left out
// of the fit and of the slope, which then comes from the two finite lags, not as nan from log(inf).
TEST(MotionAnalysis, LagsWhoseMsdOverflowsAreLeftOut) {
    const double step = 9e152;
    const MotionAnalysis a = analyse_motion(straight_line(40, 1.0, step, 0));
    ASSERT_EQ(a.msd.size(), 10u);
    EXPECT_TRUE(std::isfinite(*a.msd[1].msd_um2));
    EXPECT_TRUE(std::isinf(*a.msd[2].msd_um2));
    EXPECT_EQ(a.summary.fit.lags_used, 2);
    EXPECT_EQ(a.summary.alpha_lags, 2);
    EXPECT_NEAR(a.summary.alpha, 2, 1e-9);
}

// Two frames at inf µm (a calibration near the top of the doubles), then ten frames untracked
// and a straight run: the pair of the two inf frames makes lag 1 nan (inf - inf), and lags 11 on
// inf; lags 2 to 10 pair only finite frames. A nan MSD is no MSD of 0: it is left out of the fit
// with the inf ones, which comes from lags 2 to 10 alone and finds the run's speed.
TEST(MotionAnalysis, NanMsdIsNotZero) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<MotionInput> in = straight_line(52, 1.0, 2.0, 0);
    in[0].centre_um = in[1].centre_um = PointUm{inf, inf};
    for (int i = 2; i < 12; ++i)
        in[i].centre_um.reset();
    const MotionAnalysis a = analyse_motion(in);
    ASSERT_EQ(a.msd.size(), 13u);
    ASSERT_TRUE(a.msd[0].msd_um2);
    EXPECT_TRUE(std::isnan(*a.msd[0].msd_um2));
    EXPECT_TRUE(std::isinf(*a.msd[10].msd_um2));
    EXPECT_EQ(a.summary.fit.lags_used, 9);
    EXPECT_NEAR(a.summary.fit.speed_um_s, 2.0, 1e-9);
    EXPECT_NEAR(a.summary.fit.diffusion_um2_s, 0, 1e-9);
}

// A Brownian walk with D = 0.5 µm²/s, 4000 frames 0.1 s apart, seed 17. MSD(τ) = 4Dτ, so the
// fit must find D with v near 0 and the slope α near 1.
//
// Tolerances, from the spread of the estimates: the MSD at lag k averages n - k squared steps
// that overlap, and its relative standard error is about √(2k / 3n) (Qian, Sheetz & Elson 1991),
// 1.3 % at lag 1 and 4 % at lag 10 here; the free v² term of the fit carries part of the spread
// of the longer lags into D. Walks of seeds 1 to 300 through this module gave standard
// deviations of 2.5 % for D and 0.015 for α, no bias beyond 0.1 %, and for v (the square root
// of a v² clipped at 0, so never negative) a root mean square of 0.16 µm/s and a largest value
// of 0.44 µm/s. The test allows 4 standard deviations, D within 10 % and α within 0.06, and
// v below 0.6 µm/s. A straight run at 2.5 µm/s, as above, fails all three.
TEST(MotionAnalysis, BrownianWalkGivesItsDiffusionCoefficient) {
    const double d = 0.5;
    const MotionAnalysis a = analyse_motion(brownian_walk(4000, 0.1, d, 17));
    const MotionSummary& s = a.summary;
    ASSERT_TRUE(s.fit.valid);
    EXPECT_NEAR(s.fit.diffusion_um2_s, d, 0.10 * d);
    EXPECT_NEAR(s.alpha, 1, 0.06);
    EXPECT_LT(s.fit.speed_um_s, 0.6);
    EXPECT_EQ(a.msd.size(), 1000u);
    EXPECT_EQ(a.msd.front().pairs, 3999u);
    // A random walk wanders: its straightness is far below that of a run.
    EXPECT_LT(s.straightness, 0.2);
}

// The same walk seen through a localisation error of σ = 0.15 µm on each centre, about half the
// step of a frame: every displacement carries it twice, MSD(τ) = 4Dτ + 4σ², and a fit without
// the constant would take the 4σ² at the short lags for diffusion (D 20 % too high here). With
// it the fit finds both. Seeds 1 to 20 gave D within 4 % and σ within 6 %.
TEST(MotionAnalysis, LocalisationErrorIsFittedApartFromDiffusion) {
    const double d = 0.5, sigma = 0.15;
    std::vector<MotionInput> in = brownian_walk(4000, 0.1, d, 17);
    std::mt19937_64 engine(3);
    std::normal_distribution<double> noise(0.0, sigma);
    for (MotionInput& f : in)
        f.centre_um = PointUm{f.centre_um->x + noise(engine), f.centre_um->y + noise(engine)};
    const MsdFit fit = analyse_motion(in).summary.fit;
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.diffusion_um2_s, d, 0.10 * d);
    EXPECT_NEAR(fit.localisation_error_um, sigma, 0.15 * sigma);
    EXPECT_NEAR(fit.msd(0), 4 * sigma * sigma, 0.3 * 4 * sigma * sigma);
}

// A walk that drifts and diffuses at once: MSD = 4Dτ + v²τ², and the fit must give each term to
// its own name (D from the linear term, v from the quadratic one), as a pure walk or a pure run
// cannot show. Seed 17 as above, D = 0.5 µm²/s and a drift of 3 µm/s along x.
TEST(MotionAnalysis, DriftAndDiffusionAreFittedTogether) {
    const double d = 0.5, v = 3.0;
    std::vector<MotionInput> in = brownian_walk(4000, 0.1, d, 17);
    for (MotionInput& f : in)
        f.centre_um = PointUm{f.centre_um->x + v * f.time_s, f.centre_um->y};
    const MsdFit fit = analyse_motion(in).summary.fit;
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.diffusion_um2_s, d, 0.15 * d);
    EXPECT_NEAR(fit.speed_um_s, v, 0.1 * v);
}

// A centre that flickers between two points 2e apart: MSD is 4e² at odd lags and 0 at even
// ones, which falls on average from lag 1 to lag 10; the fit's D comes out below 0, and the summary
// gives no value for it (run.json's null, the sheet's note) rather than a negative diffusion
// coefficient.
TEST(MotionAnalysis, NegativeDiffusionIsNoValue) {
    std::vector<MotionInput> in;
    for (int i = 0; i < 60; ++i)
        in.push_back({0.1 * i, PointUm{i % 2 ? 0.5 : -0.5, 2}});
    const MotionSummary s = analyse_motion(in).summary;
    ASSERT_TRUE(s.fit.valid);
    EXPECT_LT(s.fit.diffusion_um2_s, 0);
    EXPECT_TRUE(s.fit.negative_diffusion());
    const auto values = motion_summary_values(s);
    ASSERT_EQ(values[0].first, "diffusion_um2_s");
    EXPECT_TRUE(std::isnan(values[0].second));
    // A walk keeps its value.
    const MotionSummary walk = analyse_motion(brownian_walk(400, 0.1, 0.5, 2)).summary;
    EXPECT_FALSE(walk.fit.negative_diffusion());
    EXPECT_EQ(motion_summary_values(walk)[0].second, walk.fit.diffusion_um2_s);
}

// The mean speed along the path and the net velocity, over the time from the first tracked
// frame to the last; untracked frames at either end do not count, one inside bridges.
TEST(MotionAnalysis, MeanSpeedAndNetVelocityOverTheTrackedTime) {
    // 2 µm along x over frames 1 to 4 of 0 to 5 (0.5 s apart).
    std::vector<MotionInput> in = {{0, std::nullopt},      {0.5, PointUm{0, 0}},
                                   {1.0, PointUm{1.5, 0}}, {1.5, std::nullopt},
                                   {2.0, PointUm{2, 0}},   {2.5, std::nullopt}};
    const MotionSummary s = analyse_motion(in).summary;
    EXPECT_DOUBLE_EQ(s.tracked_time_s, 1.5);
    EXPECT_DOUBLE_EQ(s.mean_speed_um_s, 2.0 / 1.5);
    EXPECT_DOUBLE_EQ(s.net_velocity_um_s, 2.0 / 1.5);
    in[4].centre_um = PointUm{0.5, 0};  // back to 0.5 µm: path 2.5, net 0.5
    const MotionSummary back = analyse_motion(in).summary;
    EXPECT_DOUBLE_EQ(back.mean_speed_um_s, 2.5 / 1.5);
    EXPECT_DOUBLE_EQ(back.net_velocity_um_s, 0.5 / 1.5);
    // One tracked frame has no time to measure over.
    EXPECT_TRUE(std::isnan(
        analyse_motion({{0, PointUm{1, 1}}, {1, std::nullopt}}).summary.mean_speed_um_s));
}

// Round and round a circle of radius R at angular speed ω: every chord 2R sin(ω dt / 2) long,
// the heading turning by ω dt each step, so speed and turning rate are constant and the turn
// is taken the short way across ±180°.
TEST(MotionAnalysis, CircleHasConstantSpeedAndTurningRate) {
    const double r = 20, omega = 2 * kPi / 6, dt = 0.05;  // one turn in 6 s, clockwise on screen
    const int n = 241;                                    // two turns
    std::vector<MotionInput> in(n);
    for (int i = 0; i < n; ++i) {
        const double t = i * dt;
        in[i] = {t, PointUm{50 + r * std::cos(omega * t), 40 + r * std::sin(omega * t)}};
    }
    const MotionAnalysis a = analyse_motion(in);
    const double chord = 2 * r * std::sin(omega * dt / 2);
    const double turn_deg_s = omega * 180 / kPi;  // 60 degrees per second
    for (int i = 2; i < n; ++i) {
        ASSERT_TRUE(a.frames[i].turn_deg_s) << i;
        EXPECT_NEAR(*a.frames[i].speed_um_s, chord / dt, 1e-9);
        EXPECT_NEAR(*a.frames[i].turn_deg_s, turn_deg_s, 1e-6) << "frame " << i;
        // The chord points 90° ahead of the radius at the middle of the step.
        const double mid = omega * (i - 0.5) * dt * 180 / kPi + 90;
        const double expected = std::remainder(mid, 360.0);
        EXPECT_NEAR(std::remainder(*a.frames[i].heading_deg - expected, 360.0), 0, 1e-6);
        EXPECT_GT(*a.frames[i].heading_deg, -180);
        EXPECT_LE(*a.frames[i].heading_deg, 180);
    }
    // Two whole turns end where they began.
    EXPECT_NEAR(a.summary.net_displacement_um, 0, 1e-9);
    EXPECT_NEAR(a.summary.path_length_um, (n - 1) * chord, 1e-9);
    EXPECT_NEAR(a.summary.straightness, 0, 1e-9);
    // Over a quarter turn the MSD is the squared chord of the lag's angle.
    for (const MsdPoint& p : a.msd) {
        const double c = 2 * r * std::sin(omega * p.lag_s / 2);
        EXPECT_NEAR(*p.msd_um2, c * c, 1e-9) << "lag " << p.lag_frames;
    }
}

// Untracked frames are gaps: no step and no pair touches them, the path bridges them, and
// nothing is counted as a position of (0, 0).
TEST(MotionAnalysis, GapsTakePartInNoStepAndNoPair) {
    const double v = 1.5, dt = 0.5;
    std::vector<MotionInput> in = straight_line(12, dt, v, 0);
    in[0].centre_um.reset();
    in[5].centre_um.reset();
    const MotionAnalysis a = analyse_motion(in);

    for (int i : {0, 1, 5, 6}) {
        EXPECT_FALSE(a.frames[i].displacement_um) << i;
        EXPECT_FALSE(a.frames[i].speed_um_s) << i;
        EXPECT_FALSE(a.frames[i].heading_deg) << i;
        EXPECT_FALSE(a.frames[i].turn_deg_s) << i;
    }
    EXPECT_FALSE(a.frames[2].turn_deg_s);  // needs frames 0, 1 and 2
    EXPECT_FALSE(a.frames[7].turn_deg_s);  // needs frames 5, 6 and 7
    ASSERT_TRUE(a.frames[3].turn_deg_s);
    EXPECT_NEAR(*a.frames[3].speed_um_s, v, 1e-12);

    // Lag 1: 11 pairs, less those with frame 0 (one) or frame 5 (two); lag 2: 10 - 1 - 2;
    // lag 3: 9 - 1 - 2.
    ASSERT_EQ(a.msd.size(), 3u);
    const std::size_t pairs[] = {8, 7, 6};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(a.msd[k].pairs, pairs[k]) << "lag " << k + 1;
        EXPECT_NEAR(*a.msd[k].msd_um2, std::pow(v * (k + 1) * dt, 2), 1e-12);
    }
    // From frame 1 to frame 11 along the line, across the gap at frame 5.
    EXPECT_NEAR(a.summary.path_length_um, v * 10 * dt, 1e-12);
    EXPECT_NEAR(a.summary.straightness, 1, 1e-12);
    EXPECT_NEAR(a.summary.fit.speed_um_s, v, 1e-9);
}

// Without tracked frames, or with too few, there is nothing to fit: no values, no zeros.
TEST(MotionAnalysis, TooLittleToMeasureGivesNoValues) {
    const struct {
        const char* name;
        std::vector<MotionInput> in;
        std::size_t lags;
    } cases[] = {
        {"no frame", {}, 0},
        {"one frame", {{0.0, PointUm{1, 1}}}, 0},
        {"nothing tracked", std::vector<MotionInput>(9, MotionInput{}), 2},
        {"standing still", straight_line(8, 1, 0, 0), 2},
    };
    for (const auto& c : cases) {
        const MotionAnalysis a = analyse_motion(c.in);
        EXPECT_EQ(a.msd.size(), c.lags) << c.name;
        EXPECT_TRUE(std::isnan(a.summary.alpha)) << c.name;
        EXPECT_TRUE(std::isnan(a.summary.straightness)) << c.name;
        EXPECT_EQ(a.summary.path_length_um, 0) << c.name;
        for (const FrameMotion& f : a.frames)
            EXPECT_FALSE(f.heading_deg) << c.name;
    }
    const MotionAnalysis untracked = analyse_motion(std::vector<MotionInput>(9, MotionInput{}));
    EXPECT_FALSE(untracked.summary.fit.valid);
    EXPECT_FALSE(untracked.msd[0].msd_um2);
    EXPECT_EQ(untracked.msd[0].pairs, 0u);
}

// Times that are not evenly spaced (a variable frame rate, dropped frames) are used as given:
// each speed divides by its own interval and a lag's time is the mean over its pairs.
TEST(MotionAnalysis, UnevenTimesAreUsedAsGiven) {
    const double v = 3;
    const double times[] = {0, 0.1, 0.25, 0.3, 0.5, 0.55, 0.7, 0.9, 1.0};
    std::vector<MotionInput> in;
    for (double t : times)
        in.push_back({t, PointUm{v * t, 0}});
    const MotionAnalysis a = analyse_motion(in);
    for (std::size_t i = 1; i < in.size(); ++i)
        EXPECT_NEAR(*a.frames[i].speed_um_s, v, 1e-9) << i;
    ASSERT_EQ(a.msd.size(), 2u);
    EXPECT_NEAR(a.msd[0].lag_s, 1.0 / 8, 1e-12);
    EXPECT_NEAR(a.msd[1].lag_s, (0.9 + 1.0 - 0 - 0.1) / 7, 1e-12);  // the sum telescopes
    EXPECT_NEAR(a.summary.mean_interval_s, 1.0 / 8, 1e-12);
}

// The two ways to the MSD agree on a long walk with drift, gaps (every seventh frame and a run
// of 40) and uneven times: the same pairs, and lag times and MSDs equal to rounding.
TEST(MotionAnalysis, MsdThroughTheFftAgreesWithThePairSums) {
    std::vector<MotionInput> in = brownian_walk(3000, 0.05, 0.8, 5);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i].time_s += 0.01 * double(i % 3);  // uneven
        if (in[i].centre_um)
            in[i].centre_um->x += 0.4 * in[i].time_s + 250;  // drift, far from the origin
        if (i % 7 == 3 || (i >= 1200 && i < 1240))
            in[i].centre_um.reset();
    }
    const std::vector<MsdPoint> pairs = msd_by_pairs(in);
    const std::vector<MsdPoint> fft = msd_by_fft(in);
    ASSERT_EQ(fft.size(), pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        ASSERT_EQ(fft[k].pairs, pairs[k].pairs) << "lag " << k + 1;
        ASSERT_TRUE(fft[k].msd_um2 && pairs[k].msd_um2);
        EXPECT_NEAR(fft[k].lag_s, pairs[k].lag_s, 1e-9 * pairs[k].lag_s) << "lag " << k + 1;
        EXPECT_NEAR(*fft[k].msd_um2, *pairs[k].msd_um2, 1e-9 * *pairs[k].msd_um2)
            << "lag " << k + 1;
    }
    // A lag without pairs has no MSD in either.
    std::vector<MotionInput> sparse(12);
    sparse[0].centre_um = PointUm{1, 1};
    EXPECT_FALSE(msd_by_fft(sparse)[0].msd_um2);
    EXPECT_EQ(msd_by_fft(sparse)[0].pairs, 0u);
}

// Past kMsdPairsUpTo frames the analysis goes through the FFT and still meets the closed form
// of a straight run.
TEST(MotionAnalysis, LongRunMeetsTheClosedForm) {
    const double v = 4, dt = 1.0 / 30;
    const MotionAnalysis a = analyse_motion(straight_line(int(kMsdPairsUpTo) + 8, dt, v, 30));
    ASSERT_EQ(a.msd.size(), (kMsdPairsUpTo + 8) / 4);
    for (std::size_t k : {std::size_t(0), std::size_t(9), a.msd.size() - 1}) {
        const MsdPoint& p = a.msd[k];
        EXPECT_EQ(p.pairs, kMsdPairsUpTo + 8 - (k + 1));
        EXPECT_NEAR(*p.msd_um2, v * v * p.lag_s * p.lag_s, 1e-7 * v * v * p.lag_s * p.lag_s);
    }
    EXPECT_NEAR(a.summary.alpha, 2, 1e-6);
    EXPECT_NEAR(a.summary.fit.speed_um_s, v, 1e-6);
}

TEST(MotionAnalysis, InputFromARunMakesFailedFramesGaps) {
    const auto in = motion_input({0, 0.1, 0.2}, {1, 2, 3}, {4, 5, 6}, {0, 1, 0});
    ASSERT_EQ(in.size(), 3u);
    ASSERT_TRUE(in[0].centre_um);
    EXPECT_EQ(in[0].centre_um->y, 4);
    EXPECT_FALSE(in[1].centre_um);
    EXPECT_EQ(in[2].centre_um->x, 3);
    EXPECT_THROW(motion_input({0, 1}, {1, 2}, {1}, {0, 0}), Abandon);
}

}  // namespace
}  // namespace skelvanto
