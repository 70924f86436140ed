/*
 * Makes small videos for tests, through OpenCV or the ffmpeg tool, damages them on purpose and
 * reads them back. A painter draws each generated frame; the damaging functions then work in place
 * on the finished file, by cutting it, inverting bytes or rewriting AVI header fields. Reading
 * goes either through the program's own VideoReader or through OpenCV's capture, which only counts
 * frames.
 */
#include "support/test_video.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "video/video_reader.h"

namespace skelvanto::test {

void moving_disc(cv::Mat& frame, int index) {
    const int radius = std::max(2, frame.rows / 8);
    // In a 64 x 48 frame the radius is 6, so the centre starts at x = 8 and moves 2 pixels a
    // frame; at index 28 it reaches 64 and wraps to 0.
    const int x = radius + 2 + index * 2;
    cv::circle(frame, {x % frame.cols, frame.rows / 2}, radius, cv::Scalar(30, 30, 30), cv::FILLED);
}

void numbered_frames(cv::Mat& frame, int index) {
    // Multiplying by an odd number modulo 256 is one-to-one, so the first 256 indices give
    // different colours: index 37 gives (3, 225, 49).
    frame.setTo(cv::Scalar(index * 7 % 256, index * 13 % 256, index * 29 % 256));
    cv::rectangle(frame, cv::Rect(index % 50, 5, 8, 8), cv::Scalar(0, 0, 0), cv::FILLED);
}

std::vector<cv::Mat> read_all_frames(const std::filesystem::path& path) {
    std::vector<cv::Mat> frames;
    VideoReader reader(path.string());
    for (cv::Mat f = reader.read_next(); !f.empty(); f = reader.read_next())
        frames.push_back(f);
    return frames;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type come first because cv::norm throws on matrices that differ in them. The
    // infinity norm is the largest single difference, so 0 means that all values are equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::filesystem::path write_test_video(const std::filesystem::path& path,
                                       const TestVideoShape& shape, const FramePainter& paint) {
    const auto& f = shape.fourcc;
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]), shape.fps,
                           cv::Size(shape.width, shape.height));
    EXPECT_TRUE(writer.isOpened()) << "cannot write test video " << path;
    for (int i = 0; i < shape.frames; ++i) {
        // A new white frame each time, so nothing painted for an earlier index remains.
        cv::Mat frame(shape.height, shape.width, CV_8UC3, cv::Scalar(255, 255, 255));
        paint(frame, i);
        writer.write(frame);
    }
    // Closes the file, so that it is complete before the caller gets its path.
    writer.release();
    return path;
}

std::filesystem::path ffmpeg_video(const std::filesystem::path& path,
                                   const std::string& arguments) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

void truncate_file(const std::filesystem::path& path, double fraction) {
    const auto size = std::filesystem::file_size(path);
    // The product is rounded down: half of 1001 bytes leaves 500.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(double(size) * fraction));
}

void flip_bytes(const std::filesystem::path& path, std::uintmax_t from, std::size_t count) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes(count, '\0');
    file.seekg(std::streamoff(from));
    file.read(bytes.data(), std::streamsize(count));
    // A range reaching past the end of the file throws here, before anything is written.
    if (std::size_t(file.gcount()) != count)
        throw std::runtime_error("cannot read the bytes to flip in " + path.string());
    for (char& c : bytes)
        c = static_cast<char>(~c);
    // Reading moved the position past the range, and a file stream also needs a seek between
    // reading and writing.
    file.seekp(std::streamoff(from));
    file.write(bytes.data(), std::streamsize(count));
    if (!file)
        throw std::runtime_error("cannot flip bytes in " + path.string());
}

int playable_frames(const std::filesystem::path& path, cv::Size* size) {
    cv::VideoCapture capture(path.string(), cv::CAP_FFMPEG);
    int n = 0;
    for (cv::Mat frame; capture.read(frame);) {
        // Overwritten by each frame; when no frame can be read, the caller's value stays
        // untouched.
        if (size)
            *size = frame.size();
        ++n;
    }
    return n;
}

void claim_in_avi_header(const std::filesystem::path& path, const AviHeaderClaims& claims) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes(8192, '\0');
    file.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(file.gcount()));
    // A file shorter than 8192 bytes leaves the stream in a failed state, in which the writes
    // below would do nothing.
    file.clear();
    const std::size_t avih = bytes.find("avih");
    std::size_t strh = bytes.find("strh");
    // Each stream has its own strh chunk, whose type follows the 4-byte tag and the 4-byte size;
    // this passes over others, such as audio, until the video stream's.
    while (strh != std::string::npos && bytes.compare(strh + 8, 4, "vids") != 0)
        strh = bytes.find("strh", strh + 4);
    if (avih == std::string::npos || strh == std::string::npos)
        throw std::runtime_error("no AVI video headers in " + path.string());
    // Fields are little-endian 32-bit words at fixed offsets after each chunk's 8-byte head.
    auto put = [&](std::size_t at, std::uint32_t value) {
        file.seekp(std::streamoff(at));
        // Lowest byte first: 300 (0x12c) is written as 2c 01 00 00.
        for (int i = 0; i < 4; ++i)
            file.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    if (claims.frame_count) {
        put(avih + 8 + 16, *claims.frame_count);  // dwTotalFrames
        put(strh + 8 + 32, *claims.frame_count);  // the stream's dwLength
    }
    if (claims.frame_rate) {
        // The rate is dwRate divided by dwScale, so a scale of 1 makes the claimed number whole
        // frames per second.
        put(strh + 8 + 20, 1);                   // dwScale
        put(strh + 8 + 24, *claims.frame_rate);  // dwRate
    }
    if (!file)
        throw std::runtime_error("cannot patch " + path.string());
}

}  // namespace skelvanto::test
