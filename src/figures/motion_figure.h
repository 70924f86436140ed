#pragma once

#include <string>

#include "tracking/motion_analysis.h"
#include "tracking/multi_track_view.h"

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

// The figure of a run that tracked several objects, of the motion figure's size, in two panels:
// - the ensemble MSD against the lag time on log-log axes as the motion figure draws one track's,
//   its fit dashed, and on the right axis the number of tracks that have pairs at each lag;
// - every track's path in µm, y downwards and both axes to the same scale, each track in its
//   colour (track_colour) with its number at its last point; the frames a track was not found
//   in are bridged by a dashed line.
// Empty panels keep their axes and labels.
void fill_tracks_figure(QCustomPlot& plot, const MultiTrackView& multi);

// Writes the motion figure as a one-page PDF at `path`, replacing a file there; with `multi`, the
// tracks figure follows on a second page. Throws Abandon when the file cannot be written
// completely.
void write_motion_pdf(const std::string& path, const MotionAnalysis& motion,
                      const MultiTrackView* multi = nullptr);

}  // namespace skelvanto
