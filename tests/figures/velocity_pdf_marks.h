#pragma once

#include <filesystem>

#include <QColor>

#include "support/pdf_tools.h"

// What the light velocity figure shows in a PDF, read back from its rendered page.
namespace skelvanto::test {

inline const QColor kVelocityMarker("#ff7f0e");  // the light figure's marker colour
inline const QColor kVelocityCurve("#1f77b4");   // the light figure's curve colour

inline int markers_in(const std::filesystem::path& pdf) {
    return count_blobs(render_pdf_page(pdf, 100), kVelocityMarker, 40, 6);
}
inline bool has_curve(const std::filesystem::path& pdf) {
    return count_blobs(render_pdf_page(pdf, 100), kVelocityCurve, 40, 20) > 0;
}

}  // namespace skelvanto::test
