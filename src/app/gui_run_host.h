#pragma once

#include "figures/offscreen_figures.h"
#include "tracking/run_driver.h"

namespace skelvanto {

class MainWindow;

// What a run reports to in the main window: the log, the live results window and its key poll,
// the image area, the plot, the figures' PDFs and the screenshot.
class GuiRunHost : public RunHost {
  public:
    explicit GuiRunHost(MainWindow& w) : w_(w) {}

    void log_and_scroll(const std::string& text) override;
    void show_live(const cv::Mat& picture) override;
    int poll_key(int ms) override;
    void close_live() override;
    void show_in_image_area(const std::vector<PlacedPicture>& pictures) override;
    FigureWriter* figure_writer() override { return &figures_; }
    void show_velocity_plot(const std::vector<double>& vel_interval, double pixel_dist) override;
    std::string log_text() override;
    std::string screenshot_png() override;

  private:
    MainWindow& w_;
    OffscreenFigures figures_;
};

// The run's parameters, taken from the main window's controls as they stand.
RunParameters run_parameters(const MainWindow& w);

// What a run started now reads: the opened video, the regions, the mode and the parameters.
RunInput run_input(const MainWindow& w);

}  // namespace skelvanto
