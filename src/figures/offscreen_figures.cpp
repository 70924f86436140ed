/*
 * Passes each of the run's PDFs on to the free function that draws and saves it, holding no state,
 * so an Abandon thrown there reaches the caller unchanged.
 */
#include "figures/offscreen_figures.h"

#include "figures/motion_figure.h"
#include "figures/speed_frequency_figure.h"
#include "figures/velocity_figure.h"

namespace skelvanto {

void OffscreenFigures::write_velocity_pdf(const std::vector<double>& vel_interval,
                                          double pixel_dist, const std::string& path) {
    // The qualifier is needed: inside the class the bare name finds the member, which hides the
    // free function.
    skelvanto::write_velocity_pdf(path, vel_interval, pixel_dist);
}

void OffscreenFigures::write_motion_pdf(const MotionAnalysis& motion, const std::string& path,
                                        const MultiTrackView* multi) {
    skelvanto::write_motion_pdf(path, motion, multi);
}

void OffscreenFigures::write_speed_frequency_pdf(const FieldAnalysis& field,
                                                 const std::string& path) {
    skelvanto::write_speed_frequency_pdf(path, field);
}

}  // namespace skelvanto
