// What the command line reads whole (settings files, manifests, the run.json of an output folder)
// it reads only from regular files, after following symlinks, and only up to 64 MB: anything else
// is refused at once, with its code and one line naming the path and why.

#include <gtest/gtest.h>

#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/not_files.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::Outcome;
using test::run_cli;
using test::square_video;
using test::write_text;

class InputFilesTest : public ::testing::Test {
  public:
    test::TempDir dir;
};

std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(InputFilesTest, OnlyRegularFilesAreRead) {
    const fs::path video = square_video(dir / "v.avi", 5);
    // A finished run of the video with End Frame 3, whose record a symlink may name.
    const fs::path finished = dir / "finished";
    ASSERT_EQ(run_cli({"track", video.string(), "--set", "frames.end=3", "--no-video", "--out",
                       finished.string()})
                  .exit_code,
              0);
    const std::string finished_record = text_of(finished / "run.json");

    struct Use {
        const char* name;
        const char* command;
        int code;  // of a refusal
        // The text that makes the use run End Frame 3 when the kind is read.
        std::string text;
        // Where the kind is put, given the case's folder.
        std::function<fs::path(const fs::path&)> place;
        // The arguments, given the path to read and the case's folder (the output folder is "out"
        // in it).
        std::function<std::vector<std::string>(const fs::path&, const fs::path&)> args;
        // What a use whose file was read leaves in the output folder.
        std::function<void(const Outcome&, const fs::path&)> read;
    };
    auto tracked_to_3 = [](const fs::path& track_csv) {
        return [track_csv](const Outcome& o, const fs::path& out) {
            EXPECT_EQ(o.exit_code, 0) << o.err;
            EXPECT_EQ(csv_rows(out / track_csv).size(), 4u) << o.err;
        };
    };
    const Use uses[] = {
        {"settings", "track", 2, "[frames]\nend = 3\n",
         [](const fs::path& at) { return at / "s.toml"; },
         [&](const fs::path& p, const fs::path& at) {
             return std::vector<std::string>{"track",    video.string(), "--settings",
                                             p.string(), "--out",        (at / "out").string()};
         },
         tracked_to_3("track.csv")},
        {"manifest", "batch", 2, "video,frames.end\n" + video.string() + ",3\n",
         [](const fs::path& at) { return at / "m.csv"; },
         [&](const fs::path& p, const fs::path& at) {
             return std::vector<std::string>{"batch", p.string(), "--out", (at / "out").string()};
         },
         tracked_to_3("v/track.csv")},
        {"manifest's settings cell", "batch", 2, "[frames]\nend = 3\n",
         [](const fs::path& at) { return at / "s.toml"; },
         [&](const fs::path& p, const fs::path& at) {
             write_text(at / "m.csv",
                        "video,settings\n" + video.string() + "," + p.string() + "\n");
             return std::vector<std::string>{"batch", (at / "m.csv").string(), "--out",
                                             (at / "out").string()};
         },
         tracked_to_3("v/track.csv")},
        {"run.json in the output folder", "track", 4, finished_record,
         [](const fs::path& at) {
             fs::create_directories(at / "out");
             return at / "out" / "run.json";
         },
         [&](const fs::path&, const fs::path& at) {
             return std::vector<std::string>{"track",        video.string(), "--set",
                                             "frames.end=3", "--out",        (at / "out").string()};
         },
         // Read through the symlink: the finished run it names is this one's, so it is skipped.
         [](const Outcome& o, const fs::path& out) {
             EXPECT_EQ(o.exit_code, 0) << o.err;
             EXPECT_NE(o.err.find("skipped"), std::string::npos) << o.err;
             EXPECT_FALSE(fs::exists(out / "track.csv"));
         }},
    };
    int n = 0;
    for (const Use& use : uses) {
        for (const test::PathKind& kind : test::path_kinds()) {
            SCOPED_TRACE(std::string(use.name) + " as " + kind.name);
            const fs::path at = dir / ("case" + std::to_string(++n));
            fs::create_directory(at);
            const fs::path place = use.place(at);
            const fs::path given = kind.make(place, use.text);
            // A path of the system, which the folder's run.json is only through a symlink.
            if (given != place && place.filename() == "run.json")
                continue;
            const fs::path out = at / "out";
            std::vector<std::string> args = use.args(given, at);
            args.push_back("--no-video");
            const Outcome o = run_cli(args);
            if (kind.reason.empty()) {
                use.read(o, out);
                continue;
            }
            EXPECT_EQ(o.exit_code, use.code) << o.err;
            EXPECT_EQ(o.err.rfind(std::string("skelvanto ") + use.command + ": ", 0), 0u) << o.err;
            EXPECT_NE(o.err.find(given.string() + kind.reason + "\n"), std::string::npos) << o.err;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            EXPECT_TRUE(o.out.empty()) << o.out;
            EXPECT_FALSE(fs::exists(out / "track.csv"));
            EXPECT_FALSE(fs::exists(out / "v"));
        }
    }
}

}  // namespace
}  // namespace skelvanto
