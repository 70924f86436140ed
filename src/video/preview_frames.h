#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "video/keyframe_reader.h"
#include "video/packet_index.h"
#include "video/video_reader.h"

namespace skelvanto {

// How the previews reach a frame: by reading from the first frame only, or also by decoding
// from the keyframe before it once the video's packet index is built.
enum class FrameAccess { FromFirstFrame, FromKeyframes };

// The frames of preview runs. Between runs it keeps its readers open where the last preview left
// them, and the frame it delivered last, tied to the file's identity (path, device and inode,
// size, modification time). Asking for the same frame again decodes nothing.
//
// Reading from the first frame, asking for a later frame decodes only the frames in between and
// asking for an earlier one starts a new reader at frame 1. With keyframe access, a new file's
// packet index is built on a thread of its own; until it is ready, and for a file whose order
// it cannot establish, the previews read from the first frame. Once it is ready, a frame is
// decoded from the keyframe before it, unless going on from the last frame read costs no more.
// Either way every frame is exactly the one a fresh read from frame 1 gives.
//
// With a frame cache (set_cache_mb), decoding from keyframes is faster: the pictures decoded on
// the way are kept up to the cache's size, so that steps around the last preview come from
// memory; the decoder passes over the pictures no other one refers to while the frame asked for
// is far, and checks a group of pictures for damage beside the decoding; and after each preview
// a thread of lower priority decodes kReadAhead frames ahead and converts the kept ones within
// kReadAhead frames of it, which the next preview stops before it begins (it waits for one
// frame's decoding or conversion at most).
class PreviewFrames {
  public:
    explicit PreviewFrames(FrameAccess access = FrameAccess::FromFirstFrame);
    ~PreviewFrames();
    PreviewFrames(const PreviewFrames&) = delete;
    PreviewFrames& operator=(const PreviewFrames&) = delete;

    // Frame `n` (from 1, n >= 1) of the video at `path`, as its own copy, or an empty Mat when
    // the reader cannot deliver it. The frames before it are dropped; one of them that is missing
    // while its number is at or past `frame_count` throws Abandon, as every later frame is
    // missing too.
    cv::Mat frame(const std::string& path, long long n, long long frame_count);

    // The packet index of the video at `path`, waiting until it is built (a file other than the
    // one previewed is taken up as frame() would take it up). Null with FromFirstFrame access.
    std::shared_ptr<const PacketIndex> index_of(const std::string& path);

    // Closes the readers, drops the kept frame and the index.
    void forget();

    // The frame cache's size in megabytes; 0 (the default) keeps no frames and decodes as
    // before, each frame from its keyframe on.
    void set_cache_mb(long long mb);

    // Frames decoded since construction for the previews themselves: what they cost.
    long long decoded() const { return decoded_; }
    // Frames decoded ahead, after the previews.
    long long decoded_ahead() const { return decoded_ahead_; }
    // Waits until the decoding ahead is done.
    void wait_for_read_ahead();

    static constexpr long long kReadAhead = 10;

  private:
    struct Identity {
        std::string path;
        std::uintmax_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identify(const std::string& path);

    void take_up(const std::string& path);
    std::optional<cv::Mat> from_keyframes(const std::string& path, long long n,
                                          long long frame_count);
    cv::Mat from_first_frame(const std::string& path, long long n, long long frame_count);

    // A keyframe reader opened on the index's thread once the index is ready, taken up by the
    // first preview from keyframes.
    struct Prepared {
        std::mutex mutex;
        std::unique_ptr<KeyframeReader> reader;
    };

    void stop_read_ahead();
    void read_ahead_from(long long n);
    void read_ahead_loop();

    const FrameAccess access_;
    std::size_t cache_bytes_ = 0;
    // Held by whoever uses `keyframes_`: a preview, or the decoding ahead between two frames.
    std::mutex keyframes_mutex_;
    std::optional<Identity> identity_;
    std::shared_ptr<Prepared> prepared_;
    std::unique_ptr<PacketIndexBuild> index_build_;
    std::unique_ptr<KeyframeReader> keyframes_;
    bool keyframes_failed_ = false;  // the file did not decode as its index said
    std::unique_ptr<VideoReader> reader_;
    long long position_ = 0;  // frames `reader_` has read
    long long shown_ = 0;     // the frame `last_` is (0: none)
    cv::Mat last_;            // frame `shown_` as read; empty when it could not be read
    long long decoded_ = 0;

    // The decoding ahead: the frame to decode up to, posted after a preview; `generation` counts
    // the previews that stop it.
    struct Ahead {
        std::mutex mutex;
        std::condition_variable wake, idle;
        long long up_to = 0;
        bool posted = false, busy = false, stop = false;
        std::atomic<std::uint64_t> generation{0};
        std::thread thread;
    };
    Ahead ahead_;
    std::atomic<long long> decoded_ahead_{0};
};

}  // namespace skelvanto
