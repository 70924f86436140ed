// `skelvanto track --field-log` on a generated sweep of a rotating field: a robot whose speed
// follows the step-out law and whose heading follows the logged direction, the log's clock
// 0.37 s ahead of the video's.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "field_sweep.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::lines_of;
using test::run_cli;
using test::run_json;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FieldSweepTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        write_field_sweep(options_, *dir_ / "sweep.avi", *dir_ / "field.csv");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A run into its own folder with `more` options; the run must succeed.
    static QJsonObject track(const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"track",
                                         (*dir_ / "sweep.avi").string(),
                                         "--field-log",
                                         (*dir_ / "field.csv").string(),
                                         "--no-video",
                                         "--out",
                                         (*dir_ / name).string()};
        args.insert(args.end(), more.begin(), more.end());
        const test::Outcome o = run_cli(args);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        return run_json(*dir_ / name);
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline const synthetic::FieldSweepOptions options_{};
};

// Without an offset the heading is matched with the logged direction: the shift is found to
// within a frame interval, and the step-out frequency fitted from the epochs' speeds to 2 %.
TEST_F(FieldSweepTest, HeadingFindsTheClockAndTheStepOut) {
    const QJsonObject record = track("heading", {});
    const QJsonObject field = record.value("field").toObject();
    EXPECT_EQ(field.value("method").toString(), "heading");
    EXPECT_NEAR(field.value("offset_s").toDouble(), options_.offset_s, 1 / options_.fps);
    const QJsonObject fit = field.value("step_out_fit").toObject();
    ASSERT_TRUE(fit.value("valid").toBool());
    EXPECT_NEAR(fit.value("f_so_hz").toDouble(), options_.f_so_hz, 0.02 * options_.f_so_hz);
    EXPECT_TRUE(fit.value("f_so_within_data").toBool());
    const QJsonArray interval = fit.value("f_so_hz_95").toArray();
    ASSERT_EQ(interval.size(), 2);
    EXPECT_LE(interval[0].toDouble(), fit.value("f_so_hz").toDouble());
    EXPECT_GE(interval[1].toDouble(), fit.value("f_so_hz").toDouble());

    const QJsonObject files = record.value("files").toObject();
    const fs::path out = *dir_ / "heading";
    for (const char* key : {"field_epochs_csv", "speed_frequency_csv", "speed_frequency_pdf"}) {
        const std::string name = files.value(key).toString().toStdString();
        EXPECT_FALSE(name.empty()) << key;
        EXPECT_TRUE(fs::is_regular_file(out / name)) << key;
    }
    // One row per swept frequency, each the mean of several epochs.
    const auto speeds = csv_rows(out / "speed_frequency.csv");
    ASSERT_GE(speeds.size(), options_.frequencies_hz.size() + 1);
    EXPECT_EQ(speeds[0], (std::vector<std::string>{"frequency_hz", "mean_speed_um_s", "spread_um_s",
                                                   "n", "fit_speed_um_s"}));
    for (std::size_t k = 0; k < options_.frequencies_hz.size(); ++k) {
        EXPECT_DOUBLE_EQ(std::stod(speeds[k + 1][0]), options_.frequencies_hz[k]);
        EXPECT_GE(std::stoi(speeds[k + 1][3]), 1);
    }
    EXPECT_EQ(csv_rows(out / "field_epochs.csv")[0].back(), "note");
}

// The flash and the explicit offset put the log on the same frames: the same offset and the
// same epochs.
TEST_F(FieldSweepTest, FlashAndExplicitOffsetAgree) {
    const QJsonObject by_offset = track("offset", {"--field-offset", "0.37"});
    const QJsonObject by_flash = track("flash", {"--field-flash", "4,4,10,10"});
    const QJsonObject flash = by_flash.value("field").toObject();
    EXPECT_EQ(flash.value("method").toString(), "flash");
    EXPECT_EQ(flash.value("flash_frame").toInt(), options_.flash_frame);
    EXPECT_NEAR(flash.value("offset_s").toDouble(), 0.37, 1e-9);
    EXPECT_EQ(by_offset.value("field").toObject().value("method").toString(), "offset");
    const std::string epochs = text_of(*dir_ / "offset" / "field_epochs.csv");
    EXPECT_GT(lines_of(epochs).size(), 10u);
    EXPECT_EQ(epochs, text_of(*dir_ / "flash" / "field_epochs.csv"));
}

// A log or an alignment that cannot work stops the command before the run, with one line and
// exit 2.
TEST(FieldLogRefusal, OneLineAndUsageExit) {
    test::TempDir dir;
    test::square_video(dir / "v.avi", 6);
    test::write_text(dir / "no_time.csv", "frequency_hz\n1\n");
    test::write_text(dir / "word.csv", "time_s,frequency_hz\n0,1\n0.1,fast\n");
    test::write_text(dir / "plain.csv", "time_s,frequency_hz\n0,1\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string missing = (dir / "missing.csv").string();
    const Case cases[] = {
        {{"--field-log", missing}, "cannot be read"},
        {{"--field-log", (dir / "no_time.csv").string()}, "no time_s column"},
        {{"--field-log", (dir / "word.csv").string()}, "\"fast\" is not a number"},
        {{"--field-log", (dir / "plain.csv").string()}, "no direction_deg column"},
        {{"--field-log", (dir / "plain.csv").string(), "--field-flash", "0,0,4,4"},
         "no row with flash 1"},
        {{"--field-offset", "0.3"}, "--field-offset needs --field-log"},
        {{"--field-log", (dir / "plain.csv").string(), "--field-offset", "soon"},
         "not a number of seconds"},
        {{"--field-log", (dir / "plain.csv").string(), "--field-flash", "1,2,3"}, "X,Y,W,H"},
        {{"--field-log", (dir / "plain.csv").string(), "--field-offset", "0", "--field-flash",
          "1,2,3,4"},
         "give one of them"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"track", (dir / "v.avi").string(), "--out",
                                         (dir / "out").string()};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const test::Outcome o = run_cli(args);
        SCOPED_TRACE(k.says);
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_NE(o.err.find(k.says), std::string::npos) << o.err;
        EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// A manifest's field_log column gives each video its log.
TEST(FieldLogBatch, ManifestColumnNamesTheLog) {
    test::TempDir dir;
    test::square_video(dir / "a.avi", 12);
    test::square_video(dir / "b.avi", 12);
    test::write_text(dir / "a.csv", "time_s,frequency_hz\n0,1\n0.2,2\n10,2\n");
    test::write_text(dir / "m.csv", "video,field_log\na.avi,a.csv\nb.avi,\n");
    const test::Outcome o = run_cli({"batch", (dir / "m.csv").string(), "--field-offset", "0",
                                     "--no-video", "--out", (dir / "out").string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const QJsonObject a = run_json(dir / "out" / "a");
    EXPECT_EQ(a.value("field").toObject().value("method").toString(), "offset");
    EXPECT_EQ(a.value("files").toObject().value("field_epochs_csv").toString(), "field_epochs.csv");
    EXPECT_FALSE(run_json(dir / "out" / "b").contains("field"));
    EXPECT_FALSE(fs::exists(dir / "out" / "b" / "field_epochs.csv"));
}

}  // namespace
}  // namespace skelvanto
