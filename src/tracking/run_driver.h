#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/app_state.h"
#include "segmentation/segmentation_pipeline.h"
#include "tracking/overlays.h"
#include "tracking/run_types.h"
#include "tracking/velocity_analysis.h"
#include "video/preview_frames.h"

namespace skelvanto {

// A picture for the image area, with its top-left corner in image-area pixels.
struct PlacedPicture {
    cv::Mat image;  // 8-bit BGR or grey
    cv::Point top_left;
};

// Everything a run needs from the window, so that the driver itself knows no widgets. The GUI
// implements it over the main window; tests implement it with a recorder.
class RunHost {
  public:
    virtual ~RunHost() = default;

    // The controls' texts at the moment of the call.
    virtual SegmentationControlTexts segmentation_texts() = 0;
    virtual RunControlTexts run_texts() = 0;

    // Appends to the message log and scrolls it to its end.
    virtual void log_and_scroll(const std::string& text) = 0;

    // Shows a scaled composite in the live results window "Tracking_Results" at (0, 0), creating
    // the window when it does not exist.
    virtual void show_live(const cv::Mat& picture) = 0;
    // Waits `ms` milliseconds for a key in the live results window; the key code, or -1.
    virtual int poll_key(int ms) = 0;
    // Closes the live results window.
    virtual void close_live() = 0;

    // Deletes every item of the image area, then shows `pictures` there.
    virtual void show_in_image_area(const std::vector<PlacedPicture>& pictures) = 0;

    // Writes the velocity plot as a one-page PDF into the file at `path`, which the run has
    // created under a temporary name. Throws Abandon when the PDF cannot be written completely.
    virtual void write_velocity_pdf(const std::vector<double>& vel_interval, double pixel_dist,
                                    const std::string& path) = 0;
    // Shows the velocity plot in the plot area, replacing the previous figure.
    virtual void show_velocity_plot(const std::vector<double>& vel_interval, double pixel_dist) = 0;
    // Every character of the message log as the text area holds it.
    virtual std::string log_text() = 0;
    // The screenshot rectangle, captured and encoded as a PNG file's bytes. Throws Abandon when
    // the capture fails.
    virtual std::string screenshot_png() = 0;
};

// The key that ends a tracking loop.
inline constexpr int kStopKey = 'q';

// The files a tracking run leaves in the save folder, and what it found.
struct RunResults {
    VelocityAnalysis analysis;
    std::string pdf_path, log_path, screenshot_path, workbook_path;
};

// How far a run came: where a stopped run stopped.
enum class RunStage { Setup, Frames, Results };
struct RunProgress {
    RunMode mode = RunMode::Preview;
    RunStage stage = RunStage::Setup;
    long long frame = 0;       // the frame being handled
    long long startframe = 1;  // the first frame of the tracked video
};

// The one log line of a run that `reason` stopped: where it stopped, why, and what it has left.
std::string run_stop_line(const RunProgress& progress, const RunRecord& record,
                          const RunResults& results, const std::string& reason);

// One preview or tracking run over the opened video, as `state.preview_tab` selects. Returns the
// run's record; with no video open it returns at once and does nothing. Any failure stops the run
// at the point where it happens: the live results window is closed, one line in the log says
// where the run stopped, why, and what it has left, and Abandon is thrown (whatever the kind of
// the failure; a control text that could not be read throws ControlTextError). The reader and the
// tracked-video writer are released on the way out, and frames already written stay in a
// complete file; a tracked video without a frame, or one the disk could not take whole, is
// removed. A run ended with the stop key says so in the log and goes on to its results. The
// result files of a tracking run share one suffix (RunRecord::result_suffix), chosen when the
// run starts so that none of them replaces a file.
// `results`, when given, receives the analysis and the names of the files of a tracking run as
// each is written. `previews`, when given, serves the frame of a preview run and keeps its reader
// for the next preview; without it a preview reads from frame 1 with a reader of its own.
// `record`, when given, is the record the run fills, so that it also shows how far a stopped run
// came.
RunRecord run_video(const AppState& state, RunHost& host, RunResults* results = nullptr,
                    PreviewFrames* previews = nullptr, RunRecord* record = nullptr);

}  // namespace skelvanto
