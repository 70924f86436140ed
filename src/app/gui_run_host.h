#pragma once

#include "tracking/run_driver.h"

namespace skelvanto {

class MainWindow;

// The run driver's view of the main window: control texts, the log, the live results window,
// the key poll and the image area.
class GuiRunHost : public RunHost {
  public:
    explicit GuiRunHost(MainWindow& w) : w_(w) {}

    SegmentationControlTexts segmentation_texts() override;
    RunControlTexts run_texts() override;
    void log_and_scroll(const std::string& text) override;
    void show_live(const cv::Mat& picture) override;
    int poll_key(int ms) override;
    void close_live() override;
    void show_in_image_area(const std::vector<PlacedPicture>& pictures) override;
    void write_velocity_pdf(const std::vector<double>& vel_interval, double pixel_dist,
                            const std::string& path) override;
    void show_velocity_plot(const std::vector<double>& vel_interval, double pixel_dist) override;
    std::string log_text() override;
    std::string screenshot_png() override;

  private:
    MainWindow& w_;
};

}  // namespace skelvanto
