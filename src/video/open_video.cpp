/*
 * Turns the reader's raw properties into the whole numbers the program works with, checking rate
 * and size before deriving further values from them; failures come back as text in the result.
 */
#include "video/open_video.h"

#include <filesystem>
#include <system_error>

#include "common/number_text.h"

namespace skelvanto {

VideoFacts OpenedVideo::facts() const {
    // An unset count or rate becomes 0 here, not the placeholders 2 and 1.
    return {path, frames.value_or(0), fps.value_or(0), width, height, height_resize, raw.fps};
}

OpenedVideo open_video(const std::string& path) {
    OpenedVideo v;
    v.path = path;
    v.folder = folder_part(path);
    std::error_code ec;
    // With `ec`, a missing file ends in a refusal instead of an exception.
    const auto bytes = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    if (ec) {
        v.refusal = "the size of the file cannot be read";
        return v;
    }
    v.megabytes = size_megabytes(bytes);

    v.raw = read_video_properties(path);
    v.frames = truncate_to_whole(v.raw.frame_count);
    v.fps = whole_fps(v.raw.fps);
    if ((v.refusal = frame_rate_refusal(v.raw, *v.fps)).size())
        return v;
    const double duration = duration_seconds(*v.frames, *v.fps);
    v.width = truncate_to_whole(v.raw.width);
    v.height = truncate_to_whole(v.raw.height);
    if ((v.refusal = frame_size_refusal(*v.width, *v.height)).size())
        return v;
    v.height_resize = resized_height(kLiveViewWidth, *v.width, *v.height);
    v.info_line = info_line(*v.width, *v.height, *v.frames, *v.fps, duration, *v.megabytes);
    // Comes last, so a video refused here still has its facts and info line.
    v.refusal = frame_count_refusal(*v.frames, *v.fps);
    return v;
}

}  // namespace skelvanto
