#pragma once

#include <string>

#include "tracking/run_parameters.h"
#include "video/open_video.h"

namespace skelvanto {

// The frame rates a tracking run works with. The seed's sheets and velocities take the whole
// number the video stores, as they always have; the motion analysis and track.csv take the real
// rate (29.97, 12.5), so that their times and speeds agree. calibration.fps replaces both, for a
// high-speed recording saved at a playback rate.
struct FrameRates {
    double whole = 0;  // the seed's sheets, report lines and velocities
    double real = 0;   // the motion analysis and track.csv
    bool from_setting = false;
    // What run.json says of the rate: "calibration.fps" or "stored in the video".
    std::string source;
};

// The rates of a run on `video`; a calibration.fps that does not read as a number above 0
// throws (ControlTextError for a text that is no number, BadSetting for one of 0 or below).
FrameRates frame_rates(const VideoFacts& video, const RunParameters& p);

}  // namespace skelvanto
