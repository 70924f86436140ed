#pragma once

#include <string>

namespace skelvanto::tools {

// Writes a microscope-like video through OpenCV (FFmpeg, XVID): a dark, slightly irregular object
// crossing a bright, unevenly lit, noisy background along a gentle curve.
// Used by make_sample_video and the benchmark. Returns false when the writer does not open.
bool write_sample_video(const std::string& path, int frames, int width, int height, double fps);

}  // namespace skelvanto::tools
