#pragma once

#include <string>

namespace skelvanto::bench {

// Writes a microscope-like video through OpenCV (FFmpeg, XVID): a dark, slightly irregular object
// crossing a bright, unevenly lit, noisy background along a gentle curve. The same picture as
// tools/make_sample_video draws. Returns false when the writer does not open.
bool write_sample_video(const std::string& path, int frames, int width, int height, double fps);

}  // namespace skelvanto::bench
