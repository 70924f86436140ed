/*
 * Picks a run's two frame rates from one source: the setting when it holds its own number,
 * otherwise the opened video.
 */
#include "tracking/frame_rates.h"

#include <cmath>

#include "common/bad_setting.h"
#include "common/number_text.h"

namespace skelvanto {

FrameRates frame_rates(const VideoFacts& video, const RunParameters& p) {
    FrameRates rates;
    if (!takes_stored_rate(p.text(Param::FrameRate))) {
        const double fps = p.real(Param::FrameRate);
        // 0, negative values and nan fail the first test; inf passes it and is caught by the
        // second.
        if (!(fps > 0) || !std::isfinite(fps))
            throw BadSetting("calibration.fps " + p.text(Param::FrameRate) +
                             " is not a frame rate above 0");
        // The setting goes into both unrounded, so 12.5 makes whole 12.5 too.
        rates.whole = rates.real = fps;
        rates.from_setting = true;
        rates.source = "calibration.fps";
        return rates;
    }
    rates.whole = static_cast<double>(video.fps);
    // A reader that reports no real rate leaves the whole one, which the opening checked.
    rates.real =
        video.stored_fps > 0 && std::isfinite(video.stored_fps) ? video.stored_fps : rates.whole;
    rates.source = "stored in the video";
    return rates;
}

}  // namespace skelvanto
