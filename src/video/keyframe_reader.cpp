#include "video/keyframe_reader.h"

#include <algorithm>

#include "video/ffmpeg_handles.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace skelvanto {

namespace {

// The limits of one read in OpenCV's reader: packets of other streams, and failed decodes.
constexpr std::size_t kOtherPacketsPerRead = 4096;
constexpr std::size_t kFailedDecodesPerRead = 64;

}  // namespace

// One opened file with its decoder, as a cv::VideoCapture on the FFmpeg backend holds them.
struct KeyframeDecoder {
    ffmpeg::Input input;
    int stream = -1;
    ffmpeg::Codec codec;
    ffmpeg::Packet packet{av_packet_alloc()};
    ffmpeg::Frame picture{av_frame_alloc()};
    ffmpeg::Scaler scaler;
    ffmpeg::Frame bgr{av_frame_alloc()};
    bool packet_waiting = false;  // `packet` was read and is the next one to decode

    bool open(const std::string& path) {
        input = ffmpeg::open_input(path);
        if (!input)
            return false;
        stream = ffmpeg::first_video_stream(*input);
        return stream >= 0;
    }

    // A decoder of its own for every start, as a freshly opened reader has.
    bool new_codec() {
        const AVCodecParameters* par = input->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        if (!decoder)
            return false;
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec)
            return false;
        codec->thread_count = std::min(cv::getNumberOfCPUs(), 16);
        if (avcodec_parameters_to_context(codec.get(), par) < 0 ||
            avcodec_open2(codec.get(), decoder, nullptr) < 0) {
            codec.reset();
            return false;
        }
        return true;
    }

    // Positions the demuxer so that the next packet read is the entry at `pos`: seeks to the
    // keyframe at or before its timestamp and skips the packets before it.
    bool seek_to(const PacketIndex::Packet& entry) {
        packet_waiting = false;
        const std::int64_t ts = entry.dts != AV_NOPTS_VALUE ? entry.dts : entry.pts;
        if (av_seek_frame(input.get(), stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        for (;;) {
            av_packet_unref(packet.get());
            if (av_read_frame(input.get(), packet.get()) < 0)
                return false;
            if (packet->stream_index != stream || packet->pos < entry.pos)
                continue;
            if (packet->pos != entry.pos)
                return false;  // the seek went past the entry
            packet_waiting = true;
            return true;
        }
    }

    // One read of OpenCV's reader (CvCapture_FFMPEG::grabFrame): a picture left in the decoder
    // first, then packets in until one comes out; at the end of the file the decoder is drained.
    bool grab() {
        bool valid = avcodec_receive_frame(codec.get(), picture.get()) >= 0;
        std::size_t others = 0, failures = 0;
        while (!valid) {
            if (packet_waiting) {
                packet_waiting = false;
            } else {
                av_packet_unref(packet.get());
                const int ret = av_read_frame(input.get(), packet.get());
                if (ret == AVERROR(EAGAIN))
                    continue;
                if (ret == AVERROR_EOF) {
                    packet->data = nullptr;
                    packet->size = 0;
                    packet->stream_index = stream;
                }
            }
            if (packet->stream_index != stream) {
                av_packet_unref(packet.get());
                if (++others > kOtherPacketsPerRead)
                    break;
                continue;
            }
            if (avcodec_send_packet(codec.get(), packet.get()) < 0)
                break;
            const int ret = avcodec_receive_frame(codec.get(), picture.get());
            if (ret >= 0) {
                valid = true;
            } else if (ret == AVERROR(EAGAIN)) {
                continue;
            } else if (++failures > kFailedDecodesPerRead) {
                break;
            }
        }
        return valid;
    }

    // The picture as OpenCV's reader retrieves it (CvCapture_FFMPEG::retrieveFrame): converted
    // to BGR24 by swscale at the decoder's coded size with bicubic filtering, into a buffer
    // aligned to 32 bytes, and cut to the stream's frame size.
    cv::Mat retrieve() {
        const int width = codec->coded_width, height = codec->coded_height;
        if (!scaler || bgr->width != width || bgr->height != height) {
            scaler.reset(sws_getCachedContext(
                scaler.release(), width, height, static_cast<AVPixelFormat>(picture->format), width,
                height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!scaler)
                return cv::Mat();
            av_frame_unref(bgr.get());
            bgr->format = AV_PIX_FMT_BGR24;
            bgr->width = width;
            bgr->height = height;
            if (av_frame_get_buffer(bgr.get(), 32) != 0)
                return cv::Mat();
        }
        sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height, bgr->data,
                  bgr->linesize);
        const AVCodecParameters* par = input->streams[stream]->codecpar;
        return cv::Mat(par->height, par->width, CV_8UC3, bgr->data[0],
                       static_cast<std::size_t>(bgr->linesize[0]))
            .clone();
    }
};

KeyframeReader::KeyframeReader(const std::string& path, std::shared_ptr<const PacketIndex> index)
    : path_(path), index_(std::move(index)) {}

KeyframeReader::~KeyframeReader() = default;

bool KeyframeReader::open() {
    if (!decoder_) {
        decoder_ = std::make_unique<KeyframeDecoder>();
        if (!decoder_->open(path_)) {
            decoder_.reset();
            return false;
        }
    }
    return true;
}

bool KeyframeReader::start_at(const PacketIndex::Entry& entry) {
    position_ = -1;
    if (!open())
        return false;
    const PacketIndex::Packet& key = index_->packets[static_cast<std::size_t>(entry.packet)];
    if (!decoder_->new_codec() || !decoder_->seek_to(key))
        return false;
    position_ = entry.frame;
    leading_before_ = key.pts;
    return true;
}

// OpenCV's reader (4.6) reads nothing more once it has delivered one frame more than the
// stream's header claims.
bool KeyframeReader::capped(long long delivered) const {
    return index_->claimed_frames > 0 && delivered > index_->claimed_frames;
}

bool KeyframeReader::advance() {
    for (;;) {
        if (capped(position_) || !decoder_->grab()) {
            position_ = -1;
            return false;
        }
        ++decoded_;
        // A leading picture of the entry's group refers to frames before the entry: passed over.
        if (decoder_->picture->pts >= leading_before_)
            break;
    }
    leading_before_ = AV_NOPTS_VALUE;
    ++position_;
    const auto& expected = index_->frame_pts;
    if (position_ > static_cast<long long>(expected.size()) ||
        decoder_->picture->pts != expected[static_cast<std::size_t>(position_ - 1)]) {
        position_ = -1;
        return false;
    }
    return true;
}

std::optional<cv::Mat> KeyframeReader::frame(long long n) {
    if (n < 1 || n > index_->vouched)
        return std::nullopt;
    const PacketIndex::Entry& entry = index_->entry_for(n);
    const bool go_on = position_ >= 0 && position_ <= n && position_ >= entry.frame;
    if (!go_on && !start_at(entry))
        return std::nullopt;
    while (position_ < n) {
        if (!advance())
            return std::nullopt;
    }
    cv::Mat picture = decoder_->retrieve();
    if (picture.empty())
        return std::nullopt;
    return picture;
}

bool KeyframeReader::ends_after_last_frame() {
    if (!ends_) {
        const long long last = index_->vouched;
        ends_ = index_->complete && last >= 1 && frame(last).has_value() &&
                (capped(last) || !decoder_->grab());
        position_ = -1;  // the decoder no longer holds the last frame
    }
    return *ends_;
}

}  // namespace skelvanto
