#pragma once

#include <string>

#include "tracking/motion_analysis.h"

class QCustomPlot;

namespace skelvanto {

// The figure's size in pixels (and PDF points): three panels side by side.
inline constexpr int kMotionFigureWidth = 1500;
inline constexpr int kMotionFigureHeight = 480;

// Fills an empty plot with three panels, left to right:
// - the MSD against the lag time on log-log axes, a circle per lag with pairs and a positive
//   MSD, and the fitted 4Dτ + v²τ² as a dashed line over the same lags, D, v and α in the legend;
// - a histogram of the frame-to-frame speeds (Sturges' rule for the number of bins);
// - the path in µm, y downwards as in the frame and both axes to the same scale, each step
//   coloured by its speed on the scale beside it; a gap interrupts the line.
// Empty panels keep their axes and labels.
void fill_motion_figure(QCustomPlot& plot, const MotionAnalysis& motion);

// Writes the figure as a one-page PDF at `path`, replacing a file there. Throws Abandon when the
// file cannot be written completely.
void write_motion_pdf(const std::string& path, const MotionAnalysis& motion);

}  // namespace skelvanto
