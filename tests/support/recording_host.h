#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/abandon.h"
#include "tracking/run_driver.h"

namespace skelvanto::test {

// A run host that records everything a run shows, with the control texts a test chooses for
// the run. It is its own figure writer.
class RecordingHost : public RunHost, public FigureWriter {
  public:
    ParameterTexts texts;
    RunParameters parameters() const { return read_run_parameters(texts); }
    std::string log;
    std::vector<cv::Mat> live_pictures;
    int live_closed = 0;
    int polls = 0;
    std::vector<PlacedPicture> image_area;
    int image_area_updates = 0;
    // Decides the key of each poll; by default no key.
    std::function<int(const RecordingHost&)> key = [](const RecordingHost&) { return -1; };

    // Whether the run keeps a tracked video, as the command line's --no-video decides.
    bool tracked_video = true;
    bool keeps_tracked_video() const override { return tracked_video; }

    void log_and_scroll(const std::string& text) override { log += text; }
    // Whether the live pictures are kept, or only counted (a long run's would fill the memory).
    bool keep_live_pictures = true;
    int live_shown = 0;
    void show_live(const cv::Mat& picture) override {
        ++live_shown;
        if (keep_live_pictures)
            live_pictures.push_back(picture.clone());
    }
    int poll_key(int) override {
        ++polls;
        return key(*this);
    }
    void close_live() override { ++live_closed; }
    void show_in_image_area(const std::vector<PlacedPicture>& pictures) override {
        image_area = pictures;
        ++image_area_updates;
    }

    // The plot, the figures and the screen are the window's business; the recorder keeps what
    // it was given and writes stand-ins for the PDFs and the picture.
    std::vector<double> plotted;
    int plots = 0;
    int screenshots = 0;
    FigureWriter* figure_writer() override { return this; }
    void write_velocity_pdf(const std::vector<double>&, double, const std::string& path) override {
        std::ofstream out(path, std::ios::binary);
        out << kPdfStandIn;
        if (!out.flush())
            throw Abandon("cannot write " + path);
    }
    // The motion analysis it was given, and a stand-in for its PDF.
    std::vector<MotionAnalysis> motions;
    void write_motion_pdf(const MotionAnalysis& motion, const std::string& path,
                          const MultiTrackView* = nullptr) override {
        motions.push_back(motion);
        std::ofstream out(path, std::ios::binary);
        out << kPdfStandIn;
        if (!out.flush())
            throw Abandon("cannot write " + path);
    }
    // The field analyses it was given, and a stand-in for their PDF.
    std::vector<FieldAnalysis> fields;
    void write_speed_frequency_pdf(const FieldAnalysis& field, const std::string& path) override {
        fields.push_back(field);
        std::ofstream out(path, std::ios::binary);
        out << kPdfStandIn;
        if (!out.flush())
            throw Abandon("cannot write " + path);
    }
    void show_velocity_plot(const std::vector<double>& vel, double) override {
        plotted = vel;
        ++plots;
    }
    std::string log_text() override { return log; }
    std::string screenshot_png() override {
        ++screenshots;
        return kPngStandIn;
    }

    static constexpr const char* kPdfStandIn = "%PDF-stand-in\n%%EOF\n";
    static constexpr const char* kPngStandIn = "\x89PNG stand-in";
};

// A run with the host's control texts.
inline RunRecord run_video(RunInput input, RecordingHost& host, RunResults* results = nullptr,
                           PreviewFrames* previews = nullptr, RunRecord* record = nullptr) {
    input.parameters = host.parameters();
    return skelvanto::run_video(input, host, results, previews, record);
}

}  // namespace skelvanto::test
