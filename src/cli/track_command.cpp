#include "cli/track_command.h"

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/motion_plot.h"
#include "app/velocity_plot.h"
#include "common/abandon.h"
#include "common/app_state.h"
#include "common/control_text.h"
#include "common/number_text.h"
#include "common/result_file.h"
#include "settings/settings_file.h"
#include "tracking/run_driver.h"
#include "tracking/run_parameters.h"
#include "video/video_properties.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

// A refusal that ends the command with `code`; its message is printed as it stands.
struct CommandFailure {
    int code;
    std::string message;
};

struct TrackOptions {
    std::string video;
    std::vector<std::string> settings_files;
    std::vector<std::string> assignments;
    std::optional<std::string> out_dir;
    std::optional<std::string> frames;  // START:SKIP:END
    bool tracked_video = true;
};

TrackOptions parse_track_options(const std::vector<std::string>& args) {
    TrackOptions o;
    auto value_of = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size())
            throw CommandFailure{kExitUsage, args[i] + " needs a value"};
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--settings") {
            o.settings_files.push_back(value_of(i));
        } else if (a == "--set") {
            o.assignments.push_back(value_of(i));
        } else if (a == "--out") {
            o.out_dir = value_of(i);
        } else if (a == "--frames") {
            o.frames = value_of(i);
        } else if (a == "--no-video") {
            o.tracked_video = false;
        } else if (a.size() > 1 && a[0] == '-') {
            throw CommandFailure{kExitUsage, "unknown option " + a};
        } else if (o.video.empty()) {
            o.video = a;
        } else {
            throw CommandFailure{kExitUsage, "more than one video given: " + o.video + ", " + a};
        }
    }
    if (o.video.empty())
        throw CommandFailure{kExitUsage, "no video given"};
    return o;
}

// --frames START:SKIP:END over the settings' frame range; an empty part keeps the setting.
void apply_frames(RunSettings& settings, const std::string& frames) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = frames.find(':', from);
        parts.push_back(frames.substr(from, colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    if (parts.size() != 3) {
        throw CommandFailure{kExitUsage,
                             "--frames " + frames + ": expected START:SKIP:END, e.g. 1:2:100"};
    }
    const char* keys[] = {"frames.start", "frames.skip", "frames.end"};
    for (int k = 0; k < 3; ++k) {
        if (!parts[k].empty())
            apply_set(settings, std::string(keys[k]) + "=" + parts[k]);
    }
}

RunSettings read_settings(const TrackOptions& o) {
    try {
        RunSettings settings = layered(o.settings_files, o.assignments);
        if (o.frames)
            apply_frames(settings, *o.frames);
        return settings;
    } catch (const SettingsError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
}

// The video opened as the window opens it: its folder, frame count, frame rate and sizes.
AppState open_video(const std::string& path) {
    AppState s;
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(path), ec))
        throw CommandFailure{kExitVideo, path + ": no such video file"};
    s.filename = path;
    s.vid_dir = folder_part(path);
    const RawVideoProperties raw = read_video_properties(path);
    s.frames = truncate_to_whole(raw.frame_count);
    s.fps = whole_fps(raw.fps);
    auto refuse_if = [&](const std::string& why) {
        if (!why.empty())
            throw CommandFailure{kExitVideo, path + ": " + why};
    };
    refuse_if(frame_rate_refusal(raw, s.fps));
    s.width_stored = truncate_to_whole(raw.width);
    s.height_stored = truncate_to_whole(raw.height);
    refuse_if(frame_size_refusal(*s.width_stored, *s.height_stored));
    s.height_resize_stored =
        resized_height(AppState::width_resize, *s.width_stored, *s.height_stored);
    refuse_if(frame_count_refusal(s.frames, s.fps));
    return s;
}

// Results/<video name without extension>/ beside the video, unless --out names a folder.
std::string output_folder(const TrackOptions& o) {
    const fs::path dir =
        o.out_dir ? fs::u8path(*o.out_dir)
                  : fs::u8path(folder_part(o.video)) / "Results" / fs::u8path(o.video).stem();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        throw CommandFailure{kExitResultFile, "cannot create the output folder " + dir.string() +
                                                  (ec ? ": " + ec.message() : std::string())};
    }
    std::string folder = dir.string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The run's host without a window: the log goes to a string and to standard error, nothing is
// shown, no key is ever pressed, the plot PDF is drawn by the window's own code.
class CommandLineHost : public RunHost {
  public:
    explicit CommandLineHost(bool tracked_video) : tracked_video_(tracked_video) {}

    void log_and_scroll(const std::string& text) override {
        log_ += text;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    void show_live(const cv::Mat&) override {}
    int poll_key(int) override { return -1; }
    void close_live() override {}
    // Called once, when the frames are done: from here on the run writes its result files.
    void show_in_image_area(const std::vector<PlacedPicture>&) override { frames_done_ = true; }
    void write_velocity_pdf(const std::vector<double>& vel_interval, double pixel_dist,
                            const std::string& path) override {
        skelvanto::write_velocity_pdf(path, vel_interval, pixel_dist);
    }
    bool write_motion_pdf(const MotionAnalysis& motion, const std::string& path) override {
        skelvanto::write_motion_pdf(path, motion);
        return true;
    }
    void show_velocity_plot(const std::vector<double>&, double) override {}
    std::string log_text() override { return log_; }
    std::string screenshot_png() override { return {}; }
    bool has_screen() const override { return false; }
    bool keeps_tracked_video() const override { return tracked_video_; }

    bool frames_done() const { return frames_done_; }

  private:
    bool tracked_video_;
    bool frames_done_ = false;
    std::string log_;
};

// One row per processed frame: its number, time, whether a centre was found, and the centre in
// pixels and micrometres as the analysis gives them.
std::string track_csv(const RunRecord& r, const VelocityAnalysis& a) {
    std::string csv = "frame,time_s,found,x_px,y_px,x_um,y_um\n";
    for (std::size_t i = 0; i < r.processed_frames.size(); ++i) {
        auto cell = [&](const auto& list, auto&& format) {
            return i < list.size() ? format(list[i]) : std::string();
        };
        csv += format_whole(r.processed_frames[i]) + "," + cell(r.t, format_real) + "," +
               cell(r.failed, [](int f) { return std::string(f ? "0" : "1"); }) + "," +
               cell(a.x_list_pixel, format_whole) + "," + cell(a.y_list_pixel, format_whole) + "," +
               cell(a.x_list, format_real) + "," + cell(a.y_list, format_real) + "\n";
    }
    return csv;
}

int track(const std::vector<std::string>& args) {
    const TrackOptions o = parse_track_options(args);
    const RunSettings settings = read_settings(o);
    std::string settings_toml;
    try {
        settings_toml = to_toml(settings);
    } catch (const SettingsError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
    AppState s = open_video(o.video);
    set_regions(s, settings);
    s.preview_tab = 0;
    s.sav_dir = output_folder(o);

    const ControlTexts texts = to_control_texts(settings);
    RunParameters params = read_run_parameters(texts.segmentation, texts.run);
    params.settings_toml = settings_toml;

    // Frames are lettered and the velocity plot drawn by Qt, which needs an application; on the
    // offscreen platform no display is involved. It is made only now, so that a refusal above
    // prints its one line and nothing of Qt's.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    char program_name[] = "skelvanto";
    char* qt_argv[] = {program_name, nullptr};
    QApplication app(qt_argc, qt_argv);

    CommandLineHost host(o.tracked_video);
    RunResults results;
    RunRecord record;
    try {
        run_video(s, params, host, &results, nullptr, &record);
    } catch (const ControlTextError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    } catch (const Abandon& e) {
        // The run's own log line has said where and why; the code tells how far it came.
        const int code = host.frames_done()  ? kExitResultFile
                         : record.Fc.empty() ? kExitUsage
                                             : kExitVideo;
        throw CommandFailure{code, e.what()};
    }
    try {
        const std::string csv =
            write_result_file({*s.sav_dir, "track", ".csv"}, track_csv(record, results.analysis));
        std::fprintf(stdout, "%s\n", csv.c_str());
    } catch (const Abandon& e) {
        throw CommandFailure{kExitResultFile, e.what()};
    }
    return kExitDone;
}

}  // namespace

std::string usage_text() {
    return "Usage: skelvanto track VIDEO [--settings FILE ...] [--set KEY=VALUE ...] [--out DIR]\n"
           "                       [--frames START:SKIP:END] [--no-video]\n"
           "\n"
           "Tracks the microrobot in VIDEO as the window's Tracking Mode does, without a window.\n"
           "\n"
           "  --settings FILE   a settings file (as File > Save Settings writes); later files\n"
           "                    override earlier ones\n"
           "  --set KEY=VALUE   one setting, e.g. segmentation.global_threshold=140; applied\n"
           "                    after the files, in order\n"
           "  --frames S:K:E    Start, Skip and End Frame; an empty part keeps the setting\n"
           "  --out DIR         the output folder (default: Results/<video name> beside the\n"
           "                    video); created when missing\n"
           "  --no-video        write no tracked video\n"
           "\n"
           "The output folder receives the run's result files (velocity PDF, log, workbook,\n"
           "settings, tracked video) and track.csv: one row per processed frame with\n"
           "frame,time_s,found,x_px,y_px,x_um,y_um. The run's log goes to standard error.\n"
           "\n"
           "Exit codes:\n"
           "  0  done\n"
           "  2  bad usage or settings (an unknown key, a bad --set, a value the run cannot read)\n"
           "  3  the video cannot be read, or the run stopped at a frame\n"
           "  4  a result file or the output folder could not be written\n";
}

int track_command(const std::vector<std::string>& args) {
    try {
        return track(args);
    } catch (const CommandFailure& f) {
        std::fprintf(stderr, "skelvanto track: %s\n", f.message.c_str());
        return f.code;
    } catch (...) {
        std::fprintf(stderr, "skelvanto track: %s\n",
                     failure_reason(std::current_exception()).c_str());
        return kExitVideo;
    }
}

}  // namespace skelvanto::cli
