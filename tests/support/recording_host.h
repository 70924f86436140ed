#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/abandon.h"
#include "tracking/run_driver.h"

namespace skelvanto::test {

// A run host that hands out chosen control texts and records everything a run shows.
class RecordingHost : public RunHost {
  public:
    SegmentationControlTexts segmentation = {};
    RunControlTexts run = {};
    std::string log;
    std::vector<cv::Mat> live_pictures;
    int live_closed = 0;
    int polls = 0;
    std::vector<PlacedPicture> image_area;
    int image_area_updates = 0;
    // Decides the key of each poll; by default no key.
    std::function<int(const RecordingHost&)> key = [](const RecordingHost&) { return -1; };

    SegmentationControlTexts segmentation_texts() override { return segmentation; }
    RunControlTexts run_texts() override { return run; }
    void log_and_scroll(const std::string& text) override { log += text; }
    void show_live(const cv::Mat& picture) override { live_pictures.push_back(picture.clone()); }
    int poll_key(int) override {
        ++polls;
        return key(*this);
    }
    void close_live() override { ++live_closed; }
    void show_in_image_area(const std::vector<PlacedPicture>& pictures) override {
        image_area = pictures;
        ++image_area_updates;
    }

    // The plot itself is the window's business; the recorder keeps what it was given and leaves
    // a stand-in file where the PDF goes, failing as the PDF would when the folder is missing.
    std::vector<double> plotted;
    int plots = 0;
    std::vector<std::string> screenshots;
    void plot_velocity(const std::vector<double>& vel, double, const std::string& pdf) override {
        std::ofstream out(pdf);
        if (!out)
            throw Abandon("cannot write " + pdf);
        out << "%PDF-stand-in\n";
        plotted = vel;
        ++plots;
    }
    std::string log_text() override { return log; }
    void save_screenshot(const std::string& path) override {
        std::ofstream out(path);
        if (!out)
            throw Abandon("cannot write " + path);
        screenshots.push_back(path);
    }
};

}  // namespace skelvanto::test
