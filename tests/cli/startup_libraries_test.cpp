// What the command loads: help and refusals come from its tables alone, and a run reads and
// writes its videos and pictures without OpenCV's video and image file libraries.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace skelvanto::test {
namespace {

// The libraries the dynamic loader opened, as LD_DEBUG=files reports them on standard error.
bool loaded(const Outcome& o, const std::string& library) {
    return o.err.find("file=" + library) != std::string::npos;
}

TEST(StartupLibraries, HelpAndRefusalsLoadNoVideoQtOrWorkbookLibrary) {
    const std::vector<std::vector<std::string>> answers = {
        {"--help"},
        {"help"},
        {"--version"},
        {},
        {"frobnicate"},
        {"track"},
        {"track", "clip.avi", "--no-such-option"},
        {"track", "clip.avi", "--frames", "1:2"},
        {"batch", "manifest.csv", "--jobs", "0"},
        {"summarize"},
        {"analyze", "tracks.csv"},
    };
    for (const std::vector<std::string>& args : answers) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = run_cli(args, {"LD_DEBUG=files"});
        // The loader's report is there, so that its silence on a library below means something.
        ASSERT_TRUE(loaded(o, "libstdc++")) << o.err.substr(0, 400);
        for (const char* library : {"libopencv_videoio", "libopencv_imgcodecs", "libavformat",
                                    "libavcodec", "libQt6", "libxlsxwriter", "libQCustomPlot"}) {
            EXPECT_FALSE(loaded(o, library)) << library;
        }
    }
}

TEST(StartupLibraries, ARunLoadsFfmpegButNotOpenCvsVideoAndImageFiles) {
    TempDir dir;
    const auto video = square_video(dir.path() / "clip.avi", 4);
    const Outcome o = run_cli({"track", video.string(), "--out", (dir.path() / "run").string()},
                              {"LD_DEBUG=files"});
    ASSERT_EQ(o.exit_code, 0) << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
    EXPECT_TRUE(loaded(o, "libavformat"));
    EXPECT_TRUE(loaded(o, "libQt6Gui"));
    EXPECT_FALSE(loaded(o, "libopencv_videoio"));
    EXPECT_FALSE(loaded(o, "libopencv_imgcodecs"));
    // The run wrote its tracked video and overview picture all the same.
    EXPECT_TRUE(has_prefix(names_in(dir.path() / "run"), "Tracked_"));
    EXPECT_TRUE(has_prefix(names_in(dir.path() / "run"), "Overview_"));
}

}  // namespace
}  // namespace skelvanto::test
