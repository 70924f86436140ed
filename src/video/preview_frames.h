#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "video/video_reader.h"

namespace skelvanto {

// The frames of preview runs. Between runs it keeps its reader open where the last preview left
// it, and the frame it delivered last, tied to the file's identity (path, device and inode, size,
// modification time). Asking for the same frame again decodes nothing; asking for a later one
// decodes only the frames in between; asking for an earlier one starts a new reader at frame 1.
// Nothing seeks, so every frame is exactly the one a fresh read from frame 1 gives.
class PreviewFrames {
  public:
    PreviewFrames();
    ~PreviewFrames();
    PreviewFrames(const PreviewFrames&) = delete;
    PreviewFrames& operator=(const PreviewFrames&) = delete;

    // Frame `n` (from 1, n >= 1) of the video at `path`, as its own copy, or an empty Mat when
    // the reader cannot deliver it. The frames before it are dropped; one of them that is missing
    // while its number is at or past `frame_count` throws Abandon, as every later frame is
    // missing too.
    cv::Mat frame(const std::string& path, long long n, long long frame_count);

    // Closes the reader and drops the kept frame.
    void forget();

    // Frames decoded since construction: what the previews cost.
    long long decoded() const { return decoded_; }

  private:
    struct Identity {
        std::string path;
        std::uintmax_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identify(const std::string& path);

    std::optional<Identity> identity_;
    std::unique_ptr<VideoReader> reader_;
    long long position_ = 0;  // frames the reader has read
    cv::Mat last_;            // frame `position_` as read; empty when it could not be read
    long long decoded_ = 0;
};

}  // namespace skelvanto
