#pragma once

#include <string>
#include <vector>

class QCustomPlot;

namespace skelvanto {

enum class PlotStyle { Light, Dark };

// Fills an empty plot with the velocity figure: a circle at (i, v_i) for i = 1..n with a light
// grey error bar of ±pixel_dist / 2 and no caps, and, when at least four points allow it, the
// not-a-knot cubic spline through them evaluated at 300 points from 1 to n.
void fill_velocity_figure(QCustomPlot& plot, const std::vector<double>& vel_interval,
                          double pixel_dist, PlotStyle style);

// Writes the light figure as a one-page PDF at the default figure size (640 x 480), replacing a
// file at `path`. Throws Abandon when the file cannot be written completely.
void write_velocity_pdf(const std::string& path, const std::vector<double>& vel_interval,
                        double pixel_dist);

}  // namespace skelvanto
