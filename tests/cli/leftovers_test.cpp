// What a killed `skelvanto track` leaves in its folder, and the next run into the folder that
// clears it up: real processes, killed with SIGKILL when their files show how far they came.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "cli/cli_support.h"
#include "common/complete_files.h"
#include "common/result_file.h"
#include "support/temp_dir.h"
#include "support/test_video.h"

extern char** environ;

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::Outcome;
using test::run_cli;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> matching(const fs::path& dir,
                                  const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> names;
    for (const std::string& name : names_in(dir)) {
        if (keep(name))
            names.push_back(name);
    }
    return names;
}

bool tracked_video(const std::string& name) {
    return name.starts_with("Tracked_") && name.ends_with(".avi");
}

// A temporary file of one of the result files written after the frames.
bool result_temporary(const std::string& name) {
    if (!temporary_file_name(name))
        return false;
    for (const char* base :
         {".Velocity_", ".Motion_", ".Log_", ".Data_", ".Overview_", ".Settings_"}) {
        if (name.starts_with(base))
            return true;
    }
    return false;
}

// `skelvanto track` started on its own, killed with SIGKILL as soon as `ready` holds for its
// folder. False when the run ended before that.
bool kill_when(const std::vector<std::string>& args, const fs::path& folder,
               const std::function<bool()>& ready) {
    std::vector<std::string> all = {"skelvanto"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, SKELVANTO_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0);
    if (failed)
        return false;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::error_code ec;
        if (fs::is_directory(folder, ec) && ready())
            break;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Whether the file opens, and every frame it reports reads; the frames then.
int frames_that_read(const fs::path& path) {
    cv::VideoCapture capture(path.string(), cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return -1;
    const int reported = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    int read = 0;
    for (cv::Mat frame; capture.read(frame) && !frame.empty();)
        ++read;
    return read == reported ? read : -1;
}

// The moments a run is killed at, each told by the files of the folder.
struct Moment {
    const char* name;
    // Whether the run has come that far.
    std::function<bool(const fs::path& folder)> reached;
    // Whether the killed run left what this moment is about (a retry when not).
    std::function<bool(const fs::path& folder)> left;
    bool frames_expected;  // the killed run's tracked video has whole frames
};

class LeftoversTest : public ::testing::Test {
  public:
    test::TempDir dir;
};

// A run killed before its first frame is written, in the middle of its frames, or while it
// writes its result files: the next run into the folder leaves no temporary file, and the
// tracked video of the killed run plays every frame it reports, or is gone; one line on
// standard error says which. The tracked video of a run that finished its frames is left alone.
TEST_F(LeftoversTest, TheNextRunClearsUpAfterAKilledOne) {
    // Grainy frames, which take room in the tracked video: its writer's buffer reaches the disk
    // after a few of them.
    const fs::path video = test::write_test_video(
        dir / "v.avi", {.width = 640, .height = 480, .frames = 150, .fps = 25},
        [](cv::Mat& frame, int index) {
            cv::Mat grain(frame.size(), frame.type());
            cv::RNG(index + 1).fill(grain, cv::RNG::UNIFORM, 0, 60);
            frame -= grain;
            test::moving_disc(frame, index);
        });
    // The first frames of the tracked video are on the disk.
    const auto tracked_bytes_at_least = [](const fs::path& folder, std::uintmax_t bytes) {
        const auto videos = matching(folder, tracked_video);
        std::error_code ec;
        return videos.size() == 1 && fs::file_size(folder / videos[0], ec) >= bytes && !ec;
    };
    const Moment moments[] = {
        {"before the first frame",
         [](const fs::path& f) { return !matching(f, tracked_video).empty(); },
         [](const fs::path& f) { return !matching(f, tracked_video).empty(); }, false},
        {"in the middle of the frames",
         [&](const fs::path& f) { return tracked_bytes_at_least(f, 256 << 10); },
         [](const fs::path& f) {
             const auto videos = matching(f, tracked_video);
             return videos.size() == 1 && !avi_file_finished((f / videos[0]).string());
         },
         true},
        {"while the result files are written",
         [](const fs::path& f) { return !matching(f, result_temporary).empty(); },
         [](const fs::path& f) { return !matching(f, result_temporary).empty(); }, true},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        const fs::path out = dir / "out";
        bool left = false;
        // The last moment is caught between a temporary file's creation and its move: a run
        // that gets past it is started again.
        for (int attempt = 0; attempt < 5 && !left; ++attempt) {
            fs::remove_all(out);
            left = kill_when({"track", video.string(), "--progress", "none", "--out", out.string()},
                             out, [&] { return moment.reached(out); }) &&
                   moment.left(out);
        }
        ASSERT_TRUE(left) << "no run was killed with its files in that state";

        std::map<std::string, std::string> finished;  // name: bytes
        std::vector<std::string> killed;
        for (const std::string& name : matching(out, tracked_video)) {
            if (avi_file_finished((out / name).string()))
                finished[name] = file_text(out / name);
            else
                killed.push_back(name);
        }
        if (moment.frames_expected) {
            EXPECT_EQ(killed.size() + finished.size(), 1u);
        }

        const Outcome again = run_cli({"track", video.string(), "--frames", "1:1:3", "--no-video",
                                       "--progress", "none", "--out", out.string()});
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(matching(out, [](const std::string& n) { return temporary_file_name(n); }),
                  std::vector<std::string>{});
        for (const auto& [name, bytes] : finished) {
            EXPECT_EQ(file_text(out / name), bytes) << name;
            EXPECT_EQ(again.err.find(name), std::string::npos) << again.err;
        }
        for (const std::string& name : killed) {
            const std::size_t line = again.err.find(name + ": ");
            ASSERT_NE(line, std::string::npos) << again.err;
            const std::string said = again.err.substr(line, again.err.find('\n', line) - line);
            if (fs::exists(out / name)) {
                const int frames = frames_that_read(out / name);
                EXPECT_GE(frames, 1) << name;
                EXPECT_NE(said.find("(" + std::to_string(frames) + " frame"), std::string::npos)
                    << said;
            } else {
                EXPECT_FALSE(moment.frames_expected) << said;
                EXPECT_NE(said.find("removed"), std::string::npos) << said;
            }
        }
    }
}

// Files that a live process holds, as a run holds its temporary files and its tracked video while
// it writes them, are left alone by a run into the same folder, even when they look like a killed
// run's.
TEST_F(LeftoversTest, FilesThatALiveWriterHoldsAreLeftAlone) {
    const fs::path video = test::square_video(dir / "v.avi", 6);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    struct Held {
        std::string name;
        std::string bytes;
    };
    const Held held[] = {
        {".Velocity_20240101-120000.tmp-a1B2c3.pdf", "%PDF-1.4\n"},
        // The start of an AVI file whose writer goes on.
        {"Tracked_20240101-120000.avi", std::string("RIFF\xff\xff\xff\xff"
                                                    "AVI LIST",
                                                    16)},
    };
    std::vector<pid_t> holders;
    for (const Held& h : held) {
        test::write_text(out / h.name, h.bytes);
        const std::string path = (out / h.name).string();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only system calls between fork and _exit.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << h.name;
        ::close(ready[0]);
        holders.push_back(pid);
    }
    const Outcome o = run_cli({"track", video.string(), "--frames", "1:1:3", "--no-video",
                               "--progress", "none", "--out", out.string()});
    for (const pid_t pid : holders) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(o.exit_code, 0) << o.err;
    for (const Held& h : held) {
        EXPECT_EQ(file_text(out / h.name), h.bytes) << h.name;
        EXPECT_EQ(o.err.find(h.name), std::string::npos) << o.err;
    }

    // Once their writers are gone, the same files are a killed run's.
    const Outcome after = run_cli({"track", video.string(), "--frames", "1:1:3", "--no-video",
                                   "--progress", "none", "--force", "--out", out.string()});
    EXPECT_EQ(after.exit_code, 0) << after.err;
    for (const Held& h : held) {
        EXPECT_FALSE(fs::exists(out / h.name)) << h.name;
        EXPECT_NE(after.err.find(h.name + ": removed"), std::string::npos) << after.err;
    }
}

}  // namespace
}  // namespace skelvanto
