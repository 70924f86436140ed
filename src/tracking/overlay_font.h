#pragma once

#include <QFont>
#include <string>

namespace skelvanto {

// The TrueType file of the overlay font: Arial from its Windows path when that file exists,
// otherwise the file that fontconfig resolves for the family "Arial" (Liberation Sans on Debian).
// Empty when neither exists.
std::string overlay_font_file();

// The overlay font at `pixel_size` pixels, loaded from overlay_font_file(). Throws Abandon when
// the file cannot be loaded. Needs a QGuiApplication.
QFont load_overlay_font(int pixel_size);

}  // namespace skelvanto
