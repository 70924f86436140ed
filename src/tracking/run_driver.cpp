#include "tracking/run_driver.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/abandon.h"
#include "common/background_task.h"
#include "common/complete_files.h"
#include "common/control_text.h"
#include "common/number_text.h"
#include "common/processing_threads.h"
#include "common/result_file.h"
#include "common/save_folder.h"
#include "common/timestamp.h"
#include "regions/crop.h"
#include "tracking/centroid_tracker.h"
#include "tracking/composite.h"
#include "tracking/overlay_font.h"
#include "tracking/workbook.h"
#include "video/frame_threads.h"
#include "video/preview_frames.h"
#include "video/video_reader.h"

namespace skelvanto {

namespace {

// Everything fixed for the whole run once the set-up is done.
struct RunSetup {
    RunMode mode = RunMode::Preview;
    OverlayGeometry geometry;
    QFont font;
    long long startframe = 0;
    long long preview_frame = 0;
    long long last_scheduled = 0;
};

double read_pixel_dist(const RunControlTexts& texts) {
    const double pixel_size = read_real("pixel_size", texts.pixel_size);
    const double magnification = read_real("magnification", texts.magnification);
    const double c_mount = read_real("c_mount", texts.c_mount);
    const double optics = magnification * c_mount;
    if (optics == 0)
        throw Abandon("Magnification times C-Mount is 0");
    return pixel_size / optics;
}

void set_frame_size(const std::optional<CropRect>& crop, const AppState& s, RunRecord& r) {
    if (crop) {
        r.width = crop->width();
        r.height = crop->height();
        if (r.width == 0 || r.height == 0)
            throw Abandon("the crop is 0 pixels wide or high");
        r.height_resize = static_cast<int>(
            round_half_even(AppState::width_resize / (double(r.width) / r.height)));
        return;
    }
    if (!s.width_stored || !s.height_stored || !s.height_resize_stored) {
        throw Abandon("the video's frame size is unknown");
    }
    r.width = static_cast<int>(*s.width_stored);
    r.height = static_cast<int>(*s.height_stored);
    r.height_resize = static_cast<int>(*s.height_resize_stored);
}

OverlaySettings overlay_settings(RunHost& host, const RunSetup& setup, const RunRecord& r) {
    const RunControlTexts texts = host.run_texts();
    OverlaySettings o;
    o.geometry = setup.geometry;
    o.font = setup.font;
    o.add_scalebar = read_check("var_add_scalebar", texts.var_add_scalebar);
    o.scalebar_text = texts.scalebar;
    o.pixel_dist = r.pixel_dist;
    o.mode = setup.mode;
    return o;
}

// The five result files of a tracking run share its time stamp and one number: the first for
// which none of the names is taken. The tracked video's file, created exclusively, holds the
// number against another run that starts in the same second; the other files are moved to their
// names without replacing when they are complete.
struct ResultNumber {
    int number = 1;
    bool reserved = false;  // the tracked video's file was created
    std::string problem;    // why it could not be, when it was not
};

ResultNumber reserve_result_number(const std::string& folder, const std::string& stamp) {
    const ResultName others[] = {{folder, "Velocity_" + stamp, ".pdf"},
                                 {folder, "Log_" + stamp, ".txt"},
                                 {folder, "Screenshot_" + stamp, ".png"},
                                 {folder, "Data_" + stamp, ".xlsx"}};
    const ResultName tracked{folder, "Tracked_" + stamp, ".avi"};
    for (int number = 1;; ++number) {
        const bool taken =
            std::any_of(std::begin(others), std::end(others),
                        [&](const ResultName& n) { return name_taken(n.path(number)); });
        if (taken)
            continue;
        try {
            if (create_exclusive(tracked.path(number)))
                return {number, true, {}};
        } catch (const Abandon& e) {
            // The folder takes no file (missing, read-only, full): the run goes on without a
            // tracked video, and its later files meet the same folder.
            return {number, false, e.what()};
        }
    }
}

// The tracked video, encoded behind the run on a worker thread into the file reserved for it at
// `r.tracked_video_path`. A file that is not a whole video of at least one frame is never left
// behind: it is removed and the path emptied, also on the way out of an abandoned run.
class TrackedVideo {
  public:
    explicit TrackedVideo(RunRecord& r) : r_(r) {}
    // An abandoned run keeps the frames written so far in a whole file.
    ~TrackedVideo() {
        try {
            release();
        } catch (...) {
            // The run that is being abandoned reports its own failure.
        }
    }
    TrackedVideo(const TrackedVideo&) = delete;
    TrackedVideo& operator=(const TrackedVideo&) = delete;

    // Opens the writer on the reserved file. When it refuses, the file is removed and the
    // reason returned; the frames given later are dropped.
    std::string open(long long fps, int width, int height) {
        const int fourcc = cv::VideoWriter::fourcc('X', 'V', 'I', 'D');
        const cv::Size size(width, height);
        // A frame without pixels (an inverted crop) stops the run at its first frame anyway.
        if (width > 0 && height > 0 &&
            writer_.open(r_.tracked_video_path, cv::CAP_FFMPEG, fourcc, double(fps), size)) {
            return {};
        }
        std::string why;
        if (width > 0 && height > 0) {
            // Told apart by a frame rate that every writer takes.
            cv::VideoWriter probe(r_.tracked_video_path, cv::CAP_FFMPEG, fourcc, 25.0, size);
            why = probe.isOpened()
                      ? "the video writer refused the frame rate " + std::to_string(fps) + " fps"
                      : "the video writer refused frames of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels";
        }
        discard();
        return why;
    }
    // The frame's pixels must stay as they are from here on.
    void write(const cv::Mat& frame) {
        if (!writer_.is_open())
            return;
        writer_.write(frame);
        ++r_.frames_written;
    }
    // Writes every frame given so far and closes the file. A file that received no frame is
    // removed; so is one that is not whole (the writer does not report a full disk), and then
    // the reason is returned. A failure of the writer itself is thrown, after the file is removed.
    std::string release() {
        if (r_.tracked_video_path.empty() || std::exchange(released_, true))
            return {};
        try {
            writer_.finish();
        } catch (...) {
            discard();
            throw;
        }
        if (r_.frames_written == 0) {
            discard();
            return {};
        }
        bool whole = false;
        try {
            sync_file(r_.tracked_video_path);
            whole = avi_file_complete(r_.tracked_video_path, r_.frames_written);
        } catch (const Abandon&) {
        }
        if (whole)
            return {};
        discard();
        return "the file could not be written completely (is the disk full?)";
    }

  private:
    void discard() {
        remove_quietly(r_.tracked_video_path);
        r_.tracked_video_path.clear();
    }

    RunRecord& r_;
    WriteBehind writer_;
    bool released_ = false;
};

// One line in the log when the run goes on without its tracked video.
void report_tracked_video_problem(RunHost& host, RunRecord& r, const std::string& problem) {
    r.tracked_video_problem = problem;
    host.log_and_scroll("The tracked video cannot be written: " + problem +
                        ". The run goes on without it.\n");
}

WorkbookRows workbook_rows(const RunRecord& r, const VelocityAnalysis& a) {
    WorkbookRows rows;
    rows.frame = r.processed_frames;
    rows.time_s = r.t;
    rows.failed = r.failed;
    rows.x_pixel = a.x_list_pixel;
    rows.y_pixel = a.y_list_pixel;
    rows.x_um = a.x_list;
    rows.y_um = a.y_list;
    rows.r_um = a.r_list;
    return rows;
}

// After the loop of a tracking run: the report lines, the velocity plot, then the log text, the
// screenshot and the workbook, in that order. Each failure abandons the run where it happens,
// and the files already written stay; `out` names each file once it is complete.
void analyse_and_write_results(const AppState& s, RunHost& host, const RunRecord& r,
                               RunResults& out) {
    const long long skipframe = r.skipframe_list.step;
    out.analysis = analyse_velocity(r.pts, r.pixel_dist, s.frames, s.fps, skipframe);
    host.log_and_scroll(velocity_report(out.analysis, r.failed_total, s.frames));

    const std::string folder = s.sav_dir.value_or(".");
    const std::string& stamp = r.time_RunVideo;
    // Every file takes the run's number; one whose name has been taken meanwhile (the log's
    // fresh time stamp may be another run's) moves on to the next free number.
    const int number = suffix_number(r.result_suffix);
    {
        PendingFile pdf({folder, "Velocity_" + stamp, ".pdf"}, number);
        pdf.hand_over();
        host.write_velocity_pdf(out.analysis.vel_interval, r.pixel_dist, pdf.temp_path());
        out.pdf_path = pdf.commit();
    }
    host.show_velocity_plot(out.analysis.vel_interval, r.pixel_dist);

    out.log_path = write_log_file({folder, "Log_" + timestamp(), ".txt"}, host.log_text(), number);
    out.screenshot_path =
        write_result_file({folder, "Screenshot_" + stamp, ".png"}, host.screenshot_png(), number);

    const WorkbookSummary summary{s.filename,
                                  s.frames,
                                  s.fps,
                                  r.width,
                                  r.height,
                                  out.analysis.vel_ave,
                                  out.analysis.vel_interval_ave,
                                  r.failed_total};
    // The workbook's log cell ends with the text area's own end of text, like the log file.
    out.workbook_path =
        write_workbook({folder, "Data_" + stamp, ".xlsx"}, number, workbook_rows(r, out.analysis),
                       summary, host.log_text() + "\n");
}

// The run itself. `progress` follows it, so that a failure can say where the run stopped.
void run_steps(const AppState& s, RunHost& host, PreviewFrames* previews, RunRecord& r,
               RunResults& out, RunProgress& progress) {
    RunSetup setup;
    setup.mode = progress.mode;
    const bool tracking = setup.mode == RunMode::Tracking;
    r.time_RunVideo = timestamp();
    r.pixel_dist = read_pixel_dist(host.run_texts());
    create_save_folder(s.sav_dir);
    // A tracking run reads with a reader of its own from frame 1; previews read through
    // `previews`, which goes on from where the previous preview left its reader.
    std::optional<VideoReader> reader;
    PreviewFrames own_previews;
    PreviewFrames& preview_frames = previews ? *previews : own_previews;
    if (tracking)
        reader.emplace(s.filename);
    const std::optional<CropRect> crop = crop_in_force(s);
    set_frame_size(crop, s, r);
    setup.geometry = compute_overlay_geometry(r.width, r.height);
    setup.font = load_overlay_font(setup.geometry.font_size);

    TrackedVideo tracked(r);
    if (tracking) {
        const std::string folder = s.sav_dir.value_or(".");
        const ResultNumber reserved = reserve_result_number(folder, r.time_RunVideo);
        r.result_suffix = number_suffix(reserved.number);
        std::string problem = reserved.problem;
        if (reserved.reserved) {
            r.tracked_video_path =
                ResultName{folder, "Tracked_" + r.time_RunVideo, ".avi"}.path(reserved.number);
            problem = tracked.open(s.fps, r.width, r.height);
        }
        if (!problem.empty())
            report_tracked_video_problem(host, r, problem);
        const RunControlTexts texts = host.run_texts();
        setup.startframe = read_whole("startframe", texts.startframe);
        const long long skipframe = read_whole("skipframe", texts.skipframe);
        const long long endframe = read_whole("endframe", texts.endframe);
        const long long last = endframe == 0 ? s.frames : endframe;
        r.skipframe_list = build_schedule(setup.startframe, skipframe, last);
        if (r.skipframe_list.empty())
            throw Abandon("no frame is scheduled: Start Frame comes after End Frame");
        progress.startframe = setup.startframe;
        setup.last_scheduled = r.skipframe_list.last;
        r.frame_end = last;
    } else {
        setup.preview_frame = read_whole("preview_frame", host.run_texts().preview_frame);
        r.frame_end = setup.preview_frame;
    }

    // What the end of the run shows: the preview's scaled composite, or the last processed
    // frame of a tracking run with its filled layer.
    cv::Mat preview_picture, last_frame, last_fill;
    cv::Mat live_picture;  // reused from frame to frame
    PathTrace path;
    CompositeScratch scratch;

    // A tracking run decodes on a worker thread, never past its last scheduled frame.
    std::optional<ReadAhead> ahead;
    if (tracking)
        ahead.emplace(*reader, std::min(setup.last_scheduled, r.frame_end));

    // A tracking run builds each frame's live picture on a worker thread while it segments the
    // next scheduled frame; only this thread shows it and asks for the stop key. Everything the
    // run records happens in the order of a run without the worker: the picture of a frame is
    // shown and the key asked for before anything of a later frame is recorded, written or
    // reported as a failure, and a failure of the picture comes before all of them.
    BackgroundTask live_builder;
    bool picture_pending = false;
    long long picture_frame = 0;
    // Shows the picture being built once it is done; true when the stop key was pressed, which
    // is then reported.
    auto show_pending_picture = [&] {
        if (!picture_pending)
            return false;
        picture_pending = false;
        const long long handling = progress.frame;
        progress.frame = picture_frame;
        live_builder.wait();
        host.show_live(live_picture);
        if ((host.poll_key(1) & 255) == kStopKey) {
            host.log_and_scroll("Run ended by \"q\" after frame " + std::to_string(picture_frame) +
                                ".\n");
            return true;
        }
        progress.frame = handling;
        return false;
    };
    auto scheduled = [&](long long n) { return r.skipframe_list.contains(n); };

    // A preview comes straight to its frame: the preview reader reads and drops the frames
    // before it, under the same rule for missing frames as the loop below.
    const long long first_position = tracking ? 0 : std::max(0LL, setup.preview_frame - 1);
    progress.stage = RunStage::Frames;
    for (long long F = first_position; F < r.frame_end; ++F) {
        const long long n = F + 1;
        progress.frame = n;
        // Segmenting this frame while the previous picture is built: its steps up to the
        // segmentation record nothing, and a failure among them waits for that picture.
        const bool alongside_picture = picture_pending && scheduled(n);
        if (picture_pending && !alongside_picture && show_pending_picture())
            break;
        cv::Mat frame;
        SegmentationLayers layers;
        std::exception_ptr failure;
        try {
            if (tracking) {
                if (!alongside_picture)
                    r.Fc.push_back(n);
                if (n > setup.last_scheduled)
                    break;
                frame = ahead->next();
                if (n < setup.startframe) {
                    check_dropped_frame(frame, n, s.frames);
                    continue;
                }
            } else {
                frame = preview_frames.frame(s.filename, n, s.frames);
                for (long long come_to = 1; come_to <= n; ++come_to)
                    r.Fc.push_back(come_to);
            }
            // A frame the run needs and the reader could not deliver (past the end of the file,
            // or unreadable) ends the run here, whatever was to become of it.
            if (frame.empty())
                throw Abandon("the frame cannot be read");
            if (crop) {
                frame = cut_to_crop(frame, *crop);
                if (frame.empty())
                    throw Abandon("the crop holds no pixel of the frame");
            }

            if (tracking && !scheduled(n)) {
                draw_overlays(frame, FrameKind::Unscheduled, r.pts,
                              overlay_settings(host, setup, r), &path);
                tracked.write(frame);
                continue;
            }

            const SegmentationParameters params =
                parse_segmentation_parameters(host.segmentation_texts());
            layers =
                ImageProcessing(frame, n, params, s.polypts_np, !tracking,
                                [&host](const std::string& line) { host.log_and_scroll(line); });
        } catch (...) {
            if (!alongside_picture)
                throw;
            failure = std::current_exception();
        }
        if (alongside_picture) {
            if (show_pending_picture())
                break;
            if (failure)
                std::rethrow_exception(failure);
            r.Fc.push_back(n);
        }
        if (s.fps == 0)
            throw Abandon("the video's frame rate is 0");
        r.t.push_back(double(F) / double(s.fps));
        r.processed_frames.push_back(n);

        track_centre(layers.contours, r);

        draw_overlays(frame, FrameKind::Processed, r.pts, overlay_settings(host, setup, r), &path);
        if (tracking) {
            tracked.write(frame);
            last_frame = frame;
            last_fill = layers.thresh_fill;
            // The job reads only what stays as it is until it has been waited for.
            const cv::Size shown = live_picture_size(r.width, r.height, r.height_resize);
            live_builder.start([&s, &setup, &scratch, &live_picture, frame, n, shown,
                                width = r.width, height = r.height, layers = std::move(layers)] {
                build_shown_composite(frame, layers.contours, layers, n, s.frames, s.fps, width,
                                      height, setup.font, shown, scratch, live_picture);
            });
            picture_pending = true;
            picture_frame = n;
            continue;
        }
        build_shown_composite(frame, layers.contours, layers, n, s.frames, s.fps, r.width, r.height,
                              setup.font, preview_picture_size(r.width, r.height), scratch,
                              preview_picture);
        if ((host.poll_key(1) & 255) == kStopKey)
            break;
    }
    // The last picture, shown and its key asked for as after every other frame.
    show_pending_picture();
    progress.stage = RunStage::Results;

    std::vector<PlacedPicture> pictures;
    if (!tracking && !preview_picture.empty()) {
        pictures.push_back({preview_picture, {0, 0}});
    } else if (tracking && !last_frame.empty()) {
        const cv::Size size = end_picture_size(r.width, r.height);
        pictures.push_back({scale_picture(last_frame, size), {0, 0}});
        pictures.push_back({scale_picture(last_fill, size), {size.width, 0}});
    }
    host.show_in_image_area(pictures);
    ahead.reset();
    reader.reset();
    if (tracking) {
        const std::string problem = tracked.release();
        if (!problem.empty())
            report_tracked_video_problem(host, r, problem);
        release_free_memory();
        host.close_live();
        analyse_and_write_results(s, host, r, out);
    }
}

// What stopped a run, for the user.
std::string failure_reason(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Abandon& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return "there is not enough memory";
    } catch (const std::exception& e) {
        return std::string("an unexpected error: ") + e.what();
    } catch (...) {
        return "an unexpected error";
    }
}

// "frames 5 to 43", "frame 5"
std::string frame_range(long long first, long long last) {
    if (first == last)
        return "frame " + std::to_string(first);
    return "frames " + std::to_string(first) + " to " + std::to_string(last);
}

// What a stopped tracking run leaves: its tracked video and the result files written.
std::string tracking_kept(const RunProgress& progress, const RunRecord& r, const RunResults& out) {
    std::string kept;
    if (r.frames_written > 0 && !r.tracked_video_path.empty()) {
        kept = "The tracked video holds " +
               frame_range(progress.startframe, progress.startframe + r.frames_written - 1);
    } else {
        kept = "No tracked video was kept";
    }
    if (progress.stage != RunStage::Results)
        return kept + "; no analysis was written.";
    std::vector<std::string> files;
    for (const std::string* path :
         {&out.pdf_path, &out.log_path, &out.screenshot_path, &out.workbook_path}) {
        if (!path->empty())
            files.push_back(std::filesystem::u8path(*path).filename().string());
    }
    if (files.empty())
        return kept + "; no other result file was written.";
    kept += "; also written: ";
    for (std::size_t i = 0; i < files.size(); ++i)
        kept += (i ? ", " : "") + files[i];
    return kept + ".";
}

}  // namespace

std::string run_stop_line(const RunProgress& progress, const RunRecord& r, const RunResults& out,
                          const std::string& reason) {
    if (progress.mode == RunMode::Preview) {
        const std::string what =
            progress.stage == RunStage::Setup
                ? "Preview stopped"
                : "Preview of frame " + std::to_string(progress.frame) + " stopped";
        return what + ": " + reason + ". The image area keeps its picture.\n";
    }
    std::string where;
    switch (progress.stage) {
        case RunStage::Setup:
            return "Run stopped before its first frame: " + reason + ". Nothing was written.\n";
        case RunStage::Frames:
            where = "Run stopped at frame " + std::to_string(progress.frame);
            break;
        case RunStage::Results:
            where = "Run stopped after its last frame";
            break;
    }
    return where + ": " + reason + ". " + tracking_kept(progress, r, out) + "\n";
}

RunRecord run_video(const AppState& s, RunHost& host, RunResults* results, PreviewFrames* previews,
                    RunRecord* record) {
    RunRecord own_record;
    RunRecord& r = record ? *record : own_record;
    r = RunRecord{};
    if (s.filename.empty())
        return r;
    RunResults own_results;
    RunResults& out = results ? *results : own_results;
    out = RunResults{};

    RunProgress progress;
    progress.mode = s.preview_tab == 1 ? RunMode::Preview : RunMode::Tracking;
    // Every failure, whatever its kind and wherever it happened (on a worker thread too), ends
    // the run here: one log line says where and why, and what the run has left.
    std::exception_ptr failure;
    try {
        run_steps(s, host, previews, r, out, progress);
        return r;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string reason = failure_reason(failure);
    host.close_live();
    host.log_and_scroll(run_stop_line(progress, r, out, reason));
    try {
        std::rethrow_exception(failure);
    } catch (const Abandon&) {
        throw;
    } catch (...) {
        throw Abandon(reason);
    }
}

}  // namespace skelvanto
