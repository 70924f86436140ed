#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/figure_writer.h"
#include "tracking/run_types.h"

namespace skelvanto {

// A picture for the image area, with its top-left corner in image-area pixels.
struct PlacedPicture {
    cv::Mat image;  // 8-bit BGR or grey
    cv::Point top_left;
};

// Where a run reports to: the log, the live picture and its stop key, the image area, the plot,
// the figures' PDFs and the screenshot. A run takes its parameters as values (RunParameters) and
// asks nothing else of its host, so the window, the tests and the benchmark each implement this
// over what they have. None of it may be called from any thread but the run's own.
class RunHost {
  public:
    virtual ~RunHost() = default;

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

    // What draws the velocity and motion PDFs; a host without one (nullptr) gets neither file.
    virtual FigureWriter* figure_writer() { return nullptr; }
    // Shows the velocity plot in the plot area, replacing the previous figure.
    virtual void show_velocity_plot(const std::vector<double>& vel_interval, double pixel_dist) = 0;
    // Every character of the message log as the text area holds it.
    virtual std::string log_text() = 0;
    // The screenshot rectangle, captured and encoded as a PNG file's bytes. Throws Abandon when
    // the capture fails.
    virtual std::string screenshot_png() = 0;

    // Whether there is a screen to capture; without one the run writes no screenshot file.
    virtual bool has_screen() const { return true; }
    // Whether the run keeps a tracked video; without one it reserves the run's result number all
    // the same but opens no writer.
    virtual bool keeps_tracked_video() const { return true; }

    // A scheduled frame of a tracking run has been tracked and handed to the tracked video: it is
    // the last entry of `record`'s lists, and `contours` are its final layer's contours (the
    // centre is that of the last one).
    virtual void frame_tracked(const RunRecord& record,
                               const std::vector<std::vector<cv::Point>>& contours) {
        (void)record;
        (void)contours;
    }
    // A tracking run's frames are done and it has come to writing `step` of its results:
    // "analysis", "velocity PDF", "motion PDF", "log", "screenshot", "workbook", "overview",
    // "settings". The first comes as soon as the frame loop has ended, before the tracked video
    // is finished.
    virtual void result_step(const std::string& step) { (void)step; }
    // What the stop key stands for in the log line of a run it ended: the key "q" in the live
    // results window, or whatever else makes poll_key give kStopKey.
    virtual std::string stop_cause() const { return "\"q\""; }
};

// The key that ends a tracking loop.
inline constexpr int kStopKey = 'q';

}  // namespace skelvanto
