// Throughput benchmark: how fast frames are decoded, segmented, written and tracked, on generated
// 640 x 480 and 1920 x 1080 videos.
//
//   skelvanto_bench [--frames N] [--quick] [--size WxH] [--memory]
//   skelvanto_bench --seek [--frames N] [--keep DIR]
//   skelvanto_bench --robots [--frames N] [--keep DIR]
//   skelvanto_bench --batch [--frames N] [--jobs 1,2] [--cli PATH] [--keep DIR]
//
// --seek measures reaching any frame instead: the opening, the packet index, previews of random
// frames and the reference image on a long 1920 x 1080 XVID video written as the program writes
// it (20 000 frames unless --frames says otherwise), and previews on an H.264 file with B-frames
// and long groups of pictures made with the ffmpeg tool.
//
// --robots measures several objects instead: two generated 1920 x 1080 videos of the same scene
// (300 frames unless --frames says otherwise), one with 20 robots and one with 1, tracked in full
// runs with tracking.max_objects 1 and "all" (the best of three runs of each counts; the 20-robot
// run with every object kept should reach 0.9 of the 1-robot run's frame rate), then the linking
// of 1000 objects per frame over 500 frames alone (goal: under 2 ms per frame) and the finding of
// 1000 small discs in a full HD layer.
//
// --batch measures how busy `skelvanto batch` keeps the cores over 8 videos of 640 x 480 (see
// batch_cpu.h), once for each --jobs count (default 1 and 2).
//
// Each size is measured in a child process of its own, so the peak memory reported for a size
// (VmHWM) is that size's alone; the videos are written beforehand by another child, so their
// drawing does not count either. All files live in a temporary folder that is removed at the end.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "batch_cpu.h"
#include "common/processing_threads.h"
#include "figures/offscreen_figures.h"
#include "parameters/settings_file.h"
#include "preview_cache.h"
#include "regions/reference_image.h"
#include "sample_video.h"
#include "segmentation/segmentation_pipeline.h"
#include "startup_benchmark.h"
#include "synthetic_video.h"
#include "tracking/object_detection.h"
#include "tracking/run_driver.h"
#include "tracking/track_linker.h"
#include "video/packet_index.h"
#include "video/preview_frames.h"
#include "video/video_properties.h"
#include "video/video_reader.h"

namespace fs = std::filesystem;

namespace skelvanto::bench {
namespace {

constexpr int kDefaultFrames = 300;
constexpr int kQuickFrames = 30;
constexpr double kVideoFps = 30.0;
constexpr int kMemoryFrames[] = {1000, 10000};
constexpr int kSeekFrames = 20000;
constexpr int kRobots = 20;         // robots of the larger video of --robots
constexpr int kLinkObjects = 1000;  // objects per frame of the linking alone

struct FrameSize {
    int width;
    int height;
};
constexpr FrameSize kSizes[] = {{640, 480}, {1920, 1080}};

std::string size_label(FrameSize s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

fs::path video_path(const fs::path& dir, FrameSize s) {
    return dir / (size_label(s) + ".avi");
}

// printf, then flush: children write to the same stdout as the parent and may end with _exit.
template <typename... Args>
void say(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

// The process's peak resident set size in megabytes (VmHWM), or -1 when it cannot be read.
double peak_memory_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

using Clock = std::chrono::steady_clock;

// CPU time of every thread of the process so far, user and system, in seconds.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One timed pass over a video.
struct Pass {
    explicit Pass(const char* pass_name) : name(pass_name) {}
    const char* name;
    long long frames = 0;
    double seconds = 0;
    double cpu = 0;      // CPU seconds of all threads during the pass
    double peak_mb = 0;  // VmHWM right after the pass: the peak so far
    std::string note;    // what the pass found, as a check that it did its work
    double fps() const { return seconds > 0 ? frames / seconds : 0; }
};

void report(const std::string& label, const Pass& p) {
    say("%-10s %-22s %9.1f fps  %5lld frames in %7.3f s  cpu %6.1f ms/frame  peak so far %7.1f "
        "MB%s\n",
        label.c_str(), p.name, p.fps(), p.frames, p.seconds,
        p.frames > 0 ? 1000 * p.cpu / p.frames : 0.0, p.peak_mb, p.note.c_str());
}

// A host for Tracking Mode runs as the window makes them, without the window: default control
// texts over the whole video, the live pictures built, no key ever pressed. It keeps the
// pictures' sizes so that the work that made them is used. Its runs write every result file a
// run writes (tracked video, velocity and motion PDFs drawn offscreen, log, workbook, settings);
// only the screenshot's capture (the file is empty) and the plot area, which need the window, are
// left out, and the command line's own small records (track.csv, msd.csv, run.json).
class BenchHost : public RunHost {
  public:
    explicit BenchHost(long long frames) { texts[Param::EndFrame] = std::to_string(frames); }

    void log_and_scroll(const std::string& text) override { log_ += text; }
    void show_live(const cv::Mat& picture) override {
        ++live_pictures;
        live_size = picture.size();
    }
    int poll_key(int) override { return -1; }
    // The live window closes right after the frame loop: the peak so far is that of the loop.
    void close_live() override { loop_peak_mb = peak_memory_mb(); }
    void show_in_image_area(const std::vector<PlacedPicture>& pictures) override {
        end_pictures = pictures.size();
        for (const auto& p : pictures)
            end_pixels += p.image.total();
    }
    void show_velocity_plot(const std::vector<double>& vel_interval, double) override {
        plotted_values = vel_interval.size();
    }
    std::string log_text() override { return log_; }
    std::string screenshot_png() override { return {}; }
    FigureWriter* figure_writer() override { return &figures_; }

    double loop_peak_mb = 0;
    // The time the two PDFs took, part of the run's.
    double pdf_seconds = 0;
    long long live_pictures = 0;
    cv::Size live_size;
    std::size_t end_pictures = 0;
    std::size_t end_pixels = 0;
    std::size_t plotted_values = 0;

    // The controls' texts: the defaults (startframe "1", skipframe "1"), over the whole video.
    ParameterTexts texts;
    RunParameters parameters() const { return read_run_parameters(texts); }

  private:
    // The figures drawn offscreen as the command line draws them, timed on the way.
    class TimedFigures : public FigureWriter {
      public:
        explicit TimedFigures(double& seconds) : seconds_(seconds) {}
        void write_velocity_pdf(const std::vector<double>& vel_interval, double pixel_dist,
                                const std::string& path) override {
            const auto start = Clock::now();
            figures_.write_velocity_pdf(vel_interval, pixel_dist, path);
            seconds_ += seconds_since(start);
        }
        void write_motion_pdf(const MotionAnalysis& motion, const std::string& path,
                              const MultiTrackView* multi = nullptr) override {
            const auto start = Clock::now();
            figures_.write_motion_pdf(motion, path, multi);
            seconds_ += seconds_since(start);
        }
        void write_speed_frequency_pdf(const FieldAnalysis& field,
                                       const std::string& path) override {
            figures_.write_speed_frequency_pdf(field, path);
        }

      private:
        double& seconds_;
        OffscreenFigures figures_;
    };

    std::string log_;
    TimedFigures figures_{pdf_seconds};
};

Pass decode_pass(const std::string& path) {
    Pass p("decode");
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    VideoReader reader(path);
    for (cv::Mat frame = reader.read_next(); !frame.empty(); frame = reader.read_next()) {
        ++p.frames;
    }
    reader.release();
    p.seconds = seconds_since(start);
    p.cpu = cpu_seconds() - cpu_start;
    return p;
}

// Decodes and segments every frame; with `writer_path` set, also writes each frame that was read
// to a tracked video (XVID, the video's frame rate and size).
Pass segment_pass(const char* name, const std::string& path, const std::string& writer_path,
                  double fps, cv::Size size, bool segment = true) {
    Pass p(name);
    const SegmentationParameters params;
    const std::vector<cv::Point> no_mask;
    const LogSink no_log;
    long long objects = 0;
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    VideoReader reader(path);
    cv::VideoWriter writer;
    if (!writer_path.empty()) {
        writer.open(writer_path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps,
                    size);
        if (!writer.isOpened())
            throw std::runtime_error("cannot write " + writer_path);
    }
    for (cv::Mat frame = reader.read_next(); !frame.empty(); frame = reader.read_next()) {
        ++p.frames;
        if (segment) {
            const SegmentationLayers layers =
                ImageProcessing(frame, p.frames, params, no_mask, false, no_log);
            objects += static_cast<long long>(layers.area_list.size());
        }
        if (writer.isOpened())
            writer.write(frame);
    }
    reader.release();
    writer.release();
    p.seconds = seconds_since(start);
    p.cpu = cpu_seconds() - cpu_start;
    if (segment)
        p.note = "  (" + std::to_string(objects) + " objects)";
    return p;
}

RunInput tracking_state(const std::string& path, const fs::path& work, long long frames,
                        long long fps, long long width, long long height) {
    RunInput state;
    state.video = {path, frames, fps, width, height, resized_height(kLiveViewWidth, width, height)};
    state.save_folder = (work / "Results").string();
    state.mode = RunMode::Tracking;
    return state;
}

// A run with the host's control texts, read when it starts as the window reads them.
RunRecord run_with(BenchHost& host, RunInput input, PreviewFrames* previews = nullptr) {
    input.parameters = host.parameters();
    // A tracking run keeps the settings that reproduce it, as the command line's do.
    if (input.mode == RunMode::Tracking)
        input.parameters.settings_toml = to_toml(from_control_texts(host.texts, std::nullopt, {}));
    return run_video(input, host, nullptr, previews);
}

// A setting's control text for a run, over the defaults.
struct SettingText {
    Param param;
    std::string text;
};

// A Tracking Mode run over every frame, through the run driver, with the default settings but
// for `settings`.
Pass full_run(const RunInput& state, RunRecord& record, double* loop_peak_mb = nullptr,
              const std::vector<SettingText>& settings = {}) {
    BenchHost host(state.video.frames);
    for (const SettingText& s : settings)
        host.texts[s.param] = s.text;
    Pass full("full run");
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    record = run_with(host, state);
    full.seconds = seconds_since(start);
    full.cpu = cpu_seconds() - cpu_start;
    full.frames = static_cast<long long>(record.processed_frames.size());
    full.peak_mb = peak_memory_mb();
    if (loop_peak_mb)
        *loop_peak_mb = host.loop_peak_mb;
    full.note = "  (" + std::to_string(record.frames_written) + " written, " +
                std::to_string(record.failed_total) + " without object, " +
                std::to_string(host.live_pictures) + " live pictures " +
                std::to_string(host.live_size.width) + "x" + std::to_string(host.live_size.height) +
                ", of its time " + std::to_string(std::lround(1000 * host.pdf_seconds)) +
                " ms for the two PDFs)";
    return full;
}

// What a measuring child sets up first, as the program does at start-up: Qt's font engine for
// text on frames (offscreen), and the processing threads.
class ProcessingApp {
  public:
    ProcessingApp() { configure_processing_threads(); }

  private:
    // Runs before the application is made: the platform is read when it starts.
    static bool offscreen_unless_set() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    bool platform_chosen_ = offscreen_unless_set();
    int argc_ = 1;
    char name_[16] = "skelvanto_bench";
    char* argv_[2] = {name_, nullptr};
    QApplication app_{argc_, argv_};
};

// Preview runs as the window makes them, through one kept reader: the first preview of a frame
// near the end, then the gestures that follow it. Returns the longest time of a preview after a
// parameter change in milliseconds, or a negative value when a preview showed nothing.
double measure_previews(const std::string& label, RunInput state, long long frames) {
    state.mode = RunMode::Preview;
    BenchHost host(frames);
    PreviewFrames previews;
    const long long far = std::max<long long>(1, frames - 10);
    struct Gesture {
        const char* name;
        long long frame;
        const char* threshold;
        const char* scalebar;
    };
    const Gesture gestures[] = {
        {"first preview", far, "125", "1"},       {"threshold changed", far, "110", "1"},
        {"threshold changed", far, "125", "1"},   {"scale bar switched", far, "125", "0"},
        {"forward 1 frame", far + 1, "125", "0"}, {"forward 5 frames", far + 6, "125", "0"},
        {"back 1 frame", far + 5, "125", "0"},
    };
    double slowest_change = 0;
    for (const Gesture& g : gestures) {
        host.texts[Param::PreviewFrame] = std::to_string(g.frame);
        host.texts[Param::GlobalThreshold] = g.threshold;
        host.texts[Param::ShowScaleBar] = g.scalebar;
        host.end_pictures = 0;
        const long long decoded_before = previews.decoded();
        const auto start = Clock::now();
        run_with(host, state, &previews);
        const double ms = 1000 * seconds_since(start);
        const std::string name = std::string("preview: ") + g.name;
        say("%-10s %-26s %9.1f ms  frame %5lld  %5lld frames decoded\n", label.c_str(),
            name.c_str(), ms, g.frame, previews.decoded() - decoded_before);
        if (host.end_pictures != 1)
            return -1;
        if (g.frame == far && &g != &gestures[0])
            slowest_change = std::max(slowest_change, ms);
    }
    return slowest_change;
}

// Measures every pass on one video. Runs in a child process; returns its exit code.
int measure(const fs::path& dir, FrameSize size, int expected_frames) {
    const ProcessingApp app;

    const std::string label = size_label(size);
    const std::string path = video_path(dir, size).string();
    const RawVideoProperties props = read_video_properties(path);
    const long long frames = std::llround(props.frame_count);
    const long long fps = whole_fps(props.fps);
    const auto width = static_cast<long long>(props.width);
    const auto height = static_cast<long long>(props.height);
    if (frames != expected_frames || width != size.width || height != size.height || fps <= 0) {
        say("%-10s the video reports %lld frames, %lldx%lld, %lld fps; expected %d frames\n",
            label.c_str(), frames, width, height, fps, expected_frames);
        return 1;
    }
    say("%-10s %-22s %9.1f MB\n", label.c_str(), "peak memory at start", peak_memory_mb());

    const fs::path work = dir / label;
    fs::create_directories(work);
    std::vector<Pass> passes;

    passes.push_back(decode_pass(path));
    passes.back().peak_mb = peak_memory_mb();
    report(label, passes.back());

    passes.push_back(segment_pass("decode+write", path, (work / "copied.avi").string(), double(fps),
                                  cv::Size(size.width, size.height), false));
    passes.back().peak_mb = peak_memory_mb();
    report(label, passes.back());

    passes.push_back(
        segment_pass("decode+segment", path, "", double(fps), cv::Size(size.width, size.height)));
    passes.back().peak_mb = peak_memory_mb();
    report(label, passes.back());

    passes.push_back(segment_pass("decode+segment+write", path, (work / "written.avi").string(),
                                  double(fps), cv::Size(size.width, size.height)));
    passes.back().peak_mb = peak_memory_mb();
    report(label, passes.back());

    // The previews come first, as in the program, where a user tunes a preview before tracking:
    // the tracking run then finds what any earlier run leaves set up (the overlay font, its
    // glyphs, the allocator's memory), and its figure is that of the frames themselves.
    const RunInput state = tracking_state(path, work, frames, fps, width, height);
    const double preview_ms = measure_previews(label, state, frames);
    if (preview_ms < 0) {
        say("%-10s a preview showed nothing\n", label.c_str());
        return 1;
    }

    RunRecord record;
    const Pass full = full_run(state, record);
    report(label, full);
    for (const Pass& p : passes) {
        if (p.frames != frames) {
            say("%-10s %s read %lld of %lld frames\n", label.c_str(), p.name, p.frames, frames);
            return 1;
        }
    }
    if (full.frames != frames || record.frames_written != frames) {
        say("%-10s the full run processed %lld and wrote %lld of %lld frames\n", label.c_str(),
            full.frames, record.frames_written, frames);
        return 1;
    }

    for (const Pass& p : passes) {
        const std::string name = std::string("full run / ") + p.name;
        say("%-10s %-33s %6.3f\n", label.c_str(), name.c_str(),
            p.fps() > 0 ? full.fps() / p.fps() : 0.0);
    }
    say("%-10s %-22s %9.1f MB\n", label.c_str(), "peak memory (VmHWM)", peak_memory_mb());

    // The goals: a full run at 25 frames per second in full HD (and at least 0.4 of the rate of
    // decoding and writing alone), at 200 in 640 x 480; a preview within 100 ms of a change.
    const double fps_goal = size.width >= 1920 ? 25 : 200;
    const Pass& copy = passes[1];
    const double copy_ratio = copy.fps() > 0 ? full.fps() / copy.fps() : 0;
    say("%-10s goal: full run %.1f fps >= %.0f fps: %s\n", label.c_str(), full.fps(), fps_goal,
        full.fps() >= fps_goal ? "met" : "NOT MET");
    if (size.width >= 1920) {
        say("%-10s goal: full run / decode+write %.3f >= 0.4: %s\n", label.c_str(), copy_ratio,
            copy_ratio >= 0.4 ? "met" : "NOT MET");
    }
    say("%-10s goal: preview after a change %.1f ms < 100 ms: %s\n", label.c_str(), preview_ms,
        preview_ms < 100 ? "met" : "NOT MET");
    return 0;
}

// A full run alone, for the memory comparison of a short and a long video. Runs in a child.
int measure_memory(const fs::path& video, long long expected_frames) {
    const ProcessingApp app;
    const RawVideoProperties props = read_video_properties(video.string());
    const long long frames = std::llround(props.frame_count);
    if (frames != expected_frames)
        return 1;
    const fs::path work = video.parent_path() / video.stem();
    fs::create_directories(work);
    const RunInput state =
        tracking_state(video.string(), work, frames, whole_fps(props.fps),
                       static_cast<long long>(props.width), static_cast<long long>(props.height));
    RunRecord record;
    double loop_peak = 0;
    const Pass full = full_run(state, record, &loop_peak);
    report(std::to_string(frames) + "f", full);
    say("%lld frames: peak memory at the end of the frame loop %.1f MB\n", frames, loop_peak);
    if (full.frames != frames)
        return 1;
    // The child's peak goes to the parent through its exit status: tenths of a gigabyte would
    // not do, so it is written to a file beside the video.
    std::ofstream(video.string() + ".peak") << peak_memory_mb() << "\n";
    return 0;
}

// Writes the videos of every size. Runs in a child process; returns its exit code.
int generate(const fs::path& dir, int frames, const std::string& only_size) {
    for (const FrameSize size : kSizes) {
        if (!only_size.empty() && size_label(size) != only_size)
            continue;
        const auto start = Clock::now();
        const std::string path = video_path(dir, size).string();
        if (!tools::write_sample_video(path, frames, size.width, size.height, kVideoFps)) {
            say("cannot write %s\n", path.c_str());
            return 1;
        }
        say("%-10s video of %d frames at %.0f fps, %.1f MB, written in %.2f s\n",
            size_label(size).c_str(), frames, kVideoFps, fs::file_size(path) / 1e6,
            seconds_since(start));
    }
    return 0;
}

// The signal that asked the benchmark to stop (interrupt, termination, closed output), or 0.
volatile sig_atomic_t stop_signal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void note_stop(int sig) {
    stop_signal = sig;
}

// The parent notes a stop instead of dying from it, so that it can end the running child and
// still remove the temporary folder. Without SA_RESTART, waitpid returns at once with EINTR.
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    for (const int sig : kStopSignals)
        sigaction(sig, &action, nullptr);
}

// Runs `work` in a forked child and returns its exit code (or 128 + signal).
int in_child(const std::function<int()>& work) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        for (const int sig : kStopSignals)
            signal(sig, SIG_DFL);
        int code = 1;
        try {
            code = work();
        } catch (const std::exception& e) {
            say("failed: %s\n", e.what());
        } catch (...) {
            say("failed with an unknown exception\n");
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    int status = 0;
    if (stop_signal != 0)
        kill(pid, SIGTERM);
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1;
        }
        if (stop_signal != 0)
            kill(pid, SIGTERM);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "skelvanto-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void usage(const char* name) {
    std::fprintf(stderr,
                 "usage: %s [--frames N] [--quick] [--size WxH] [--memory | --seek | --robots |\n"
                 "          --linking | --batch | --startup]\n"
                 "  --frames N  frames per video (default %d)\n"
                 "  --quick     a short smoke run of %d frames\n"
                 "  --size WxH  only this size: 640x480 or 1920x1080\n"
                 "  --memory    instead: peak memory of full runs over %d and %d frames\n"
                 "  --seek      instead: previews of any frame and the reference image on a\n"
                 "              1920x1080 video of %d frames (or --frames N) and on H.264\n"
                 "  --robots    instead: full runs of a 1-robot and a %d-robot 1920x1080 video\n"
                 "              (--frames N each) with tracking.max_objects 1 and all, and the\n"
                 "              linking of %d objects per frame alone\n"
                 "  --linking   instead: only that linking, and finding the objects of one frame\n"
                 "  --startup   instead: start-up of skelvanto --help and of a 2-frame track\n"
                 "              (median of 21 starts, or --frames N)\n"
                 "  --batch     instead: CPU use of `skelvanto batch` over 8 640x480 videos\n"
                 "  --jobs LIST with --batch: the --jobs counts to run, e.g. 1,2 (the default)\n"
                 "  --cli PATH  with --batch: the skelvanto command (default: the build's)\n"
                 "  --keep DIR  with --seek, --robots or --batch: write the videos into DIR,\n"
                 "              keep them and reuse them\n",
                 name, kDefaultFrames, kQuickFrames, kMemoryFrames[0], kMemoryFrames[1],
                 kSeekFrames, kRobots, kLinkObjects);
}

// Full runs over a short and a long 640 x 480 video: the long one's peak memory must stay within
// 10 % of the short one's.
int compare_memory(const fs::path& dir) {
    double peaks[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const fs::path video = dir / ("memory_" + std::to_string(kMemoryFrames[i]) + ".avi");
        const auto start = Clock::now();
        if (in_child([&] {
                return tools::write_sample_video(video.string(), kMemoryFrames[i], 640, 480,
                                                 kVideoFps)
                           ? 0
                           : 1;
            }) != 0) {
            say("cannot write %s\n", video.c_str());
            return 1;
        }
        say("video of %d frames at 640x480 written in %.1f s\n", kMemoryFrames[i],
            seconds_since(start));
        if (stop_signal != 0 ||
            in_child([&] { return measure_memory(video, kMemoryFrames[i]); }) != 0)
            return 1;
        std::ifstream(video.string() + ".peak") >> peaks[i];
        say("%d frames: peak memory (VmHWM) %.1f MB\n", kMemoryFrames[i], peaks[i]);
        fs::remove(video);
    }
    const double growth = peaks[1] / peaks[0] - 1;
    say("goal: peak of %d frames within 10 %% of %d frames: %+.1f %%: %s\n", kMemoryFrames[1],
        kMemoryFrames[0], 100 * growth, growth <= 0.10 ? "met" : "NOT MET");
    return 0;
}

// ---- Reaching any frame ----------------------------------------------------------------------

constexpr FrameSize kSeekSize = {1920, 1080};
constexpr int kSeekSweep = 50;
constexpr int kLongGopFrames = 1200;
constexpr int kLongGop = 300;

struct Spread {
    double median = 0;
    double worst = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.back()};
}

// One preview run of frame `n` through `previews`, as a gesture on the Preview Frame control
// makes it: from the gesture to the picture in the image area. Returns milliseconds, or a
// negative value when no picture was shown.
double preview_ms(const RunInput& state, BenchHost& host, PreviewFrames& previews, long long n) {
    host.texts[Param::PreviewFrame] = std::to_string(n);
    host.end_pictures = 0;
    const auto start = Clock::now();
    run_with(host, state, &previews);
    const double ms = 1000 * seconds_since(start);
    return host.end_pictures == 1 ? ms : -1;
}

RunInput preview_state(const std::string& path, const fs::path& work, long long* frames) {
    const RawVideoProperties props = read_video_properties(path);
    *frames = static_cast<long long>(props.frame_count);
    RunInput state =
        tracking_state(path, work, *frames, whole_fps(props.fps),
                       static_cast<long long>(props.width), static_cast<long long>(props.height));
    state.mode = RunMode::Preview;
    return state;
}

// Opening as the window does it (the properties, then the preview of frame 1), with previews
// that read from the first frame only and with previews from keyframes, whose index starts
// building in the background. Returns the opened state.
RunInput measure_opening(const char* label, const std::string& path, const fs::path& work,
                         PreviewFrames& previews, long long* frames) {
    {
        // Once beforehand, so that neither way pays for the first use of the libraries.
        PreviewFrames warm_up;
        BenchHost host(1);
        preview_ms(preview_state(path, work, frames), host, warm_up, 1);
    }
    // Each way twice, alternating, as the figures of a busy machine vary.
    for (const bool keyed : {false, true, false, true}) {
        PreviewFrames plain;
        PreviewFrames& used = keyed ? previews : plain;
        BenchHost host(1);
        const auto start = Clock::now();
        used.forget();  // as an opening in the window starts the previews afresh
        const RunInput state = preview_state(path, work, frames);
        const double ms = preview_ms(state, host, used, 1);
        say("%-10s %-40s %9.1f ms%s\n", label,
            keyed ? "open + first preview, from keyframes" : "open + first preview, from frame 1",
            1000 * seconds_since(start), ms < 0 ? "  (NO PICTURE)" : "");
    }
    const auto start = Clock::now();
    const std::shared_ptr<const PacketIndex> index = previews.index_of(path);
    say("%-10s %-40s %9.1f ms more  (%zu packets, %zu keyframe entries, %s)\n", label,
        "packet index ready after the opening", 1000 * seconds_since(start), index->packets.size(),
        index->entries.size(), index->complete ? "every frame vouched for" : index->doubt.c_str());
    return preview_state(path, work, frames);
}

// Drops the file's pages from the page cache, so that the next read comes from the disk as it
// does for a video opened first thing in the morning. Written pages are flushed first: only
// clean pages can be dropped. False when the system does not take the advice.
bool drop_from_page_cache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped =
        ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped;
}

// The opening with previews from keyframes and the packet index once more, from a file just
// dropped from the page cache: what the warm figures above leave out.
void measure_cold_opening(const char* label, const std::string& path, const fs::path& work) {
    if (!drop_from_page_cache(path)) {
        say("%-10s cold opening not measured: the page cache would not drop the file\n", label);
        return;
    }
    PreviewFrames cold(FrameAccess::FromKeyframes);
    BenchHost host(1);
    long long frames = 0;
    const auto start = Clock::now();
    const RunInput state = preview_state(path, work, &frames);
    const double ms = preview_ms(state, host, cold, 1);
    say("%-10s %-40s %9.1f ms%s\n", label, "COLD open + first preview, from keyframes",
        1000 * seconds_since(start), ms < 0 ? "  (NO PICTURE)" : "");
    const auto index_start = Clock::now();
    const std::shared_ptr<const PacketIndex> index = cold.index_of(path);
    say("%-10s %-40s %9.1f ms more  (%zu packets)\n", label, "COLD packet index ready",
        1000 * seconds_since(index_start), index->packets.size());
}

// Previews of random frames, forward and backward, after the index is ready.
int measure_sweep(const char* label, const RunInput& state, long long frames,
                  PreviewFrames& previews, const std::shared_ptr<const PacketIndex>& index,
                  int count, bool show_each, Spread* result) {
    BenchHost host(frames);
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long long> pick(1, frames);
    std::vector<double> times;
    long long most_decoded = 0, farthest_keyframe = 0;
    for (int i = 0; i < count; ++i) {
        const long long n = pick(random);
        const long long decoded_before = previews.decoded();
        const double ms = preview_ms(state, host, previews, n);
        if (ms < 0) {
            say("%-10s preview of frame %lld showed nothing\n", label, n);
            return 1;
        }
        const long long decoded = previews.decoded() - decoded_before;
        const long long distance = n - index->entry_for(n).frame;
        times.push_back(ms);
        most_decoded = std::max(most_decoded, decoded);
        farthest_keyframe = std::max(farthest_keyframe, distance);
        if (show_each) {
            say("%-10s preview of frame %6lld: %7.1f ms, %3lld frames decoded, keyframe %3lld "
                "frames before it\n",
                label, n, ms, decoded, distance - 1);
        }
    }
    const Spread s = spread(times);
    *result = s;
    say("%-10s %d random previews: median %.1f ms, worst %.1f ms; at most %lld frames decoded "
        "for one (farthest keyframe %lld frames before its frame)\n",
        label, count, s.median, s.worst, most_decoded, farthest_keyframe - 1);
    return 0;
}

// The reference image of the mask and crop editors, from keyframes and, for a short video only,
// from the first frame as well (the two must be the same picture).
double measure_reference(const char* label, const std::string& path, long long frames,
                         PreviewFrames& previews, bool compare) {
    const auto start = Clock::now();
    const ReferenceImage keyed =
        build_reference_image(path, frames, std::nullopt, previews.index_of(path));
    const double ms = 1000 * seconds_since(start);
    say("%-10s %-40s %9.1f ms  (%d of %d picks)\n", label, "reference image, from keyframes", ms,
        keyed.picks_read, keyed.picks_wanted);
    if (!compare)
        return ms;
    const auto plain_start = Clock::now();
    const ReferenceImage plain = build_reference_image(path, frames, std::nullopt);
    const bool same = plain.image.size() == keyed.image.size() &&
                      cv::norm(plain.image, keyed.image, cv::NORM_INF) == 0;
    say("%-10s %-40s %9.1f ms  (%s)\n", label, "reference image, from frame 1",
        1000 * seconds_since(plain_start), same ? "the same picture" : "A DIFFERENT PICTURE");
    return ms;
}

int measure_seek(const fs::path& dir, int frames_written) {
    const ProcessingApp app;
    const fs::path work = dir / "seek";
    fs::create_directories(work);

    const char* label = "XVID";
    const std::string xvid = (dir / "seek_xvid.avi").string();
    PreviewFrames previews(FrameAccess::FromKeyframes);
    long long frames = 0;
    say("%-10s the figures below open a file just written, from the page cache (warm), unless "
        "marked COLD\n",
        label);
    const RunInput state = measure_opening(label, xvid, work, previews, &frames);
    measure_cold_opening(label, xvid, work);
    if (frames != frames_written) {
        say("%-10s the video reports %lld frames; %d were written\n", label, frames,
            frames_written);
        return 1;
    }
    const std::shared_ptr<const PacketIndex> index = previews.index_of(xvid);
    Spread sweep;
    if (measure_sweep(label, state, frames, previews, index, kSeekSweep, false, &sweep) != 0)
        return 1;
    const double reference_ms = measure_reference(label, xvid, frames, previews, frames <= 2000);
    say("%-10s goal: preview of a random frame, median %.1f ms and worst %.1f ms < 100 ms: %s\n",
        label, sweep.median, sweep.worst, sweep.worst < 100 ? "met" : "NOT MET");
    say("%-10s goal: reference image %.1f ms < 500 ms: %s\n", label, reference_ms,
        reference_ms < 500 ? "met" : "NOT MET");

    say("\n");
    label = "H.264";
    const std::string h264 = (dir / "seek_h264.mp4").string();
    PreviewFrames long_gop(FrameAccess::FromKeyframes);
    const RunInput h264_state = measure_opening(label, h264, work, long_gop, &frames);
    const std::shared_ptr<const PacketIndex> h264_index = long_gop.index_of(h264);
    Spread h264_sweep;
    if (measure_sweep(label, h264_state, frames, long_gop, h264_index, 20, true, &h264_sweep) != 0)
        return 1;
    measure_reference(label, h264, frames, long_gop, true);

    say("\n");
    PreviewCacheProbe probe;
    probe.frames = frames;
    BenchHost cache_host(frames);
    probe.preview = [&](PreviewFrames& used, long long n, long long cache_mb) {
        cache_host.texts[Param::PreviewCacheMb] = std::to_string(cache_mb);
        return preview_ms(h264_state, cache_host, used, n);
    };
    probe.reference = [&](bool fast) {
        const auto start = Clock::now();
        build_reference_image(h264, frames, std::nullopt, h264_index, fast);
        return 1000 * seconds_since(start);
    };
    return measure_preview_cache(label, h264, probe);
}

// Writes the two videos into `dir`, each unless a file of that name is there already (a kept
// folder, see --keep).
int generate_seek_videos(const fs::path& dir, int frames) {
    auto start = Clock::now();
    const std::string xvid = (dir / "seek_xvid.avi").string();
    const bool kept = fs::exists(xvid);
    if (!kept &&
        !tools::write_sample_video(xvid, frames, kSeekSize.width, kSeekSize.height, kVideoFps)) {
        say("cannot write %s\n", xvid.c_str());
        return 1;
    }
    say(kept ? "XVID      %s video of %d frames, %.1f MB, kept from before (%.1f s)\n"
             : "XVID      %s video of %d frames, %.1f MB, written in %.1f s\n",
        size_label(kSeekSize).c_str(), frames, fs::file_size(xvid) / 1e6, seconds_since(start));
    start = Clock::now();
    const std::string h264 = (dir / "seek_h264.mp4").string();
    if (fs::exists(h264))
        return 0;
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
        size_label(kSeekSize) + ":rate=30 -frames:v " + std::to_string(kLongGopFrames) +
        " -c:v libx264 -preset veryfast -bf 3 -g " + std::to_string(kLongGop) + " -keyint_min " +
        std::to_string(kLongGop) + " -pix_fmt yuv420p '" + h264 + "'";
    if (std::system(command.c_str()) != 0) {
        say("cannot make %s with the ffmpeg tool\n", h264.c_str());
        return 1;
    }
    say("H.264     %s video of %d frames, B-frames, a keyframe every %d frames, %.1f MB, "
        "made in %.1f s\n",
        size_label(kSeekSize).c_str(), kLongGopFrames, kLongGop, fs::file_size(h264) / 1e6,
        seconds_since(start));
    return 0;
}

// ---- Several robots ---------------------------------------------------------------------------

constexpr int kRobotRepeats = 3;
constexpr FrameSize kRobotSize = {1920, 1080};
constexpr int kLinkFrames = 500;
constexpr int kLinkRepeats = 3;
constexpr int kDiscLayers = 50;

// The scene of both videos: the same seed and options, only the number of robots differs. Discs
// of radius 10 (about 314 px², well inside the default area filters) kept 10 px apart, drawn with
// a small supersampling so that the videos are written quickly.
synthetic::SceneOptions robot_scene(int robots, int frames) {
    synthetic::SceneOptions o;
    o.robots = robots;
    o.frames = frames;
    o.width = kRobotSize.width;
    o.height = kRobotSize.height;
    o.fps = kVideoFps;
    o.seed = 20260423;
    o.radius = 10;
    o.min_distance = 2 * o.radius + 10;
    o.supersample = 2;
    return o;
}

fs::path robots_video(const fs::path& dir, int robots, int frames) {
    return dir / ("robots_" + std::to_string(robots) + "_" + std::to_string(frames) + "f.avi");
}

// Writes the 1-robot and the 20-robot video into `dir`, each unless it is there already (--keep).
int generate_robot_videos(const fs::path& dir, int frames) {
    for (const int robots : {1, kRobots}) {
        const auto start = Clock::now();
        const fs::path path = robots_video(dir, robots, frames);
        const bool kept = fs::exists(path);
        if (!kept)
            synthetic::write_synthetic_video(robot_scene(robots, frames), path);
        say(kept ? "%2d robot(s) %s video of %d frames, %.1f MB, kept from before\n"
                 : "%2d robot(s) %s video of %d frames, %.1f MB, written in %.1f s\n",
            robots, size_label(kRobotSize).c_str(), frames, fs::file_size(path) / 1e6,
            seconds_since(start));
    }
    return 0;
}

double median_of(std::vector<double> values) {
    return spread(std::move(values)).median;
}

// One of the timed kinds of full run.
struct RobotRun {
    const char* name;
    int robots;
    const char* max_objects;  // the text of tracking.max_objects
    std::vector<double> fps;  // one per repeat
    std::string note;         // what the last run found
};

// What a run found: for one object the frames without it, for several the tracks and the rows.
std::string found_note(const RunRecord& record) {
    if (!record.multi.active)
        return std::to_string(record.failed_total) + " frames without object";
    std::size_t rows = 0;
    for (const ObjectTrack& t : record.multi.tracks)
        rows += t.rows.size();
    return std::to_string(record.multi.tracks.size()) + " tracks, " + std::to_string(rows) +
           " rows, " + std::to_string(record.multi.events.size()) + " merge/split events";
}

// Full Tracking Mode runs, as the sizes' full runs are timed (every result file, the tracked
// video among them), of the 1-robot video with the default settings and with every object kept,
// and of the 20-robot video with every object kept. The three kinds take turns, so that a busy
// spell of the machine spreads over all of them; the best of the repeats counts. Runs in a child.
int measure_robot_runs(const fs::path& dir, int frames) {
    const ProcessingApp app;
    std::vector<RobotRun> runs = {
        {"1 robot, max_objects 1", 1, "1", {}, {}},
        {"1 robot, max_objects all", 1, "all", {}, {}},
        {"20 robots, max_objects all", kRobots, "all", {}, {}},
    };
    for (int repeat = 0; repeat < kRobotRepeats && stop_signal == 0; ++repeat) {
        for (RobotRun& run : runs) {
            const std::string path = robots_video(dir, run.robots, frames).string();
            const RawVideoProperties props = read_video_properties(path);
            const fs::path work = dir / ("run_" + std::to_string(run.robots) + "_" +
                                         run.max_objects + "_" + std::to_string(repeat));
            fs::create_directories(work);
            const RunInput state = tracking_state(
                path, work, std::llround(props.frame_count), whole_fps(props.fps),
                static_cast<long long>(props.width), static_cast<long long>(props.height));
            RunRecord record;
            const Pass full =
                full_run(state, record, nullptr, {{Param::MaxObjects, run.max_objects}});
            fs::remove_all(work);
            if (full.frames != frames || record.frames_written != frames) {
                say("%-28s processed %lld and wrote %lld of %d frames\n", run.name, full.frames,
                    record.frames_written, frames);
                return 1;
            }
            run.fps.push_back(full.fps());
            run.note = found_note(record);
            say("%-28s run %d: %7.1f fps  (%s)\n", run.name, repeat + 1, full.fps(),
                run.note.c_str());
        }
    }
    if (stop_signal != 0)
        return 1;
    say("\n");
    for (const RobotRun& run : runs) {
        say("%-28s best %7.1f fps  median %7.1f fps  of %d runs\n", run.name,
            *std::max_element(run.fps.begin(), run.fps.end()), median_of(run.fps),
            static_cast<int>(run.fps.size()));
    }
    const auto best = [](const RobotRun& run) {
        return *std::max_element(run.fps.begin(), run.fps.end());
    };
    const double ratio = best(runs[2]) / best(runs[0]);
    const double all_ratio = best(runs[1]) / best(runs[0]);
    say("ratio 1 robot all / 1 robot default (best runs):   %.3f\n", all_ratio);
    say("ratio 20 robots all / 1 robot default (medians):   %.3f\n",
        median_of(runs[2].fps) / median_of(runs[0].fps));
    say("goal: 20 robots all / 1 robot default (best runs) %.3f >= 0.9: %s\n", ratio,
        ratio >= 0.9 ? "met" : "NOT MET");
    return 0;
}

// Robots that walk at random, at low density in a large field: each step a normal displacement
// of 1 px per axis, bouncing off the field's edges; the gate (200 px/s at 30 frames per second,
// plus 2 px) is more than eight such deviations wide, so that each walker keeps its track.
class RandomWalkers {
  public:
    RandomWalkers(int count, double field, std::uint64_t seed) : field_(field), random_(seed) {
        std::uniform_real_distribution<double> anywhere(0, field);
        std::uniform_real_distribution<double> area(280, 340);
        for (int i = 0; i < count; ++i)
            walkers_.push_back({anywhere(random_), anywhere(random_), area(random_), 0, 1});
    }

    // The next frame's detections, in an order of their own each frame as a layer lists them.
    const std::vector<Detection>& step() {
        std::normal_distribution<double> move(0, 1.0);
        frame_.clear();
        for (Detection& w : walkers_) {
            w.x = bounce(w.x + move(random_));
            w.y = bounce(w.y + move(random_));
            frame_.push_back(w);
        }
        std::shuffle(frame_.begin(), frame_.end(), random_);
        return frame_;
    }

  private:
    double bounce(double v) const {
        if (v < 0)
            return -v;
        return v > field_ ? 2 * field_ - v : v;
    }
    double field_;
    std::mt19937_64 random_;
    std::vector<Detection> walkers_;
    std::vector<Detection> frame_;
};

// CPU time of the calling thread, in seconds: unlike the time on the clock, not stretched by
// other processes that share the cores.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double mean_of(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// TrackLinker alone with 1000 objects per frame, then find_objects on a full HD layer of 1000
// small discs. Each frame is timed on the clock and in CPU time of the thread; the pass with the
// least mean time on the clock counts. Runs in a child.
int measure_linking() {
    LinkSettings settings;
    settings.max_speed_px_s = 200;
    settings.max_gap_frames = 5;
    const double field = 10000;  // px: a mean spacing of about 316 px
    double best_mean = -1, best_worst = 0, best_cpu_mean = 0, best_cpu_worst = 0;
    for (int repeat = 0; repeat < kLinkRepeats; ++repeat) {
        RandomWalkers walkers(kLinkObjects, field, 20260423);
        TrackLinker linker(settings);
        std::vector<double> ms, cpu_ms;
        for (int f = 1; f <= kLinkFrames; ++f) {
            const std::vector<Detection>& detections = walkers.step();
            const double cpu_start = thread_cpu_seconds();
            const auto start = Clock::now();
            linker.add_frame(f, (f - 1) / kVideoFps, detections);
            ms.push_back(1000 * seconds_since(start));
            cpu_ms.push_back(1000 * (thread_cpu_seconds() - cpu_start));
        }
        const double mean = mean_of(ms);
        const Spread s = spread(ms);
        const Spread cpu = spread(cpu_ms);
        say("linking   %d objects x %d frames, pass %d: mean %.3f ms, median %.3f ms, worst "
            "%.3f ms per frame; cpu mean %.3f ms, worst %.3f ms  (%zu tracks)\n",
            kLinkObjects, kLinkFrames, repeat + 1, mean, s.median, s.worst, mean_of(cpu_ms),
            cpu.worst, linker.tracks().size());
        if (linker.tracks().size() != static_cast<std::size_t>(kLinkObjects)) {
            say("linking   the walkers were not linked into one track each\n");
            return 1;
        }
        if (best_mean < 0 || mean < best_mean) {
            best_mean = mean;
            best_worst = s.worst;
            best_cpu_mean = mean_of(cpu_ms);
            best_cpu_worst = cpu.worst;
        }
    }
    say("goal: linking, mean %.3f ms per frame (cpu %.3f ms) < 2 ms: %s; worst frame %.3f ms "
        "(cpu %.3f ms)\n",
        best_mean, best_cpu_mean, best_mean < 2 ? "met" : "NOT MET", best_worst, best_cpu_worst);

    // Discs of radius 4 (49 pixels), centres at least 12 px apart so that none touch.
    cv::Mat layer = cv::Mat::zeros(kRobotSize.height, kRobotSize.width, CV_8UC1);
    std::mt19937_64 random(20260423);
    std::uniform_real_distribution<double> across(6, kRobotSize.width - 6);
    std::uniform_real_distribution<double> down(6, kRobotSize.height - 6);
    std::vector<cv::Point> centres;
    while (centres.size() < static_cast<std::size_t>(kLinkObjects)) {
        const cv::Point c(static_cast<int>(across(random)), static_cast<int>(down(random)));
        const bool apart = std::none_of(centres.begin(), centres.end(), [&](const cv::Point& o) {
            const cv::Point d = c - o;
            return d.dot(d) < 12 * 12;
        });
        if (apart) {
            centres.push_back(c);
            cv::circle(layer, c, 4, cv::Scalar(255), cv::FILLED);
        }
    }
    std::vector<double> ms;
    std::size_t found = 0;
    // The process's CPU time: OpenCV may label on several threads.
    const double cpu_start = cpu_seconds();
    for (int i = 0; i < kDiscLayers; ++i) {
        const auto start = Clock::now();
        found = find_objects(layer, 0).size();
        ms.push_back(1000 * seconds_since(start));
    }
    const double cpu_ms = 1000 * (cpu_seconds() - cpu_start) / kDiscLayers;
    const Spread s = spread(ms);
    say("find_objects %s layer, %d discs: mean %.3f ms, median %.3f ms, worst %.3f ms per layer "
        "of %d; cpu mean %.3f ms  (%zu objects found)\n",
        size_label(kRobotSize).c_str(), kLinkObjects, mean_of(ms), s.median, s.worst, kDiscLayers,
        cpu_ms, found);
    return found == static_cast<std::size_t>(kLinkObjects) ? 0 : 1;
}

int measure_robots(const fs::path& dir, int frames) {
    int code = in_child([&] { return generate_robot_videos(dir, frames); });
    if (code == 0 && stop_signal == 0) {
        say("\n");
        code = in_child([&] { return measure_robot_runs(dir, frames); });
    }
    if (code == 0 && stop_signal == 0) {
        say("\n");
        code = in_child(measure_linking);
    }
    return code;
}

// The folder for the generated videos: `keep` when given (made if missing), otherwise a
// temporary folder that `temporary` holds and removes.
fs::path video_folder(const fs::path& keep, std::optional<TempFolder>& temporary) {
    fs::path dir = keep;
    if (keep.empty()) {
        temporary.emplace();
        dir = temporary->path();
    }
    fs::create_directories(dir);
    return dir;
}

}  // namespace
}  // namespace skelvanto::bench

int main(int argc, char** argv) {
    using namespace skelvanto::bench;
    int frames = kDefaultFrames;
    bool memory = false;
    bool seek = false;
    bool robots = false;
    bool linking = false;
    bool startup = false;
    bool batch = false;
    std::vector<int> batch_jobs = {1, 2};
    std::string cli =
        (fs::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "skelvanto")
            .string();
    bool frames_given = false;
    std::string keep;       // a folder for the generated videos, kept, and reused when they exist
    std::string only_size;  // "640x480" or "1920x1080"; empty: both
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            frames = kQuickFrames;
        } else if (arg == "--memory") {
            memory = true;
        } else if (arg == "--seek") {
            seek = true;
        } else if (arg == "--robots") {
            robots = true;
        } else if (arg == "--linking") {
            linking = true;
        } else if (arg == "--startup") {
            startup = true;
        } else if (arg == "--batch") {
            batch = true;
        } else if (arg == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else if (arg == "--jobs" && i + 1 < argc) {
            batch_jobs.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                const int n = std::atoi(item.c_str());
                if (n < 1 || n > 256) {
                    usage(argv[0]);
                    return 2;
                }
                batch_jobs.push_back(n);
            }
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (arg == "--size" && i + 1 < argc) {
            only_size = argv[++i];
            if (std::none_of(std::begin(kSizes), std::end(kSizes),
                             [&](FrameSize s) { return size_label(s) == only_size; })) {
                usage(argv[0]);
                return 2;
            }
        } else if (arg == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 2 || n > 1000000) {
                usage(argv[0]);
                return 2;
            }
            frames = static_cast<int>(n);
            frames_given = true;
        } else {
            usage(argv[0]);
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    say("Skelvanto benchmark (%s build)\n", SKELVANTO_BENCH_BUILD_TYPE);
    say("cores: %u\n", std::thread::hardware_concurrency());
    catch_stop_signals();
    if (seek) {
        if (!frames_given)
            frames = kSeekFrames;
        say("frames of the long video: %d\n\n", frames);
        std::optional<TempFolder> temporary;
        const fs::path dir = video_folder(keep, temporary);
        int code = in_child([&] { return generate_seek_videos(dir, frames); });
        if (code == 0 && stop_signal == 0)
            code = in_child([&] { return measure_seek(dir, frames); });
        return stop_signal != 0 ? 128 + stop_signal : code;
    }
    if (startup)
        return measure_startup(frames_given ? frames : 21);
    if (batch) {
        std::optional<TempFolder> temporary;
        const fs::path dir = video_folder(keep, temporary);
        const int code = measure_batch_cpu(dir, frames, cli, batch_jobs);
        return stop_signal != 0 ? 128 + stop_signal : code;
    }
    if (linking) {
        const int code = in_child(measure_linking);
        return stop_signal != 0 ? 128 + stop_signal : code;
    }
    if (robots) {
        say("frames per video: %d\n\n", frames);
        std::optional<TempFolder> temporary;
        const fs::path dir = video_folder(keep, temporary);
        const int code = measure_robots(dir, frames);
        return stop_signal != 0 ? 128 + stop_signal : code;
    }
    if (memory) {
        const TempFolder dir;
        const int code = compare_memory(dir.path());
        return stop_signal != 0 ? 128 + stop_signal : code;
    }
    say("frames per video: %d\n", frames);

    int failures = 0;
    {
        const TempFolder dir;
        if (in_child([&] { return generate(dir.path(), frames, only_size); }) != 0) {
            ++failures;
        }
        for (const FrameSize size : kSizes) {
            if (failures != 0 || stop_signal != 0)
                break;
            if (!only_size.empty() && size_label(size) != only_size)
                continue;
            say("\n");
            const int code = in_child([&] { return measure(dir.path(), size, frames); });
            if (code != 0) {
                say("%-10s failed (exit code %d)\n", size_label(size).c_str(), code);
                ++failures;
            }
        }
    }
    if (stop_signal != 0)
        return 128 + stop_signal;
    return failures == 0 ? 0 : 1;
}
