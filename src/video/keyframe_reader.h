#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "video/packet_index.h"

namespace skelvanto {

struct KeyframeDecoder;

// Frames of a video decoded from the entry of a packet index before them, with FFmpeg's own
// libraries called the way OpenCV's FFmpeg reader calls them: the same stream, the same decoder
// and threads, the same loop of packets in and pictures out, the same conversion to 8-bit BGR.
// So frame n comes out exactly as the n-th read of a cv::VideoCapture does, after decoding only
// the frames from the keyframe before it. Every decoded picture's presentation time is checked
// against the index; when one differs, or the decoder delivers nothing where the index promised
// a frame, the reader says so and the caller reads from the first frame instead.
class KeyframeReader {
  public:
    KeyframeReader(const std::string& path, std::shared_ptr<const PacketIndex> index);
    ~KeyframeReader();
    KeyframeReader(const KeyframeReader&) = delete;
    KeyframeReader& operator=(const KeyframeReader&) = delete;

    // Opens the file and probes its streams, which the first frame() would do otherwise; false
    // when that fails.
    bool open();

    // Frame `n` (from 1, at most the index's `vouched`), as its own Mat; nullopt when the file
    // did not decode as the index says. Goes on from the last frame when that is nearer than the
    // entry before `n`.
    std::optional<cv::Mat> frame(long long n);

    // For a complete index: whether a read after the last frame delivers nothing, so that no
    // frame past it can be read (decodes the last frame and reads once more). Kept once known.
    bool ends_after_last_frame();

    const PacketIndex& index() const { return *index_; }

    // Frames decoded since construction.
    long long decoded() const { return decoded_; }

  private:
    bool start_at(const PacketIndex::Entry& entry);
    bool advance();
    bool capped(long long delivered) const;

    std::string path_;
    std::shared_ptr<const PacketIndex> index_;
    std::unique_ptr<KeyframeDecoder> decoder_;
    long long position_ = -1;  // the frame the decoder holds (from 1); -1 when it holds none
    // Until the entry's own picture comes: pictures shown before it are passed over.
    std::int64_t leading_before_ = 0;
    std::optional<bool> ends_;
    long long decoded_ = 0;
};

}  // namespace skelvanto
