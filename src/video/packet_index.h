#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skelvanto {

// Where every frame of a video comes from, read from the container's packets with FFmpeg's own
// libraries (no frame is decoded). It lets a frame be decoded from the keyframe before it instead
// of from the first frame, and says for which frames that gives exactly what OpenCV's reader gives
// when it reads the file from the first frame on.
//
// The reader decodes the first video stream's packets in file order and hands out the decoded
// pictures in presentation order, one per packet. So the k-th frame it delivers is the packet
// with the k-th smallest presentation time, as long as every packet carries one. A keyframe packet
// is an entry when every packet before it in the file is shown before it: decoding from there
// delivers the frames shown from it on, and the frames before it are those with smaller
// presentation times. Packets after it that are shown before it (the leading pictures of an open
// group of pictures) refer to frames before the entry; their pictures are passed over.
//
// Anything the index cannot vouch for ends it: a packet without a presentation time or with a
// repeated one, damaged or partial data (a truncated file), a read error, parameters that change
// mid-stream, a rotated picture. Such a file is read from the first frame, as before: near a
// damage, even a frame before it may need the packets after it to come out of the decoder.
struct PacketIndex {
    struct Packet {
        std::int64_t pts = 0;  // in the stream's time base
        std::int64_t dts = 0;
        std::int64_t pos = -1;  // byte position in the file
        int size = 0;           // bytes of data
        bool key = false;
    };

    std::vector<Packet> packets;          // the video stream's packets in file order
    std::vector<std::int64_t> frame_pts;  // [k]: presentation time of the frame read (k + 1)-th
    struct Entry {
        long long packet = 0;  // 0-based packet number of the keyframe
        long long frame = 0;   // frames delivered before the keyframe's own
    };
    std::vector<Entry> entries;  // where decoding may start, in file and presentation order
    // Frames 1 .. vouched are served from entries: every frame of a file indexed without doubt,
    // none otherwise.
    long long vouched = 0;
    bool complete = false;         // indexed without doubt
    long long claimed_frames = 0;  // the frame count the stream's header claims (0: none)
    int time_base_num = 0;
    int time_base_den = 1;
    std::string doubt;  // why the index vouches for nothing, for the log of a test

    // The entry to decode frame `n` (from 1) from: the last one whose frame is not after it.
    // Frame n must be vouched for.
    const Entry& entry_for(long long n) const;
};

// Reads every packet of the file once. An index with vouched == 0 when the file does not open or
// its order cannot be established. `cancel`, when set, stops the reading early (the index then
// vouches for nothing).
PacketIndex build_packet_index(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// Each frame's presentation time in seconds as the container stores it (not shifted to start at
// 0), in the order OpenCV's reader delivers the frames. Empty when the order cannot be
// established for the whole file.
std::vector<double> frame_times_s(const std::string& path);

// A packet index built on a thread of its own, at a lower priority, so that opening a video and
// its first preview do not wait for it. `then`, when given, runs on that thread once the index is
// ready (and not when the build was stopped). The destructor stops the reading and waits for the
// thread.
class PacketIndexBuild {
  public:
    explicit PacketIndexBuild(const std::string& path,
                              std::function<void(std::shared_ptr<const PacketIndex>)> then = {});
    ~PacketIndexBuild();
    PacketIndexBuild(const PacketIndexBuild&) = delete;
    PacketIndexBuild& operator=(const PacketIndexBuild&) = delete;

    // The index once it is built; null while it is being read.
    std::shared_ptr<const PacketIndex> ready() const;
    // Waits until it is built.
    std::shared_ptr<const PacketIndex> wait();

  private:
    mutable std::mutex mutex_;
    std::condition_variable built_;
    std::shared_ptr<const PacketIndex> index_;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace skelvanto
