// The field log: reading it, its epochs, the clock alignments and the step-out fit, on data made
// here with known answers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/abandon.h"
#include "tracking/field_log.h"
#include "tracking/step_out_fit.h"

namespace skelvanto {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Exact speeds on the step-out law are fitted back to the c and f_so they came from, whether
// f_so lies between two measured frequencies or on one of them.
TEST(StepOutFit, RecoversExactData) {
    struct Case {
        double c, f_so;
        std::vector<double> f;
    };
    const Case cases[] = {
        {5, 12, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
        {0.8, 7.3, {1, 3, 5, 7, 9, 11, 13}},
        {12, 30, {5, 10, 20, 25, 31, 35, 40, 60}},
    };
    for (const Case& k : cases) {
        std::vector<SpeedPoint> points;
        for (double f : k.f)
            points.push_back({f, step_out_speed(k.c, k.f_so, f)});
        const StepOutFit fit = fit_step_out_with_interval(points, 200);
        SCOPED_TRACE("f_so " + std::to_string(k.f_so));
        ASSERT_TRUE(fit.valid);
        EXPECT_NEAR(fit.c_um, k.c, 1e-6 * k.c);
        EXPECT_NEAR(fit.f_so_hz, k.f_so, 1e-6 * k.f_so);
        EXPECT_TRUE(fit.f_so_within_data);
        EXPECT_LE(fit.c_low, fit.c_um + 1e-9);
        EXPECT_GE(fit.c_high, fit.c_um - 1e-9);
        EXPECT_LE(fit.f_so_low, fit.f_so_hz + 1e-9);
        EXPECT_GE(fit.f_so_high, fit.f_so_hz - 1e-9);
    }
}

// Noise widens the bootstrap interval around the fitted value, and the same seed draws the same
// interval again.
TEST(StepOutFit, BootstrapIntervalIsSeededAndCoversTheTruth) {
    std::vector<SpeedPoint> points;
    for (int rep = 0; rep < 4; ++rep) {
        for (double f = 2; f <= 20; f += 2) {
            const double wobble = 0.04 * std::sin(7.1 * f + 3.3 * rep);
            points.push_back({f, step_out_speed(5, 12, f) * (1 + wobble)});
        }
    }
    const StepOutFit a = fit_step_out_with_interval(points);
    const StepOutFit b = fit_step_out_with_interval(points);
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.resamples, kBootstrapResamples);
    EXPECT_LT(a.f_so_low, a.f_so_high);
    EXPECT_LT(a.f_so_low, 12);
    EXPECT_GT(a.f_so_high, 12);
    EXPECT_LT(a.c_low, 5);
    EXPECT_GT(a.c_high, 5);
    EXPECT_EQ(a.f_so_low, b.f_so_low);
    EXPECT_EQ(a.c_high, b.c_high);
}

// A robot that never stepped out says nothing of f_so beyond "above the highest frequency";
// two frequencies make no fit at all.
TEST(StepOutFit, SaysWhatTheDataCannot) {
    std::vector<SpeedPoint> linear;
    for (double f : {1.0, 2.0, 3.0, 4.0})
        linear.push_back({f, 3 * f});
    const StepOutFit fit = fit_step_out(linear);
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.c_um, 3, 1e-9);
    EXPECT_FALSE(fit.f_so_within_data);

    EXPECT_FALSE(fit_step_out({{1, 2}, {2, 4}, {1, 2.1}}).valid);
}

TEST(StepOutFit, GroupsSpeedsByFrequency) {
    const std::vector<FrequencySpeed> g =
        speeds_by_frequency({{4, 10}, {2, 5}, {4, 14}, {4.000001, 12}});
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].frequency_hz, 2);
    EXPECT_EQ(g[0].n, 1);
    EXPECT_TRUE(std::isnan(g[0].spread_um_s));
    EXPECT_EQ(g[1].n, 3);
    EXPECT_DOUBLE_EQ(g[1].mean_speed_um_s, 12);
    EXPECT_DOUBLE_EQ(g[1].spread_um_s, 2);
}

// Each refusal names the file and says what is wrong in one line.
TEST(FieldLogReading, RefusesWhatItCannotUse) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "it is empty"},
        {"frequency_hz\n1\n", "no time_s column"},
        {"time_s,flash,speed\n0,0,1\n", "no column of frequency_hz"},
        {"time_s,frequency_hz\n", "no rows"},
        {"time_s,frequency_hz\n0,1\n1,abc\n", "line 3: frequency_hz \"abc\" is not a number"},
        {"time_s,frequency_hz\n0,1\n0,2\n", "line 3: time_s 0 does not come after"},
        {"time_s,frequency_hz\n0,1,5\n", "line 2: 3 cells for 2 columns"},
        {"time_s,frequency_hz,frequency_hz\n0,1,1\n", "frequency_hz appears twice"},
        {"time_s,coil_a,flash\n0,1,2\n", "flash is 2"},
        {"time_s,field_mT\n0,inf\n", "is not a number"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        try {
            parse_field_log(k.text, "f.csv");
            ADD_FAILURE() << "read";
        } catch (const Abandon& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("field log f.csv: "), std::string::npos) << what;
            EXPECT_NE(what.find(k.says), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(FieldLogReading, ReadsSettingsAndTheFlash) {
    const FieldLog log = parse_field_log(
        "\xEF\xBB\xBFtime_s, frequency_hz ,note,coil_x,flash\r\n0,1,a,0.5,0\r\n\r\n"
        "1.5,2,b,0.25,1\r\n2,3,c,0,1\r\n",
        "f.csv");
    ASSERT_EQ(log.columns.size(), 2u);
    EXPECT_EQ(log.columns[0].name, "frequency_hz");
    EXPECT_EQ(log.columns[1].name, "coil_x");
    EXPECT_EQ(log.flash_s, 1.5);
    // Each row holds until the next; nothing before the first or after the last.
    EXPECT_EQ(field_settings_at(log, 1.49), (std::vector<double>{1, 0.5}));
    EXPECT_EQ(field_settings_at(log, 1.5), (std::vector<double>{2, 0.25}));
    EXPECT_EQ(field_settings_at(log, 2), (std::vector<double>{3, 0}));
    EXPECT_FALSE(field_settings_at(log, -0.01));
    EXPECT_FALSE(field_settings_at(log, 2.01));
}

// Frames at 10 per second moving right at 1 µm a frame, so 10 µm/s throughout.
std::vector<FrameMotion> straight_frames(int n) {
    std::vector<MotionInput> in;
    for (int i = 0; i < n; ++i)
        in.push_back({i / 10.0, PointUm{double(i), 0}});
    return analyse_motion(in).frames;
}

TEST(FieldEpochs, SplitAtChangedSettingsUnderTheOffset) {
    // Changes at field times 1.0 and 2.05; direction 179.9 and -179.9 are one direction.
    const FieldLog log = parse_field_log(
        "time_s,frequency_hz,direction_deg\n0,5,179.9\n0.5,5,-179.9\n1,5.001,10\n"
        "2.05,8,10\n3.5,8,10\n",
        "f.csv");
    const std::vector<FrameMotion> frames = straight_frames(40);  // 0 .. 3.9 s
    struct Case {
        double offset;
        std::vector<std::size_t> firsts, lasts;
    };
    const Case cases[] = {
        // Field time = video time: frames 0-9 (5 Hz), 10-20 (5.001 is 5, but 10° is new),
        // 21-35, and frames past 3.5 s in no epoch.
        {0, {0, 10, 21}, {9, 20, 35}},
        // Field time = video time + 0.5: frame 0 at 0.5 s.
        {0.5, {0, 5, 16}, {4, 15, 30}},
        // Before the log starts, frames belong to no epoch.
        {-0.27, {3, 13, 24}, {12, 23, 37}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("offset " + std::to_string(k.offset));
        const std::vector<FieldEpoch> epochs = field_epochs(log, frames, k.offset);
        ASSERT_EQ(epochs.size(), k.firsts.size());
        for (std::size_t e = 0; e < epochs.size(); ++e) {
            EXPECT_EQ(epochs[e].number, int(e) + 1);
            EXPECT_EQ(epochs[e].first, k.firsts[e]);
            EXPECT_EQ(epochs[e].last, k.lasts[e]);
            EXPECT_DOUBLE_EQ(epochs[e].start_s, frames[k.firsts[e]].time_s);
            EXPECT_NEAR(epochs[e].motion.mean_speed_um_s, 10, 1e-9);
        }
        EXPECT_EQ(epochs[2].settings, (std::vector<double>{8, 10}));
    }
}

// An epoch of a few frames has a speed but too few lags for the MSD fit.
TEST(FieldEpochs, ShortEpochHasNoFit) {
    const FieldLog log = parse_field_log("time_s,frequency_hz\n0,1\n0.35,2\n5,2\n", "f.csv");
    const std::vector<FieldEpoch> epochs = field_epochs(log, straight_frames(40), 0);
    ASSERT_EQ(epochs.size(), 2u);
    EXPECT_EQ(epochs[0].frames(), 4u);
    EXPECT_FALSE(epochs[0].fitted());
    EXPECT_NEAR(epochs[0].motion.mean_speed_um_s, 10, 1e-9);
    EXPECT_TRUE(epochs[1].fitted());
    EXPECT_NEAR(epochs[1].motion.alpha, 2, 1e-6);
}

// A path that turns to the logged direction 0.37 s before the log's clock says so: the match
// finds that offset within a frame interval, and refuses when the headings never follow.
TEST(HeadingMatch, FindsTheOffsetOfAShiftedLog) {
    const double offset = 0.37, fps = 25;
    // Directions changing at irregular times.
    const std::vector<double> change = {0, 0.45, 1.02, 1.31, 2.2, 2.63, 3.5, 3.81, 4.6, 5.3, 6};
    const std::vector<double> direction = {0, 90, -135, 20, 170, -60, 45, -100, 120, 0, 0};
    std::string text = "time_s,direction_deg\n";
    for (std::size_t k = 0; k < change.size(); ++k)
        text += std::to_string(change[k] + offset) + "," + std::to_string(direction[k]) + "\n";
    const FieldLog log = parse_field_log(text, "f.csv");
    std::vector<MotionInput> in;
    PointUm at{0, 0};
    const int sub = 100;
    for (int i = 0; i < 150; ++i) {
        in.push_back({i / fps, at});
        for (int s = 0; s < sub; ++s) {
            const double t = (i + (s + 0.5) / sub) / fps;
            std::size_t k = 0;
            while (k + 1 < change.size() && change[k + 1] <= t)
                ++k;
            at.x += std::cos(direction[k] * kPi / 180) * 20 / fps / sub;
            at.y += std::sin(direction[k] * kPi / 180) * 20 / fps / sub;
        }
    }
    const std::vector<FrameMotion> frames = analyse_motion(in).frames;
    const HeadingMatch m = match_heading(log, frames, 2);
    EXPECT_NEAR(m.offset_s, offset, 1 / fps);
    EXPECT_GT(m.score, 0.9);

    const FieldLog no_direction = parse_field_log("time_s,frequency_hz\n0,1\n", "f.csv");
    EXPECT_THROW(match_heading(no_direction, frames, 2), Abandon);
}

TEST(FlashFrame, FirstJumpAboveTheFlicker) {
    struct Case {
        std::vector<double> means;
        std::optional<std::size_t> frame;
    };
    const Case cases[] = {
        {{100, 100, 100, 140, 140, 100}, 3},
        {{100, 101, 99, 100, 116, 200}, 4},
        // Flicker of ±3 needs a jump of 30 to count.
        {{100, 103, 100, 103, 100, 120, 100, 140}, 7},
        {{100, 110, 100, 90}, std::nullopt},
        {{}, std::nullopt},
        // A drop is no flash.
        {{200, 100, 100}, std::nullopt},
    };
    for (const Case& k : cases)
        EXPECT_EQ(flash_frame(k.means), k.frame);
}

}  // namespace
}  // namespace skelvanto
