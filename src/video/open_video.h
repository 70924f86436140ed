#pragma once

#include <optional>
#include <string>

#include "video/video_properties.h"

// Opening a video: its facts as the program uses them (whole frame count and rate, frame size,
// the height of the live view), checked in one order, for the window and the command line alike.
namespace skelvanto {

// The width in pixels of a frame in the live results view.
inline constexpr int kLiveViewWidth = 480;

// What a run or an export reads of the opened video.
struct VideoFacts {
    std::string path;
    // The whole-number frame count and rate; placeholders 2 and 1 before a video is opened.
    long long frames = 2;
    long long fps = 1;
    // The frame size, and the height of a frame scaled to kLiveViewWidth pixels of width.
    std::optional<long long> width, height, height_resize;
    // The rate as the video stores it, a real number (29.97, 12.5); 0 when unknown.
    double stored_fps = 0;
};

// What opening found out, as far as it came. Each fact is set once the opening has read it, in
// this order: the file's size, the frame count and rate, the frame size, the live view's height,
// the info line. The first check that fails stops the opening: `refusal` says why, and the facts
// after it stay unset.
struct OpenedVideo {
    std::string path;
    std::string folder;  // the video's folder: everything before the path's last '/'
    std::optional<double> megabytes;
    RawVideoProperties raw;  // what the reader reported
    std::optional<long long> frames, fps;
    std::optional<long long> width, height, height_resize;
    // "Video Info: 640x480, 150 frames, 30 fps, 5.0 seconds, 4.75 mb\n", once the frame size is
    // known.
    std::string info_line;
    std::string refusal;

    bool refused() const { return !refusal.empty(); }
    // The facts of a video that was not refused.
    VideoFacts facts() const;
};

OpenedVideo open_video(const std::string& path);

}  // namespace skelvanto
