#include "video/packet_index.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "video/ffmpeg_handles.h"

extern "C" {
#include <libavutil/display.h>
}

namespace skelvanto {

namespace {

// OpenCV's reader gives up a read after this many packets of other streams in a row.
constexpr long long kReaderOtherPacketsLimit = 4096;

// Why a packet ends the index, or nothing when the index can take it.
const char* packet_doubt(const AVPacket& p) {
    if (p.pts == AV_NOPTS_VALUE)
        return "a packet without a presentation time";
    if (p.flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD))
        return "a damaged or partial packet";
    if (p.size <= 0 || p.pos < 0)
        return "a packet without data or position";
    for (int i = 0; i < p.side_data_elems; ++i) {
        const AVPacketSideDataType type = p.side_data[i].type;
        if (type == AV_PKT_DATA_NEW_EXTRADATA || type == AV_PKT_DATA_PARAM_CHANGE)
            return "parameters that change within the stream";
    }
    return nullptr;
}

struct ScannedPackets {
    std::vector<PacketIndex::Packet> packets;  // the good ones, up to the first doubt
    bool clean_end = false;
    std::string doubt;
};

ScannedPackets scan_packets(AVFormatContext& input, int stream, const std::atomic<bool>* cancel) {
    ScannedPackets scan;
    ffmpeg::Packet packet(av_packet_alloc());
    long long others_in_a_row = 0;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            scan.doubt = "cancelled";
            return scan;
        }
        const int ret = av_read_frame(&input, packet.get());
        if (ret == AVERROR(EAGAIN))
            continue;
        if (ret == AVERROR_EOF) {
            scan.clean_end = true;
            return scan;
        }
        if (ret < 0) {
            scan.doubt = "a read error";
            return scan;
        }
        if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            if (++others_in_a_row > kReaderOtherPacketsLimit / 2) {
                scan.doubt = "a long run of other streams' packets";
                return scan;
            }
            continue;
        }
        others_in_a_row = 0;
        const AVPacket& p = *packet;
        if (const char* why = packet_doubt(p)) {
            scan.doubt = why;
            return scan;
        }
        if (!scan.packets.empty() && p.pos <= scan.packets.back().pos) {
            scan.doubt = "packets out of file order";
            return scan;
        }
        scan.packets.push_back({p.pts, p.dts, p.pos, p.size, (p.flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
}

// The keyframes among `packets` that every packet before them is shown before, each with the
// number of frames shown before it (among `sorted_pts`, the packets' presentation times in order).
std::vector<PacketIndex::Entry> find_entries(const std::vector<PacketIndex::Packet>& packets,
                                             const std::vector<std::int64_t>& sorted_pts) {
    std::vector<PacketIndex::Entry> entries;
    std::int64_t prefix_max = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        if (p.key && p.pts > prefix_max) {
            const auto before = std::lower_bound(sorted_pts.begin(), sorted_pts.end(), p.pts);
            entries.push_back({static_cast<long long>(i), before - sorted_pts.begin()});
        }
        prefix_max = std::max(prefix_max, p.pts);
    }
    return entries;
}

bool rotated(const AVStream& stream) {
    return av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr) != nullptr;
}

}  // namespace

const PacketIndex::Entry& PacketIndex::entry_for(long long n) const {
    const auto after = std::upper_bound(entries.begin(), entries.end(), n - 1,
                                        [](long long f, const Entry& e) { return f < e.frame; });
    return after == entries.begin() ? entries.front() : *(after - 1);
}

PacketIndex build_packet_index(const std::string& path, const std::atomic<bool>* cancel) {
    PacketIndex index;
    ffmpeg::Input input = ffmpeg::open_input(path);
    if (!input) {
        index.doubt = "the file does not open";
        return index;
    }
    const int stream = ffmpeg::first_video_stream(*input);
    if (stream < 0) {
        index.doubt = "no video stream";
        return index;
    }
    const AVStream& video = *input->streams[stream];
    if (rotated(video)) {
        index.doubt = "a rotated picture";
        return index;
    }
    index.time_base_num = video.time_base.num;
    index.time_base_den = video.time_base.den;

    ScannedPackets scan = scan_packets(*input, stream, cancel);
    index.doubt = scan.doubt;
    index.packets = std::move(scan.packets);
    const auto& packets = index.packets;
    std::vector<std::int64_t> pts;
    pts.reserve(packets.size());
    for (const auto& p : packets)
        pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    if (std::adjacent_find(pts.begin(), pts.end()) != pts.end()) {
        index.doubt = "two packets with the same presentation time";
        return index;
    }
    std::vector<PacketIndex::Entry> entries = find_entries(packets, pts);
    // Decoding from the first packet must be what reading from the start does.
    if (entries.empty() || entries.front().packet != 0 || entries.front().frame != 0) {
        if (index.doubt.empty())
            index.doubt = "the file does not start with a keyframe shown first";
        return index;
    }

    // Past a doubt, the decoder may need packets the index could not take to deliver even the
    // frames before it, and a read may fail where a frame was promised: such a file is read from
    // the first frame, as before.
    if (!scan.clean_end || !scan.doubt.empty())
        return index;
    // OpenCV's reader (4.6) delivers no more frames once it has delivered one more than the
    // stream's header claims.
    long long vouched = static_cast<long long>(packets.size());
    index.claimed_frames = video.nb_frames;
    if (index.claimed_frames > 0)
        vouched = std::min<long long>(vouched, index.claimed_frames + 1);
    while (entries.back().frame >= vouched)
        entries.pop_back();
    pts.resize(static_cast<std::size_t>(vouched));
    index.frame_pts = std::move(pts);
    index.entries = std::move(entries);
    index.vouched = vouched;
    index.complete = true;
    return index;
}

std::vector<double> frame_times_s(const std::string& path) {
    const PacketIndex index = build_packet_index(path);
    std::vector<double> times;
    if (!index.complete)
        return times;
    const double unit = double(index.time_base_num) / double(index.time_base_den);
    times.reserve(index.frame_pts.size());
    for (const std::int64_t pts : index.frame_pts)
        times.push_back(double(pts) * unit);
    return times;
}

PacketIndexBuild::PacketIndexBuild(const std::string& path,
                                   std::function<void(std::shared_ptr<const PacketIndex>)> then) {
    thread_ = std::thread([this, path, then = std::move(then)] {
        // Below the thread that shows the previews: on a busy machine the index waits, not they.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        auto index = std::make_shared<const PacketIndex>(build_packet_index(path, &cancel_));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index_ = index;
        }
        built_.notify_all();
        if (then && !cancel_)
            then(std::move(index));
    });
}

PacketIndexBuild::~PacketIndexBuild() {
    cancel_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::shared_ptr<const PacketIndex> PacketIndexBuild::ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_;
}

std::shared_ptr<const PacketIndex> PacketIndexBuild::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    built_.wait(lock, [this] { return index_ != nullptr; });
    return index_;
}

}  // namespace skelvanto
