/*
 * Turns the raw figures of a video into the rounded numbers and texts shown for it, and words the
 * reasons for refusing one. The functions share no state. Where a zero would end up as a divisor
 * they throw Abandon, while the refusal functions return a text that is empty when the check
 * passes.
 */
#include "video/video_properties.h"

#include "common/abandon.h"
#include "common/number_text.h"
#include "video/video_reader.h"

namespace skelvanto {

RawVideoProperties read_video_properties(const std::string& path) {
    VideoReader reader(path);
    RawVideoProperties p;
    // The zeros left in p are what frame_rate_refusal recognises as an unreadable file.
    if (!reader.is_open())
        return p;
    p.frame_count = reader.property(VideoProperty::FrameCount);
    p.fps = reader.property(VideoProperty::Fps);
    p.width = reader.property(VideoProperty::Width);
    p.height = reader.property(VideoProperty::Height);
    return p;
}

long long whole_fps(double fps) {
    // The rounding comes first, so the truncation only changes the type.
    return truncate_to_whole(round_half_even(fps));
}

long long resized_height(int width_resize, long long width, long long height) {
    if (width == 0 || height == 0)
        throw Abandon("frame width or height is 0");
    // For 1920x1080 and a new width of 500, 500 / 1.777... is 281.25, which gives 281.
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    return truncate_to_whole(round_half_even(width_resize / aspect));
}

double duration_seconds(long long frames, long long fps) {
    if (fps == 0)
        throw Abandon("frame rate is 0");
    // 100 frames at 30 fps last 3.333... seconds, which gives 3.33.
    return round_to(static_cast<double>(frames) / static_cast<double>(fps), 2);
}

double size_megabytes(std::uintmax_t bytes) {
    return round_to(static_cast<double>(bytes) * 1e-06, 2);
}

std::string info_line(long long width, long long height, long long frames, long long fps,
                      double duration, double megabytes) {
    return "Video Info: " + format_whole(width) + "x" + format_whole(height) + ", " +
           format_whole(frames) + " frames, " + format_whole(fps) + " fps, " +
           format_real(duration) + " seconds, " + format_real(megabytes) + " mb\n";
}

std::string folder_part(const std::string& path) {
    const auto slash = path.rfind('/');
    // The slash is left out: "a/b.avi" gives "a", and "/b.avi" gives an empty text just as "b.avi"
    // does.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string frame_rate_refusal(const RawVideoProperties& raw, long long fps) {
    if (fps != 0)
        return {};
    // Tested before the general text, which would otherwise blame the frame rate of a file that
    // never opened.
    if (raw.frame_count == 0 && raw.fps == 0 && raw.width == 0 && raw.height == 0)
        return "the file cannot be read as a video";
    return "the frame rate " + format_real(raw.fps) + " rounds to 0 fps";
}

std::string frame_size_refusal(long long width, long long height) {
    if (width != 0 && height != 0)
        return {};
    return "the frame size reads as " + format_whole(width) + "x" + format_whole(height);
}

std::string frame_count_refusal(long long frames, long long fps) {
    if (frames < 2) {
        return "the video has " + format_whole(frames) + (frames == 1 ? " frame" : " frames") +
               ", and a run needs at least 2";
    }
    // This also stops a negative rate, which frame_rate_refusal lets pass because it tests for 0
    // only.
    if (fps < 1)
        return "the frame rate " + format_whole(fps) + " fps is below 1";
    return {};
}

}  // namespace skelvanto
