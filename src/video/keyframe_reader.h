#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "video/packet_index.h"

namespace skelvanto {

struct KeyframeDecoder;
struct KeptPicture;

// Frames of a video decoded from the entry of a packet index before them, with FFmpeg's own
// libraries called the way OpenCV's FFmpeg reader calls them: the same stream, the same decoder
// and threads, the same loop of packets in and pictures out, the same conversion to 8-bit BGR.
// So frame n comes out exactly as the n-th read of a cv::VideoCapture does, after decoding only
// the frames from the keyframe before it. Every decoded picture's presentation time is checked
// against the index; when one differs, or the decoder delivers nothing where the index promised
// a frame, the reader says so and the caller reads from the first frame instead.
//
// A damaged file can still have a complete index: the damage is inside a packet's data. The
// decoder then conceals it, and how depends on the pictures it decoded before, which differ
// between a start at a keyframe and a read from the first frame. So every error and concealment
// the decoder reports is kept as a damage, and a frame whose decoding from its keyframe passes a
// damaged packet is refused (near_damage), while the frames elsewhere in the file are still read
// from keyframes. Around a repaired picture not even two sequential reads need agree (with frame
// threads the next picture may be decoded from it before or after the repair), so a refused frame
// is left to a read from the first frame, which is what reading in order gives.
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

    // Whether frame `n` (vouched for) cannot be decoded from its keyframe as a sequential read
    // decodes it, for a damage the decoder reported so far. frame(n) refuses such a frame, and
    // it stays refused.
    bool near_damage(long long n) const;

    // For a complete index: whether a read after the last frame delivers nothing, so that no
    // frame past it can be read (decodes the last frame and reads once more). Kept once known.
    bool ends_after_last_frame();

    const PacketIndex& index() const { return *index_; }

    // Frames decoded since construction.
    long long decoded() const { return decoded_; }

    // Faster decoding, picture for picture the same. On the way to a far frame the decoder passes
    // over the pictures that no other picture refers to, up to the last kFullStretch frames before
    // it, which it decodes whole. The first visit of a group of pictures has the group checked
    // for damage on a thread of its own while the frame is being decoded, by a witness that
    // leaves out the deblocking filter.
    void set_fast(bool on) { fast_ = on; }

    // Keeps the pictures decoded on the way, as the decoder delivered them, up to `bytes` of
    // them (0: none); frame() answers a kept frame from memory. When the budget is exceeded the
    // frames farthest from the last one asked for go first, the oldest among equally far ones.
    void keep_frames(std::size_t bytes);
    std::size_t kept_bytes() const { return kept_bytes_; }
    bool is_kept(long long n) const { return kept_.count(n) != 0; }

    // Decodes and keeps one more frame around the frame asked for last (n), for steps to come:
    // towards the first frame after n up to `up_to` that is not kept, then the first one as far
    // before n. The decoder goes on where it is when that frame lies ahead of it in its group,
    // and else starts again at the frame's keyframe, aimed at it. Only in groups already
    // checked. False when there is nothing more to decode.
    bool decode_ahead(long long up_to);

    // Converts one kept frame at most `around` frames from the one asked for last, as frame()
    // delivers it, so that asking for it costs a copy. False when there is none left to convert.
    bool convert_ahead(long long around);

    // The frames before a far target that fast decoding decodes whole.
    static constexpr long long kFullStretch = 16;

  private:
    bool start_at(const PacketIndex::Entry& entry, long long target);
    void aim(long long target);
    std::optional<cv::Mat> decode_to(long long n);
    bool advance();
    void keep_current();
    void evict();
    bool capped(long long delivered) const;
    bool note_damage();
    bool group_clean(std::size_t entry);

    // Packets in file order, numbered from 0; `last` is kEnd for a damage whose end is unknown.
    struct Damage {
        long long first = 0, last = 0;
    };
    static constexpr long long kEnd = -1;
    struct Witnessed {
        bool clean = false;
        std::optional<Damage> damage;  // what made it refuse the group, when it knows
        long long decoded = 0;
    };
    Witnessed witness_group(std::size_t entry);

    std::string path_;
    std::shared_ptr<const PacketIndex> index_;
    std::unique_ptr<KeyframeDecoder> decoder_;
    std::unique_ptr<KeyframeDecoder> witness_;  // hears of damage, shows nothing
    long long position_ = -1;  // the frame the decoder holds (from 1); -1 when it holds none
    // Until the entry's own picture comes: pictures shown before it are passed over.
    std::int64_t leading_before_ = 0;
    std::optional<bool> ends_;
    long long start_packet_ = 0;  // the packet of the entry the decoder started at
    // [k]: the packet shown as the (k + 1)-th frame, and the last packet in file order among those
    // of the frames up to it: the decoder has had it before it delivers that frame.
    std::vector<long long> packet_shown_, needed_;
    // The most packets the decoder took past needed_ before it delivered a frame (its threads and
    // its reordering delay); a frame's decoding reaches that far past what it needs.
    long long lag_ = 0;
    std::vector<Damage> damage_;
    std::vector<bool> checked_;  // [e]: entry e's group decoded whole without a damage
    long long decoded_ = 0;

    bool fast_ = false;
    // [k]: the first packet in file order among those of the frames shown from the (k + 1)-th on.
    std::vector<long long> first_from_;
    // Frames from `stretch_` on (from 1) come out of the decoder one by one; those before it may
    // have been passed over.
    long long stretch_ = 0;

    std::map<long long, std::unique_ptr<KeptPicture>> kept_;  // by frame number
    std::size_t keep_budget_ = 0, kept_bytes_ = 0;
    std::uint64_t asked_ = 0;          // frames asked for so far
    std::uint64_t restarted_for_ = 0;  // `asked_` when decoding ahead last started again
    long long focus_ = 0;              // the frame asked for last
    std::uint64_t kept_age_ = 0;       // counts the pictures kept
};

}  // namespace skelvanto
