/*
 * Scales the overlay to the frame's diagonal and reduces a frame range to its first, step and last
 * frame, keeping no state between calls.
 */
#include "tracking/run_types.h"

#include <cmath>

#include "common/bad_setting.h"
#include "common/number_text.h"

namespace skelvanto {

OverlayGeometry compute_overlay_geometry(int width, int height) {
    // A 1000 x 1000 frame has a diagonal of about 1414, twice 707, so factor 20 gives 40 and the
    // scale bar's y is 1000 - 16 = 984.
    const double diag = std::pow(double(width) * width + double(height) * height, 0.5);
    auto scaled = [diag](double factor) {
        return static_cast<int>(round_half_even(diag / 707 * factor));
    };
    OverlayGeometry g;
    g.font_size = scaled(20);
    g.scalebar_line_width = scaled(4);
    g.scalebar_line_x = width - scaled(5);
    g.scalebar_line_y = height - scaled(8);
    g.scalebar_text_x = width - scaled(4);
    g.scalebar_text_y = g.scalebar_line_y - scaled(4);
    return g;
}

Schedule build_schedule(long long start, long long skip, long long last) {
    if (skip <= 0)
        throw BadSetting("Skip Frame is below 1");
    Schedule schedule{start, skip, start, true};
    if (last < start)
        return schedule;
    schedule.none = false;
    // In unsigned arithmetic the distance fits whatever the signs, and so does every step of it.
    using U = unsigned long long;
    const U distance = U(last) - U(start);
    // The division drops the remainder: start 1, skip 3, last 9 gives 1 + 8 / 3 * 3 = 7.
    schedule.last = static_cast<long long>(U(start) + distance / U(skip) * U(skip));
    return schedule;
}

}  // namespace skelvanto
