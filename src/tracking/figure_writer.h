#pragma once

#include <string>
#include <vector>

#include "tracking/field_analysis.h"
#include "tracking/motion_analysis.h"
#include "tracking/multi_track_view.h"

namespace skelvanto {

// What draws a tracking run's two figures into PDF files. Drawing them takes a plotting library
// that needs Qt Widgets, which tracking does not link: figures/ implements this, and the window
// and the command line hand that implementation to their runs. A run given none writes neither
// PDF.
class FigureWriter {
  public:
    virtual ~FigureWriter() = default;

    // Writes the velocity plot as a one-page PDF into the file at `path`, which the run has
    // created under a temporary name. Throws Abandon when the PDF cannot be written completely.
    virtual void write_velocity_pdf(const std::vector<double>& vel_interval, double pixel_dist,
                                    const std::string& path) = 0;
    // Writes the motion figure (the MSD on log-log axes with its fit, a histogram of the speeds
    // and the path coloured by speed) as a one-page PDF into the file at `path`, created like
    // the velocity PDF's. With `multi`, a run that tracked several objects, a second page shows
    // the ensemble MSD and every track's path. Throws Abandon when the PDF cannot be written
    // completely.
    virtual void write_motion_pdf(const MotionAnalysis& motion, const std::string& path,
                                  const MultiTrackView* multi = nullptr) = 0;
    // Writes the speed against the field's frequency (each frequency's mean with its spread)
    // and the fitted step-out curve as a one-page PDF at `path`, created like the others. Throws
    // Abandon when the PDF cannot be written completely.
    virtual void write_speed_frequency_pdf(const FieldAnalysis& field, const std::string& path) = 0;
};

}  // namespace skelvanto
