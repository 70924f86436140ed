#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace skelvanto::test {

struct TestVideoShape {
    int width = 64;
    int height = 48;
    int frames = 10;
    double fps = 10;
    std::string fourcc = "XVID";
};

// Draws frame `index` (from 0) of a test video into `frame`, which arrives filled with white.
using FramePainter = std::function<void(cv::Mat& frame, int index)>;

// A dark disc moving to the right on a white background.
void moving_disc(cv::Mat& frame, int index);

// Every frame different from every other: its index written into its colour and a square.
void numbered_frames(cv::Mat& frame, int index);

// Every frame of a video, read one after another from the first.
std::vector<cv::Mat> read_all_frames(const std::filesystem::path& path);

// How many frames a video file delivers, read one after another from the first; `size`, when
// given, receives the last one's size.
int playable_frames(const std::filesystem::path& path, cv::Size* size = nullptr);

// Same size, type and pixels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b);

// Writes a video through OpenCV and checks that the writer opened. Returns the path.
std::filesystem::path write_test_video(const std::filesystem::path& path,
                                       const TestVideoShape& shape,
                                       const FramePainter& paint = moving_disc);

// Makes `path` with the ffmpeg command-line tool: `arguments` come between the quiet, overwriting
// start of the command and the output path. Fails the test when the tool does not succeed.
std::filesystem::path ffmpeg_video(const std::filesystem::path& path, const std::string& arguments);

// Cuts a file to `fraction` of its size, as a recording that stopped mid-write leaves it.
void truncate_file(const std::filesystem::path& path, double fraction);

// Inverts `count` bytes of a file from byte `from` on, as a bad sector or a faulty copy leaves
// them.
void flip_bytes(const std::filesystem::path& path, std::uintmax_t from, std::size_t count);

// What a broken or hand-made AVI file may claim in its headers, written over what the writer put
// there: the frame count (in the main header and the video stream's length) and the frame rate
// (the video stream's dwScale 1 and dwRate). Throws std::runtime_error when the file has no
// such headers.
struct AviHeaderClaims {
    std::optional<std::uint32_t> frame_count = {};
    std::optional<std::uint32_t> frame_rate = {};
};
void claim_in_avi_header(const std::filesystem::path& path, const AviHeaderClaims& claims);

}  // namespace skelvanto::test
