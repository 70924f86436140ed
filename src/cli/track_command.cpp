#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/run_json.h"
#include "cli/track_options.h"
#include "common/abandon.h"
#include "common/app_state.h"
#include "common/control_text.h"
#include "common/number_text.h"
#include "figures/offscreen_figures.h"
#include "settings/settings_file.h"
#include "tracking/run_driver.h"
#include "tracking/run_parameters.h"
#include "video/video_properties.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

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
AppState open_video(const std::string& path, double& stored_fps) {
    AppState s;
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(path), ec))
        throw CommandFailure{kExitVideo, path + ": no such video file"};
    s.filename = path;
    s.vid_dir = folder_part(path);
    const RawVideoProperties raw = read_video_properties(path);
    stored_fps = raw.fps;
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

// The folder made when missing; the path without trailing slashes.
std::string make_output_folder(const fs::path& dir) {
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

// One run at a time per folder: a lock on a hidden file in it, held until the process ends.
void lock_folder(const std::string& folder) {
    const std::string path = folder + "/.skelvanto.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw CommandFailure{kExitResultFile,
                             "cannot write into " + folder + ": " + std::strerror(errno)};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw CommandFailure{kExitResultFile, "another run is writing into " + folder};
    // Deliberately left open: the lock goes with the process.
}

// track.csv, one row per processed frame, appended and flushed as each frame is tracked, so that
// a run killed at any point leaves every centre it found. The motion cells of a row come from
// the frames before it, with the rows' own times; once the run's motion analysis is done the
// file is written again whole with its values, which differ only where it took the times the
// video stores.
class TrackCsv {
  public:
    explicit TrackCsv(std::string path) : path_(std::move(path)) {
        file_ = std::fopen(path_.c_str(), "w");
        if (!file_)
            fail();
        write(header());
    }
    ~TrackCsv() {
        if (file_)
            std::fclose(file_);
    }
    TrackCsv(const TrackCsv&) = delete;
    TrackCsv& operator=(const TrackCsv&) = delete;

    // The last processed frame of `r`. A frame without a centre leaves its centre cells, and the
    // motion cells of every step it ends or begins, empty.
    void add(const RunRecord& r, const std::vector<std::vector<cv::Point>>& contours) {
        const std::size_t i = r.processed_frames.size() - 1;
        std::string row = format_whole(r.processed_frames[i]) + "," + format_real(r.t[i]) + ",";
        MotionInput input{r.t[i], std::nullopt};
        if (r.failed[i]) {
            row += "0,,,,,";
        } else {
            const cv::Point& p = r.pts[i];
            input.centre_um = PointUm{r.pixel_dist * p.x, r.pixel_dist * p.y};
            row += "1," + format_whole(p.x) + "," + format_whole(p.y) + "," +
                   format_real(input.centre_um->x) + "," + format_real(input.centre_um->y) + "," +
                   format_real(cv::contourArea(contours.back()));
        }
        rows_.push_back(row);
        recent_.push_back(input);
        if (recent_.size() > 3)
            recent_.erase(recent_.begin());
        write(row + motion_cells(analyse_motion(recent_).frames.back()) + "\n");
    }

    // Synced and closed; a failure throws.
    void close() {
        if (!file_)
            return;
        const bool synced = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!synced || !closed)
            fail();
    }

    // The whole file again, with the motion of the run's analysis (one frame per row).
    void rewrite(const MotionAnalysis& motion) {
        if (motion.frames.size() != rows_.size())
            return;
        std::string text = header();
        for (std::size_t i = 0; i < rows_.size(); ++i)
            text += rows_[i] + motion_cells(motion.frames[i]) + "\n";
        replace_file_whole(fs::u8path(path_), text);
    }

  private:
    static std::string header() {
        std::string text = "frame,time_s,found,x_px,y_px,x_um,y_um,area_px";
        for (const char* column : kFrameMotionColumns)
            text += std::string(",") + column;
        return text + "\n";
    }
    static std::string motion_cells(const FrameMotion& f) {
        std::string cells;
        for (const std::optional<double>& value : frame_motion_values(f))
            cells += "," + (value ? format_real(*value) : std::string());
        return cells;
    }
    void write(const std::string& text) {
        if (std::fputs(text.c_str(), file_) == EOF || std::fflush(file_) != 0)
            fail();
    }
    [[noreturn]] void fail() {
        throw Abandon("track.csv cannot be written: " + std::string(std::strerror(errno)));
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<std::string> rows_;    // each row's cells up to area_px
    std::vector<MotionInput> recent_;  // the last three frames, for a row's motion
};

// msd.csv: lag_s,msd_um2,pairs, one row per lag of the run's motion analysis.
std::string msd_csv(const MotionAnalysis& motion) {
    std::string text;
    for (const char* column : kMsdColumns)
        text += (text.empty() ? "" : ",") + std::string(column);
    text += "\n";
    for (const MsdPoint& p : motion.msd) {
        text += format_real(p.lag_s) + "," + (p.msd_um2 ? format_real(*p.msd_um2) : "") + "," +
                format_whole(static_cast<long long>(p.pairs)) + "\n";
    }
    return text;
}

// The run's host without a window: the log goes to a string and to standard error, nothing is
// shown, the stop key is a signal, and the figures are drawn offscreen.
class CommandLineHost : public RunHost {
  public:
    CommandLineHost(bool tracked_video, Progress& progress, TrackCsv& csv)
        : tracked_video_(tracked_video), progress_(progress), csv_(csv) {}

    void log_and_scroll(const std::string& text) override {
        log_ += text;
        progress_.log(text);
    }
    void show_live(const cv::Mat&) override {}
    int poll_key(int) override { return interrupt_signal() ? kStopKey : -1; }
    std::string stop_cause() const override {
        return interrupt_signal() == SIGINT ? "SIGINT" : "SIGTERM";
    }
    void close_live() override {}
    void show_in_image_area(const std::vector<PlacedPicture>&) override {}
    FigureWriter* figure_writer() override { return &figures_; }
    void show_velocity_plot(const std::vector<double>&, double) override {}
    std::string log_text() override { return log_; }
    std::string screenshot_png() override { return {}; }
    bool has_screen() const override { return false; }
    bool keeps_tracked_video() const override { return tracked_video_; }
    void frame_tracked(const RunRecord& r,
                       const std::vector<std::vector<cv::Point>>& contours) override {
        try {
            csv_.add(r, contours);
        } catch (const Abandon&) {
            csv_failed_ = true;
            throw;
        }
        progress_.frame_done();
    }
    // The first step comes as soon as the frames are done: from here on a failure is one of the
    // result files.
    void result_step(const std::string& step) override {
        frames_done_ = true;
        progress_.step(step);
    }

    bool frames_done() const { return frames_done_; }
    bool csv_failed() const { return csv_failed_; }

  private:
    bool tracked_video_;
    Progress& progress_;
    TrackCsv& csv_;
    OffscreenFigures figures_;
    bool frames_done_ = false;
    bool csv_failed_ = false;
    std::string log_;
};

// The frames a schedule from `start` by `skip` to `end` (0: the last frame) holds, for the
// progress; 0 when the texts do not read, the run then stops on them itself.
long long scheduled_count(const RunSettings& settings, long long frames) {
    try {
        const long long end = read_whole("End Frame", settings.frames.end);
        return build_schedule(read_whole("Start Frame", settings.frames.start),
                              read_whole("Skip Frame", settings.frames.skip),
                              end == 0 ? frames : end)
            .count();
    } catch (...) {
        return 0;
    }
}

// The centres in µm along one axis, one per processed frame.
std::vector<double> um(const RunRecord& r, int cv::Point::*axis) {
    std::vector<double> values;
    for (const cv::Point& p : r.pts)
        values.push_back(r.pixel_dist * (p.*axis));
    return values;
}

QString now_text() {
    return QDateTime::currentDateTime()
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODate);
}

QString file_name(const std::string& path) {
    return path.empty() ? QString() : QString::fromStdString(fs::u8path(path).filename().string());
}

int track(const std::vector<std::string>& args) {
    const TrackOptions o = parse_track_options(args);
    const ProgressStyle style = progress_style(o.progress, ::isatty(STDERR_FILENO));
    const RunSettings settings = read_settings(o);
    std::string settings_toml;
    try {
        settings_toml = to_toml(settings);
    } catch (const SettingsError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
    const std::string hash = settings_hash(settings);
    double stored_fps = 0;
    AppState s = open_video(o.video, stored_fps);
    set_regions(s, settings);
    s.preview_tab = 0;
    const std::string folder = make_output_folder(output_folder_for(o.video, o.out_dir));
    s.sav_dir = folder;
    lock_folder(folder);

    if (const auto previous = read_run_json(folder); previous && !o.force) {
        if (previous->value("status").toString() == "done" &&
            previous->value("settings_hash").toString().toStdString() == hash) {
            std::fprintf(stderr,
                         "skelvanto track: %s: skipped: %s holds its finished run with the same "
                         "settings (--force runs it again)\n",
                         o.video.c_str(), folder.c_str());
            std::printf("%s\n", folder.c_str());
            return kExitDone;
        }
    }

    const ControlTexts texts = to_control_texts(settings);
    RunParameters params = read_run_parameters(texts.segmentation, texts.run);
    params.settings_toml = settings_toml;

    // Frames are lettered and the velocity plot drawn by Qt, which needs an application; on the
    // offscreen platform no display is involved. It is made only now, so that a refusal above
    // prints its one line and nothing of Qt's.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own notes (a missing runtime folder, fonts) are not the run's business; its errors
    // still are.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    int qt_argc = 1;
    char program_name[] = "skelvanto";
    char* qt_argv[] = {program_name, nullptr};
    QApplication app(qt_argc, qt_argv);

    QJsonObject record{
        {"program", "skelvanto"},
        {"version", settings_program_version()},
        {"video", QString::fromStdString(fs::absolute(fs::u8path(o.video)).string())},
        {"settings",
         QJsonDocument::fromJson(QByteArray::fromStdString(to_json(settings))).object()},
        {"settings_hash", QString::fromStdString(hash)},
        {"fps", static_cast<double>(s.fps)},
        {"fps_source", QString::fromStdString("the frame rate the video stores (" +
                                              format_real(stored_fps) + "), as a whole number")},
        {"frames_in_video", static_cast<double>(s.frames)},
        {"started", now_text()},
        {"status", "unfinished"},
    };
    write_run_json(folder, record);

    const fs::path video_name = fs::u8path(o.video).filename();
    Progress progress(style, video_name.string(), scheduled_count(settings, s.frames), stderr);
    int code = kExitDone;
    std::string message;
    RunResults results;
    RunRecord r;
    std::optional<TrackCsv> csv;
    try {
        csv.emplace(folder + "/track.csv");
    } catch (const Abandon& e) {
        record["status"] = "stopped";
        record["exit_status"] = kExitResultFile;
        record["message"] = e.what();
        write_run_json(folder, record);
        throw CommandFailure{kExitResultFile, e.what()};
    }
    CommandLineHost host(o.tracked_video, progress, *csv);
    bool msd_written = false;
    try {
        run_video(s, params, host, &results, nullptr, &r);
        csv->close();
        csv->rewrite(results.motion);
        replace_file_whole(fs::u8path(folder) / "msd.csv", msd_csv(results.motion));
        msd_written = true;
    } catch (const CommandFailure& f) {
        code = f.code;
        message = f.message;
    } catch (const ControlTextError& e) {
        code = kExitUsage;
        message = e.what();
    } catch (const Abandon& e) {
        // The run's own log line has said where and why; the code tells how far it came.
        code = host.frames_done() || host.csv_failed() ? kExitResultFile
               : r.Fc.empty()                          ? kExitUsage
                                                       : kExitVideo;
        message = e.what();
    } catch (...) {
        code = kExitVideo;
        message = failure_reason(std::current_exception());
    }
    progress.finish();
    if (const int signal = interrupt_signal()) {
        code = 128 + signal;
        if (message.empty()) {
            message = std::string("interrupted by ") + host.stop_cause() +
                      "; the results hold the frames tracked until then";
        }
    }

    record["status"] = code == kExitDone ? "done" : code >= 128 ? "interrupted" : "stopped";
    record["exit_status"] = code;
    if (!message.empty())
        record["message"] = QString::fromStdString(message);
    record["ended"] = now_text();
    record["um_per_pixel"] = json_number(r.pixel_dist);
    record["um_per_pixel_source"] = QString::fromStdString(
        "pixel_size / (magnification * c_mount) = " + settings.calibration.pixel_size + " / (" +
        settings.calibration.magnification + " * " + settings.calibration.c_mount + ")");
    record["frames_processed"] = static_cast<double>(r.processed_frames.size());
    record["frames_not_tracked"] = r.failed_total;
    record["tracked_video_frames"] = static_cast<double>(r.frames_written);
    const bool analysed = !results.pdf_path.empty();
    // The motion of the frames tracked, also for a run that stopped before its analysis.
    const MotionAnalysis motion =
        analysed ? results.motion
                 : analyse_motion(
                       motion_input(r.t, um(r, &cv::Point::x), um(r, &cv::Point::y), r.failed));
    record["path_length_um"] = json_number(motion.summary.path_length_um);
    QJsonObject motion_summary;
    for (const auto& [name, value] : motion_summary_values(motion.summary))
        motion_summary[QString::fromStdString(name)] = json_number(value);
    record["motion"] = motion_summary;
    record["motion_times"] = QString::fromStdString(results.motion_times);
    record["velocity_start_end_um_s"] =
        analysed ? json_number(results.analysis.vel_ave) : QJsonValue(QJsonValue::Null);
    record["velocity_1s_interval_um_s"] =
        analysed ? json_number(results.analysis.vel_interval_ave) : QJsonValue(QJsonValue::Null);
    record["files"] = QJsonObject{
        {"tracked_video", file_name(r.tracked_video_path)},
        {"velocity_pdf", file_name(results.pdf_path)},
        {"log", file_name(results.log_path)},
        {"workbook", file_name(results.workbook_path)},
        {"settings", file_name(results.settings_path)},
        {"track_csv", "track.csv"},
        {"msd_csv", msd_written ? "msd.csv" : ""},
        {"motion_pdf", file_name(results.motion_pdf_path)},
    };
    write_run_json(folder, record);
    if (code != kExitDone)
        throw CommandFailure{code, message.empty() ? "stopped" : message};
    std::printf("%s\n", folder.c_str());
    return kExitDone;
}

}  // namespace

int track_command(const std::vector<std::string>& args) {
    catch_interrupts();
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
