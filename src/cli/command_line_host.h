#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/run_record.h"
#include "cli/track_csv.h"
#include "common/abandon.h"
#include "figures/offscreen_figures.h"
#include "tracking/run_driver.h"

namespace skelvanto::cli {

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
        if (!frames_done_)
            tell_batch_frames_done();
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

}  // namespace skelvanto::cli
