#pragma once

#include "tracking/figure_writer.h"

namespace skelvanto {

// The run's PDFs drawn offscreen: one implementation for the window and the command line. Needs a
// QApplication, since a plot is a widget even when it is never shown.
class OffscreenFigures : public FigureWriter {
  public:
    void write_velocity_pdf(const std::vector<double>& vel_interval, double pixel_dist,
                            const std::string& path) override;
    void write_motion_pdf(const MotionAnalysis& motion, const std::string& path,
                          const MultiTrackView* multi = nullptr) override;
    void write_speed_frequency_pdf(const FieldAnalysis& field, const std::string& path) override;
};

}  // namespace skelvanto
