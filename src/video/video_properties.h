#pragma once

#include <cstdint>
#include <string>

namespace skelvanto {

// What the reader reports about a video, as reals, before any rounding.
struct RawVideoProperties {
    double frame_count = 0;
    double fps = 0;
    double width = 0;
    double height = 0;
};

// Opens a reader on `path`, reads the four properties and releases it; reads no frame. A file
// that cannot be opened reports 0 for everything.
RawVideoProperties read_video_properties(const std::string& path);

// Frame rate rounded to a whole number, ties to even (29.97 -> 30, 12.5 -> 12, 0.5 -> 0).
long long whole_fps(double fps);

// Height of a frame scaled to `width_resize` pixels of width: width_resize / (width / height),
// both divisions real, rounded ties to even. Throws Abandon when width or height is 0.
long long resized_height(int width_resize, long long width, long long height);

// Duration in seconds rounded to 2 decimals. Throws Abandon when fps is 0.
double duration_seconds(long long frames, long long fps);

// File size in megabytes (bytes * 1e-06) rounded to 2 decimals.
double size_megabytes(std::uintmax_t bytes);

// "Video Info: 1920x1080, 300 frames, 30 fps, 10.0 seconds, 12.35 mb\n"
std::string info_line(long long width, long long height, long long frames, long long fps,
                      double duration, double megabytes);

// Everything before the last '/' of a path ("" when there is none).
std::string folder_part(const std::string& path);

// Why an opening refuses a video, in the order it checks, or an empty text when the check
// passes: a frame rate that rounds to 0 (a file the reader cannot open reads 0 for everything),
// a frame size with a side of 0, fewer than two frames or a frame rate below 1.
std::string frame_rate_refusal(const RawVideoProperties& raw, long long fps);
std::string frame_size_refusal(long long width, long long height);
std::string frame_count_refusal(long long frames, long long fps);

}  // namespace skelvanto
