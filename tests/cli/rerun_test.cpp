// When `skelvanto track` finds a record in its output folder: it skips the folder only when the
// record is of a finished run of the same footage at the same path, with the same settings and
// files; it refuses a folder that holds the run of another video unless --force.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::Outcome;
using test::run_cli;
using test::run_json;
using test::square_video;
using test::write_text;

class RerunTest : public ::testing::Test {
  public:
    test::TempDir dir;
};

// One workbook per run that the folder saw.
long runs_in(const fs::path& out) {
    const auto names = names_in(out);
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& n) { return n.rfind("Data_", 0) == 0; });
}

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// New bytes in the same file, of the same size and with the same modification time: one byte
// of the AVI's padding (a JUNK chunk, which players skip) turned from 0 to 0xFF.
void change_bytes_keep_size_and_time(const fs::path& video) {
    const auto time = fs::last_write_time(video);
    std::string bytes = text_of(video);
    const std::size_t junk = bytes.find("JUNK");
    ASSERT_NE(junk, std::string::npos) << "no padding in " << video;
    const std::uint32_t size = static_cast<unsigned char>(bytes[junk + 4]) |
                               static_cast<unsigned char>(bytes[junk + 5]) << 8;
    ASSERT_GT(size, 0u);
    char& padding = bytes[junk + 8 + size / 2];
    ASSERT_EQ(padding, '\0');
    padding = '\xFF';
    std::ofstream(video, std::ios::binary | std::ios::trunc) << bytes;
    fs::last_write_time(video, time);
    ASSERT_EQ(fs::file_size(video), bytes.size());
}

// The record as the previous version of the program wrote it: without the video's fingerprint
// and the files it asked for.
void strip_to_previous_version(const fs::path& out) {
    QJsonObject record = run_json(out);
    record.remove("video_fingerprint");
    record.remove("no_video");
    write_text(out / "run.json", QJsonDocument(record).toJson().toStdString());
}

TEST_F(RerunTest, OnlyTheSameFootageWithTheSameSettingsAndFilesIsSkipped) {
    enum Expected { Skipped, Ran, Refused };
    struct Run {
        const char* video;  // "day1" or "day2": day1/a.avi or day2/a.avi
        std::vector<std::string> options;
    };
    struct Case {
        const char* name;
        Run first;
        // What happens to the first video or the folder between the runs.
        std::function<void(const fs::path& day1, const fs::path& out)> between;
        Run second;
        Expected expected;
    };
    const auto nothing = [](const fs::path&, const fs::path&) {};
    const Case cases[] = {
        {"the same video again", {"day1", {}}, nothing, {"day1", {}}, Skipped},
        {"another video of the same name", {"day1", {}}, nothing, {"day2", {}}, Refused},
        {"new footage of the same size and time",
         {"day1", {}},
         [](const fs::path& day1, const fs::path&) { change_bytes_keep_size_and_time(day1); },
         {"day1", {}},
         Ran},
        {"the same bytes saved again",
         {"day1", {}},
         [](const fs::path& day1, const fs::path&) {
             fs::last_write_time(day1, fs::last_write_time(day1) + std::chrono::seconds(10));
         },
         {"day1", {}},
         Ran},
        {"--no-video, then the video", {"day1", {"--no-video"}}, nothing, {"day1", {}}, Ran},
        {"the video, then --no-video", {"day1", {}}, nothing, {"day1", {"--no-video"}}, Skipped},
        {"another video with --force", {"day1", {}}, nothing, {"day2", {"--force"}}, Ran},
        {"the previous version's record of the same video",
         {"day1", {}},
         [](const fs::path&, const fs::path& out) { strip_to_previous_version(out); },
         {"day1", {}},
         Ran},
        {"the previous version's record of another video",
         {"day1", {}},
         [](const fs::path&, const fs::path& out) { strip_to_previous_version(out); },
         {"day2", {}},
         Refused},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case its own videos: day2's has other frames under the same name.
        const fs::path at = dir / ("case" + std::to_string(++n));
        fs::create_directories(at / "day1");
        fs::create_directories(at / "day2");
        square_video(at / "day1" / "a.avi", 6);
        square_video(at / "day2" / "a.avi", 7);
        const std::string out = (at / "out").string();
        auto track = [&](const Run& run) {
            std::vector<std::string> args = {"track",      (at / run.video / "a.avi").string(),
                                             "--frames",   "1:1:4",
                                             "--progress", "none",
                                             "--out",      out};
            args.insert(args.end(), run.options.begin(), run.options.end());
            return run_cli(args);
        };
        const Outcome first = track(c.first);
        ASSERT_EQ(first.exit_code, 0) << first.err;
        c.between(at / "day1" / "a.avi", out);
        const Outcome second = track(c.second);
        const std::string first_video = fs::canonical(at / c.first.video / "a.avi").string();
        const std::string second_video = fs::canonical(at / c.second.video / "a.avi").string();
        switch (c.expected) {
            case Skipped:
                EXPECT_EQ(second.exit_code, 0) << second.err;
                EXPECT_NE(second.err.find("skipped"), std::string::npos) << second.err;
                EXPECT_EQ(runs_in(out), 1);
                break;
            case Ran: {
                EXPECT_EQ(second.exit_code, 0) << second.err;
                EXPECT_EQ(second.err.find("skipped"), std::string::npos) << second.err;
                EXPECT_EQ(runs_in(out), 2);
                const QJsonObject record = run_json(out);
                EXPECT_EQ(record.value("video").toString().toStdString(), second_video);
                EXPECT_EQ(record.value("status").toString(), "done");
                EXPECT_EQ(record.value("no_video").toBool(),
                          c.second.options == std::vector<std::string>{"--no-video"});
                const QJsonObject fingerprint = record.value("video_fingerprint").toObject();
                EXPECT_EQ(fingerprint.value("size").toDouble(),
                          static_cast<double>(fs::file_size(second_video)));
                EXPECT_EQ(fingerprint.value("head_tail_sha256").toString().size(), 64);
                break;
            }
            case Refused:
                EXPECT_EQ(second.exit_code, 4) << second.err;
                EXPECT_EQ(second.err, "skelvanto track: " + out + " already holds the run of " +
                                          first_video + " (--force replaces it)\n");
                EXPECT_EQ(runs_in(out), 1);
                EXPECT_EQ(run_json(out).value("video").toString().toStdString(), first_video);
                break;
        }
    }
}

// A run with a field log is done with only for the same log, read the same way: another log or
// another alignment of its clock runs again (before, either was skipped as done).
TEST_F(RerunTest, AFieldLogRunIsSkippedOnlyForTheSameLogAndAlignment) {
    const fs::path video = dir / "a.avi";
    square_video(video, 6);
    const fs::path log = dir / "field.csv";
    write_text(log, "time_s,frequency_hz\n0,5\n0.1,6\n");
    const std::string out = (dir / "out").string();
    struct Step {
        const char* name;
        std::vector<std::string> options;
        std::string log_text;  // written before the run when not empty
        bool skipped;
        long runs;
    };
    const std::vector<Step> steps = {
        {"first run", {"--field-offset", "0"}, "", false, 1},
        {"the same log and offset", {"--field-offset", "0"}, "", true, 1},
        {"another offset", {"--field-offset", "0.5"}, "", false, 2},
        {"the same again", {"--field-offset", "0.5"}, "", true, 2},
        {"another log under the same name",
         {"--field-offset", "0.5"},
         "time_s,frequency_hz\n0,5\n0.1,7\n",
         false,
         3},
        {"no log", {}, "", false, 4},
        {"no log again", {}, "", true, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (!s.log_text.empty())
            write_text(log, s.log_text);
        std::vector<std::string> args = {"track",      video.string(), "--frames", "1:1:4",
                                         "--progress", "none",         "--out",    out};
        if (!s.options.empty())
            args.insert(args.end(), {"--field-log", log.string()});
        args.insert(args.end(), s.options.begin(), s.options.end());
        const Outcome o = run_cli(args);
        ASSERT_EQ(o.exit_code, 0) << o.err;
        EXPECT_EQ(o.err.find("skipped") != std::string::npos, s.skipped) << o.err;
        EXPECT_EQ(runs_in(out), s.runs);
    }
}

}  // namespace
}  // namespace skelvanto
