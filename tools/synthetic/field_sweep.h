#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "synthetic_video.h"

// A video of one robot driven by a rotating magnetic field whose frequency is swept in steps, and
// the log of that field with its own clock. The robot moves at the step-out law's speed,
// v = c·f up to f_so and c·(f − √(f² − f_so²)) above, along the logged direction, which changes
// in steps of random length towards the middle of the frame (so that the robot stays in it and
// the heading never repeats a pattern). The log's clock runs `offset_s` ahead of the video's:
// field time = video time + offset_s. A flash (the region lit white for a few frames) is drawn in
// the video and logged with flash 1.
namespace skelvanto::synthetic {

struct FieldSweepOptions {
    double fps = 30;
    int width = 480;
    int height = 360;
    double radius = 9;  // big enough for the default Filter Small (100 px²)
    std::vector<double> frequencies_hz = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20};
    double step_s = 1;       // how long each frequency holds
    double c_px = 5;         // pixels per turn
    double f_so_hz = 12;     // the step-out frequency
    double offset_s = 0.37;  // field time − video time
    double field_mT = 5;
    // The direction holds for a time drawn uniformly from [shortest_s, longest_s].
    double shortest_s = 0.3, longest_s = 0.7;
    int flash_frame = 16;  // the first lit frame, from 1
    int flash_frames = 3;
    cv::Rect flash_region{4, 4, 10, 10};
    std::uint64_t seed = 7;
    std::string fourcc = "FFV1";
};

struct FieldSweep {
    int frames = 0;
    // Each frame's centre in pixels, and when each direction begins (video time, s).
    std::vector<cv::Point2d> centres;
    std::vector<double> direction_changes_s;
};

double sweep_speed_px_s(const FieldSweepOptions& o, double f);

// Writes the video and the log (time_s,frequency_hz,field_mT,direction_deg,coil_x,coil_y,flash).
// Throws std::runtime_error when a file cannot be written, std::invalid_argument for options
// that make no sweep.
FieldSweep write_field_sweep(const FieldSweepOptions& o, const std::filesystem::path& video,
                             const std::filesystem::path& log);

}  // namespace skelvanto::synthetic
