#include "startup_benchmark.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace skelvanto::bench {

namespace {

namespace fs = std::filesystem;

// One start of `args`, its output thrown away: seconds from fork to the end of the wait, and the
// processor seconds (user and system) the child used, which a loaded machine changes far less.
struct Start {
    double wall = -1;  // -1: it could not be started or did not exit with 0
    double cpu = -1;
};

Start one_start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return {};
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {seconds, secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// The medians of `runs` starts, each of the two on its own.
Start median_start(const std::vector<std::string>& args, int runs) {
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        const Start t = one_start(args);
        if (t.wall < 0)
            return {};
        walls.push_back(t.wall);
        cpus.push_back(t.cpu);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

void report(const char* what, const Start& t, const Start& truth, double goal) {
    if (t.wall < 0) {
        std::printf("  %-36s failed\n", what);
        return;
    }
    std::printf(
        "  %-36s %8.1f ms  (true %.1f ms)  cpu %6.1f ms (true %.1f ms)  goal < %.0f ms: "
        "%s\n",
        what, t.wall * 1e3, truth.wall * 1e3, t.cpu * 1e3, truth.cpu * 1e3, goal * 1e3,
        t.wall < goal ? "met" : "NOT MET");
}

}  // namespace

int measure_startup(int runs) {
    const fs::path dir =
        fs::temp_directory_path() / ("skelvanto_startup_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string video = (dir / "clip.avi").string();
    {
        cv::VideoWriter writer(video, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'),
                               30, cv::Size(640, 480));
        for (int i = 0; i < 2; ++i) {
            cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(235));
            cv::circle(frame, cv::Point(200 + 6 * i, 240), 12, cv::Scalar::all(30), cv::FILLED);
            writer.write(frame);
        }
    }
    const std::string program = SKELVANTO_CLI;
    const std::string truth_program = fs::exists("/usr/bin/true") ? "/usr/bin/true" : "/bin/true";
    std::printf("start-up of the command (median of %d starts: fork, exec, wait)\n", runs);
    const Start truth = median_start({truth_program}, runs);
    std::printf("  %-36s %8.1f ms  cpu %6.1f ms\n", "true", truth.wall * 1e3, truth.cpu * 1e3);
    report("skelvanto --help", median_start({program, "--help"}, runs), truth, 0.050);
    // --force: every start runs again over the folder of the one before.
    report(
        "skelvanto track (2 frames, 640x480)",
        median_start({program, "track", video, "--out", (dir / "run").string(), "--force"}, runs),
        truth, 0.200);
    // A batch of short clips: its runs are forks of the batch, which has loaded the libraries
    // once. One start of the batch over kClips clips, per clip.
    constexpr int kClips = 10;
    {
        std::FILE* manifest = std::fopen((dir / "clips.csv").c_str(), "w");
        std::fprintf(manifest, "video\n");
        for (int i = 1; i <= kClips; ++i) {
            const std::string name = "clip" + std::to_string(i) + ".avi";
            fs::copy_file(video, dir / name, fs::copy_options::overwrite_existing);
            std::fprintf(manifest, "%s\n", name.c_str());
        }
        std::fclose(manifest);
    }
    const int batch_runs = std::max(1, runs / 7);
    Start batch = median_start({program, "batch", (dir / "clips.csv").string(), "--out",
                                (dir / "batch").string(), "--force"},
                               batch_runs);
    if (batch.wall >= 0) {
        batch.wall /= kClips;
        batch.cpu /= kClips;
    }
    char what[64];
    std::snprintf(what, sizeof what, "per clip of a batch of %d (%d starts)", kClips, batch_runs);
    report(what, batch, truth, 0.200);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

}  // namespace skelvanto::bench
