#include "tracking/run_driver.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/bad_setting.h"
#include "common/number_text.h"
#include "common/processing_threads.h"
#include "common/save_folder.h"
#include "common/timestamp.h"
#include "regions/crop.h"
#include "tracking/background_estimate.h"
#include "tracking/centroid_tracker.h"
#include "tracking/composite.h"
#include "tracking/frame_rates.h"
#include "tracking/leftovers.h"
#include "tracking/live_pictures.h"
#include "tracking/multi_tracker.h"
#include "tracking/overlay_font.h"
#include "tracking/result_files.h"
#include "tracking/stage_drift.h"
#include "video/frame_threads.h"
#include "video/video_reader.h"

namespace skelvanto {

namespace {

// What both kinds of run fix before their first frame.
struct RunSetup {
    RunMode mode = RunMode::Preview;
    std::optional<CropRect> crop;
    OverlayGeometry geometry;
    QFont font;
};

double read_pixel_dist(const RunParameters& p) {
    const double pixel_size = p.real(Param::PixelSize);
    const double magnification = p.real(Param::Magnification);
    const double c_mount = p.real(Param::CMount);
    const double optics = magnification * c_mount;
    if (optics == 0)
        throw BadSetting("Magnification times C-Mount is 0");
    // Each may be huge, tiny or inf, and so may their quotient, which then shows as such; only
    // inf over inf gives no value at all.
    const double pixel_dist = pixel_size / optics;
    if (std::isnan(pixel_dist)) {
        throw BadSetting("Pixel Size / (Magnification times C-Mount) is " +
                         format_real(pixel_size) + " / " + format_real(optics) +
                         ", no number of μm per pixel");
    }
    return pixel_dist;
}

void set_frame_size(const std::optional<CropRect>& crop, const VideoFacts& s, RunRecord& r) {
    if (crop) {
        r.width = crop->width();
        r.height = crop->height();
        if (r.width == 0 || r.height == 0)
            throw BadSetting("the crop is 0 pixels wide or high");
        r.height_resize =
            static_cast<int>(round_half_even(kLiveViewWidth / (double(r.width) / r.height)));
        return;
    }
    if (!s.width || !s.height || !s.height_resize) {
        throw Abandon("the video's frame size is unknown");
    }
    r.width = static_cast<int>(*s.width);
    r.height = static_cast<int>(*s.height);
    r.height_resize = static_cast<int>(*s.height_resize);
}

// The start of every run: its time stamp, the calibration, the save folder, the frame size and
// the overlay font.
RunSetup set_up_run(const RunInput& in, RunRecord& r) {
    RunSetup setup;
    setup.mode = in.mode;
    r.time_RunVideo = timestamp();
    r.pixel_dist = read_pixel_dist(in.parameters);
    create_save_folder(in.save_folder);
    setup.crop = crop_in_force(in.regions, in.video.width, in.video.height);
    set_frame_size(setup.crop, in.video, r);
    setup.geometry = compute_overlay_geometry(r.width, r.height);
    setup.font = load_overlay_font(setup.geometry.font_size);
    return setup;
}

// Read as each frame is drawn; the scale bar's length only when the bar is drawn.
OverlaySettings overlay_settings(const RunParameters& p, const RunSetup& setup,
                                 const RunRecord& r) {
    OverlaySettings o;
    o.geometry = setup.geometry;
    o.font = setup.font;
    o.add_scalebar = p.on(Param::ShowScaleBar);
    if (o.add_scalebar) {
        o.scalebar_um = p.whole(Param::ScaleBarLength);
        o.scalebar_label = p.text(Param::ScaleBarLength);
    }
    o.pixel_dist = r.pixel_dist;
    o.mode = setup.mode;
    return o;
}

// A frame a preview needs and the reader could not deliver (past the end of the file, or
// unreadable) ends the preview; so does a crop with no pixel of it.
cv::Mat usable_frame(cv::Mat frame, const std::optional<CropRect>& crop) {
    if (frame.empty())
        throw Abandon("the frame cannot be read");
    if (crop) {
        frame = cut_to_crop(frame, *crop);
        if (frame.empty())
            throw BadSetting("the crop holds no pixel of the frame");
    }
    return frame;
}

// A video that holds no frame `n`, the first frame the reader could not deliver, although the
// run was to reach it. Past the frame count the video states, the video is shorter than End
// Frame; before it, the frame is there but does not decode (a damaged or truncated file).
std::string missing_frame_words(long long n, long long frame_count, const char* past_what,
                                long long past_value) {
    if (n > frame_count) {
        return std::string(past_what) + " " + std::to_string(past_value) +
               " is past the last frame, " + std::to_string(n - 1) + ", of this video";
    }
    return "Frame " + std::to_string(n) + " cannot be decoded";
}

// Stops a run that has tracked nothing at frame `n`, which the reader could not deliver: past
// the stated frame count Start Frame never comes, which is the setting's doing; a file that
// delivers not even the frame it states (gone, or unreadable) cannot be said to end early.
[[noreturn]] void no_frame_to_track(long long n, long long frame_count, long long startframe) {
    if (n > frame_count)
        throw BadSetting(missing_frame_words(n, frame_count, "Start Frame", startframe));
    throw Abandon("the frame cannot be read");
}

// The frames end where the video's do. With frames tracked, the run keeps them as the stop key
// would: their analysis and files are worth as much as those of a run the user ended. Without
// any, there is nothing to analyse and the run stops.
void end_with_the_video(long long n, const VideoFacts& s, long long startframe, RunRecord& r,
                        RunHost& host) {
    if (r.processed_frames.empty())
        no_frame_to_track(n, s.frames, startframe);
    const std::string words = missing_frame_words(n, s.frames, "End Frame", r.frame_end);
    r.video_ended = n > s.frames
                        ? words + "; the run ended there."
                        : words + "; the run ended after frame " + std::to_string(n - 1) + ".";
    host.log_and_scroll(r.video_ended + "\n");
}

// The time and number of a processed frame, its centre, and whether its outline reaches the
// border of the frame.
void record_processed(long long n, const SegmentationLayers& layers, RunRecord& r) {
    if (r.fps == 0)
        throw Abandon("the video's frame rate is 0");
    r.t.push_back(double(n - 1) / r.fps);
    r.processed_frames.push_back(n);
    track_centre(layers.contours, r);
    if (outline_touches_border(layers.contours, r.width, r.height))
        ++r.frames_at_edge;
}

// How many objects each frame gives: 1 for the one object of a run as it always was, 0 for
// every object.
long long objects_to_track(const RunParameters& p) {
    const long long n = p.whole(Param::MaxObjects);
    if (n < 0) {
        throw BadSetting("tracking.max_objects is " + std::to_string(n) +
                         "; it takes 1 or more, or \"all\"");
    }
    return n;
}

LinkSettings link_settings(const RunParameters& p, double pixel_dist) {
    const double speed_um_s = p.real(Param::MaxSpeed);
    if (!(std::isfinite(speed_um_s) && speed_um_s > 0)) {
        throw BadSetting("tracking.max_speed_um_s is " + format_real(speed_um_s) +
                         "; it takes a speed above 0");
    }
    const long long gap = p.whole(Param::MaxGapFrames);
    if (gap < 0 || gap > 1000000) {
        throw BadSetting("tracking.max_gap_frames is " + std::to_string(gap) +
                         "; it takes 0 to 1000000 frames");
    }
    LinkSettings link;
    link.max_speed_px_s = speed_um_s / pixel_dist;
    if (!(std::isfinite(link.max_speed_px_s) && link.max_speed_px_s > 0)) {
        throw BadSetting("tracking.max_speed_um_s of " + format_real(speed_um_s) + " μm/s is " +
                         format_real(link.max_speed_px_s) +
                         " pixels per second at this calibration, no speed to link objects by");
    }
    link.max_gap_frames = static_cast<int>(gap);
    return link;
}

// The times of the scheduled frames that the video states it has, chosen as the motion analysis
// chooses them, so that linking widens its gate by the same times the analysis reads. A frame
// past those (the video holds more than its header says) takes frame / fps.
class PlannedTimes {
  public:
    PlannedTimes(const VideoFacts& s, const Schedule& schedule, const RunRecord& r,
                 bool rate_from_setting)
        : schedule_(schedule), real_fps_(r.real_fps) {
        std::vector<long long> frames;
        for (long long n = schedule.first; n <= std::min(schedule.last, s.frames);
             n += schedule.step)
            frames.push_back(n);
        chosen_ = choose_motion_times(s, frames, r.fps, r.real_fps, rate_from_setting);
    }
    double at(long long n) const {
        const auto i = static_cast<std::size_t>((n - schedule_.first) / schedule_.step);
        if (schedule_.contains(n) && i < chosen_.times.size())
            return chosen_.times[i];
        return double(n - 1) / real_fps_;
    }
    const MotionTimes& chosen() const { return chosen_; }

  private:
    Schedule schedule_;
    double real_fps_;
    MotionTimes chosen_;
};

// The background of a preview of frame `n`, estimated over the frames a tracking run with these
// settings would track, or kept from the last preview; empty when the subtraction is off. A
// new estimate is said in the log.
BackgroundCorrection preview_background(const RunInput& in, RunHost& host, PreviewFrames& frames,
                                        BackgroundCache& cache, const RunSetup& setup,
                                        long long n) {
    const RunParameters& p = in.parameters;
    if (!p.on(Param::BackgroundSubtract))
        return {};
    const Schedule schedule = build_schedule(p.whole(Param::StartFrame), p.whole(Param::SkipFrame),
                                             end_frame(p, in.video.frames));
    if (schedule.empty())
        throw BadSetting("no frame is scheduled: Start Frame comes after End Frame");
    const BackgroundPlan plan = background_plan(p, schedule);
    bool fresh = false;
    BackgroundCorrection background =
        plan.rolling() ? cache.rolling(frames, in.video, setup.crop, plan, n, &fresh)
                       : cache.sampled(frames, in.video, setup.crop, plan, &fresh);
    if (fresh)
        host.log_and_scroll(background_log_line(plan, background.level));
    return background;
}

// The drift meter of a run with drift.correct on; none otherwise.
std::optional<DriftMeter> drift_meter(const RunParameters& p, RunRecord& r) {
    if (!p.on(Param::DriftCorrect))
        return std::nullopt;
    const long long reanchor = p.whole(Param::DriftReanchorFrames);
    if (reanchor < 1) {
        throw BadSetting("drift.reanchor_frames is " + std::to_string(reanchor) +
                         "; it takes 1 or more frames");
    }
    r.drift.active = true;
    r.drift.centre = frame_centre({r.width, r.height});
    return DriftMeter({p.on(Param::DriftRotation), reanchor});
}

// The corrected path of a run of one object beside its path: where the object went on the
// sample, drawn from where the sample lay in the first tracked frame.
const cv::Scalar kCorrectedPathColour(255, 144, 30);

// A preview: one pass over the frame Preview Frame names, through `previews`, which goes on
// from where the previous preview left its reader. The image area then shows the frame's
// composite (or nothing, for a Preview Frame below 1).
void run_preview(const RunInput& in, RunHost& host, PreviewFrames* previews,
                 BackgroundCache* backgrounds, RunRecord& r, RunProgress& progress) {
    const VideoFacts& s = in.video;
    const RunParameters& p = in.parameters;
    const RunSetup setup = set_up_run(in, r);
    // A preview reads no calibration.fps: its times are never shown.
    r.fps = r.real_fps = double(s.fps);
    const long long n = p.whole(Param::PreviewFrame);
    r.frame_end = n;
    PreviewFrames own_previews;
    PreviewFrames& frames = previews ? *previews : own_previews;
    frames.set_cache_mb(p.whole(Param::PreviewCacheMb));
    BackgroundCache own_backgrounds;

    progress.stage = RunStage::Frames;
    cv::Mat picture;
    if (n >= 1) {
        progress.frame = n;
        // Before the frame itself, so that the reader is left at the frame shown.
        const BackgroundCorrection background = preview_background(
            in, host, frames, backgrounds ? *backgrounds : own_backgrounds, setup, n);
        const cv::Mat read = frames.frame(s.path, n, s.frames);
        for (long long come_to = 1; come_to <= n; ++come_to)
            r.Fc.push_back(come_to);
        cv::Mat frame = usable_frame(read, setup.crop);
        const SegmentationLayers layers = ImageProcessing(
            frame, n, p.segmentation.get(), in.regions.mask, true,
            [&host](const std::string& line) { host.log_and_scroll(line); }, &background);
        record_processed(n, layers, r);
        draw_overlays(frame, FrameKind::Processed, r.pts, overlay_settings(p, setup, r));
        CompositeScratch scratch;
        build_shown_composite(
            frame, layers.contours, layers, n, s.frames, s.fps, r.width, r.height, setup.font,
            preview_picture_size(r.width, r.height, composite_columns(layers)), scratch, picture);
        // As after every frame a run shows; a preview has no frame to stop before.
        host.poll_key(1);
    }
    progress.stage = RunStage::Results;
    std::vector<PlacedPicture> pictures;
    if (!picture.empty())
        pictures.push_back({picture, {0, 0}});
    host.show_in_image_area(pictures);
}

// A tracking run: every frame from the first to the last scheduled one is read (on a worker
// thread, never past the last scheduled frame), the frames from Start Frame on are written into
// the tracked video with the path and the scale bar, the scheduled ones segmented and tracked
// first; then come the analysis and the result files.
void run_tracking(const RunInput& in, RunHost& host, PreviewFrames* previews,
                  BackgroundCache* backgrounds, RunRecord& r, RunResults& out,
                  RunProgress& progress) {
    const VideoFacts& s = in.video;
    const RunParameters& p = in.parameters;
    const RunSetup setup = set_up_run(in, r);
    // What a killed run left in the folder goes before this run adds its own files.
    if (in.save_folder) {
        for (const std::string& line : clear_leftovers(*in.save_folder))
            host.log_and_scroll(line);
    }
    const FrameRates rates = frame_rates(s, p);
    r.fps = rates.whole;
    r.real_fps = rates.real;
    std::optional<VideoReader> reader(std::in_place, s.path);

    TrackedVideo tracked(r);
    tracked.open(in, host);
    const long long startframe = p.whole(Param::StartFrame);
    const long long skipframe = p.whole(Param::SkipFrame);
    const long long last = end_frame(p, s.frames);
    r.skipframe_list = build_schedule(startframe, skipframe, last);
    if (r.skipframe_list.empty())
        throw BadSetting("no frame is scheduled: Start Frame comes after End Frame");
    progress.startframe = startframe;
    const long long last_scheduled = r.skipframe_list.last;
    r.frame_end = last;

    // The background: one estimate from sampled frames now, or a window that moves with the
    // frames as they are read.
    const BackgroundPlan background = background_plan(p, r.skipframe_list);
    BackgroundCorrection sampled_background;
    if (background.on && !background.rolling()) {
        PreviewFrames own_frames(FrameAccess::FromKeyframes);
        BackgroundCache own_backgrounds;
        sampled_background =
            (backgrounds ? *backgrounds : own_backgrounds)
                .sampled(previews ? *previews : own_frames, s, setup.crop, background);
    }
    if (background.on) {
        host.log_and_scroll(background_log_line(
            background,
            background.rolling() ? std::nullopt : std::optional<int>(sampled_background.level)));
    }

    PathTrace path;
    std::optional<DriftMeter> drift = drift_meter(p, r);
    PathTrace corrected_path;
    std::vector<cv::Point> corrected_pts;
    // Several objects: each processed frame's objects linked into tracks, drawn in their colours.
    std::optional<MultiTracker> multi;
    std::optional<PlannedTimes> planned;
    if (const long long objects = objects_to_track(p); objects != 1) {
        multi.emplace(link_settings(p, r.pixel_dist), objects);
        planned.emplace(s, r.skipframe_list, r, rates.from_setting);
    }
    const std::vector<cv::Point> no_points;
    // The path (of the one object, or of every track) and the scale bar.
    auto draw_paths = [&](cv::Mat& frame, FrameKind kind) {
        if (!multi) {
            if (drift)
                corrected_path.draw(frame, corrected_pts, kCorrectedPathColour);
            draw_overlays(frame, kind, r.pts, overlay_settings(p, setup, r), &path);
            return;
        }
        multi->draw(frame, setup.font);
        draw_overlays(frame, kind, no_points, overlay_settings(p, setup, r));
    };

    cv::Mat last_frame, last_fill;
    // The frames of the overview picture, and the overlays of the tracked video for its scale bar.
    OverviewSource overview{OverviewFrames(r.skipframe_list), {}};
    CompositeScratch scratch;
    std::optional<ReadAhead> ahead(std::in_place, *reader, std::min(last_scheduled, r.frame_end));
    std::optional<RollingFrames> rolling;
    if (background.on && background.rolling())
        rolling.emplace([&ahead] { return ahead->next(); }, background, setup.crop);
    LivePictures live(host);
    // A failure while a picture is shown is a failure at that picture's frame.
    auto show_picture = [&] {
        if (!live.pending())
            return false;
        const long long handling = progress.frame;
        progress.frame = live.frame();
        if (live.show_pending())
            return true;
        progress.frame = handling;
        return false;
    };
    auto scheduled = [&](long long n) { return r.skipframe_list.contains(n); };

    progress.stage = RunStage::Frames;
    r.timing.frames_start = read_clocks();
    const double run_thread_start_cpu = thread_cpu_seconds();
    for (long long n = 1; n <= r.frame_end; ++n) {
        progress.frame = n;
        // Segmenting this frame while the previous picture is built: its steps up to the
        // segmentation record nothing, and a failure among them waits for that picture.
        const bool alongside_picture = live.pending() && scheduled(n);
        if (live.pending() && !alongside_picture && show_picture())
            break;
        cv::Mat frame;
        SegmentationLayers layers;
        std::exception_ptr failure;
        bool video_ended = false;
        try {
            if (!alongside_picture)
                r.Fc.push_back(n);
            if (n > last_scheduled)
                break;
            frame = rolling ? rolling->next() : ahead->next();
            if (n < startframe) {
                // A dropped frame before Start Frame is no loss; one at the video's end means
                // that Start Frame can never come.
                if (frame.empty() && n >= s.frames)
                    no_frame_to_track(n, s.frames, startframe);
                continue;
            }
            video_ended = frame.empty();
            if (!video_ended) {
                frame = usable_frame(frame, setup.crop);
                if (!scheduled(n)) {
                    draw_paths(frame, FrameKind::Unscheduled);
                    tracked.write(frame);
                    continue;
                }
                const BackgroundCorrection correction =
                    rolling ? rolling->background() : sampled_background;
                layers = ImageProcessing(
                    frame, n, p.segmentation.get(), in.regions.mask, false,
                    [&host](const std::string& line) { host.log_and_scroll(line); }, &correction);
            }
        } catch (...) {
            if (!alongside_picture)
                throw;
            failure = std::current_exception();
        }
        if (alongside_picture) {
            if (show_picture())
                break;
            if (failure)
                std::rethrow_exception(failure);
            r.Fc.push_back(n);
        }
        if (video_ended) {
            end_with_the_video(n, s, startframe, r, host);
            break;
        }
        record_processed(n, layers, r);
        if (drift) {
            r.drift.frames.push_back(n);
            r.drift.poses.push_back(drift->measure(frame, layers.thresh_small));
            const cv::Point2d at = r.drift.corrected(n, r.centroids.back());
            if (!multi && !r.failed.back() && std::isfinite(at.x) && std::isfinite(at.y))
                corrected_pts.emplace_back(int(std::lround(at.x)), int(std::lround(at.y)));
        }
        if (multi)
            multi->add_frame(n, planned->at(n), layers.thresh_small);
        // As read, before the path is drawn on it.
        overview.frames.keep(n, frame, layers.contours);
        draw_paths(frame, FrameKind::Processed);
        if (overview.frames.first().number == n)
            overview.overlays = overlay_settings(p, setup, r);
        tracked.write(frame);
        host.frame_tracked(r, layers.contours);
        last_frame = frame;
        last_fill = layers.thresh_fill;
        const cv::Size shown = live_picture_size(r.width, r.height, r.height_resize);
        // The live window keeps its eight tiles: the background column is the previews'.
        layers.background.release();
        live.start(n, [&s, &setup, &scratch, frame, n, shown, width = r.width, height = r.height,
                       layers = std::move(layers)](cv::Mat& picture) {
            build_shown_composite(frame, layers.contours, layers, n, s.frames, s.fps, width, height,
                                  setup.font, shown, scratch, picture);
        });
    }
    // The last picture, shown and its key asked for as after every other frame.
    show_picture();
    if (multi) {
        r.multi = multi->finish();
        r.multi.times_source = planned->chosen().source;
        r.multi.times_line = planned->chosen().line;
        describe_track(r.multi.longest, r);
    }
    r.timing.frames_end = read_clocks();
    r.timing.run_thread_cpu_s = thread_cpu_seconds() - run_thread_start_cpu;
    r.timing.decode_cpu_s = ahead->cpu_seconds();
    r.timing.pictures_cpu_s = live.cpu_seconds();
    progress.stage = RunStage::Results;
    // The first result step: finishing the tracked video already belongs to the results, and a
    // host learns here that the frames are done.
    host.result_step("analysis");

    std::vector<PlacedPicture> pictures;
    if (!last_frame.empty()) {
        const cv::Size size = end_picture_size(r.width, r.height);
        pictures.push_back({scale_picture(last_frame, size), {0, 0}});
        pictures.push_back({scale_picture(last_fill, size), {size.width, 0}});
    }
    host.show_in_image_area(pictures);
    rolling.reset();
    ahead.reset();
    reader.reset();
    tracked.release(host);
    r.timing.encode_cpu_s = tracked.encode_cpu_seconds();
    release_free_memory();
    host.close_live();
    analyse_and_write_results(in, host, r, overview, out);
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
         {&out.pdf_path, &out.motion_pdf_path, &out.log_path, &out.screenshot_path,
          &out.workbook_path, &out.drift_path, &out.overview_path, &out.settings_path}) {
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

RunRecord run_video(const RunInput& in, RunHost& host, RunResults* results, PreviewFrames* previews,
                    RunRecord* record, BackgroundCache* backgrounds) {
    RunRecord own_record;
    RunRecord& r = record ? *record : own_record;
    r = RunRecord{};
    if (in.video.path.empty())
        return r;
    RunResults own_results;
    RunResults& out = results ? *results : own_results;
    out = RunResults{};

    RunProgress progress;
    progress.mode = in.mode;
    // Every failure, whatever its kind and wherever it happened (on a worker thread too), ends
    // the run here: one log line says where and why, and what the run has left.
    std::exception_ptr failure;
    try {
        if (progress.mode == RunMode::Tracking)
            run_tracking(in, host, previews, backgrounds, r, out, progress);
        else
            run_preview(in, host, previews, backgrounds, r, progress);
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
