#pragma once

#include <string>

#include "tracking/field_analysis.h"

class QCustomPlot;

namespace skelvanto {

inline constexpr int kSpeedFrequencyWidth = 640;
inline constexpr int kSpeedFrequencyHeight = 480;

// Fills an empty plot with the speed against the field's frequency: a circle at each frequency's
// mean speed with a bar of its standard deviation (none for a single epoch), and, with a valid
// step-out fit, the fitted curve over the measured range and a dotted line at f_so, the fit's
// values in the legend.
void fill_speed_frequency_figure(QCustomPlot& plot, const FieldAnalysis& field);

// The figure as a one-page PDF at `path`, replacing a file there. Throws Abandon when the file
// cannot be written completely.
void write_speed_frequency_pdf(const std::string& path, const FieldAnalysis& field);

}  // namespace skelvanto
