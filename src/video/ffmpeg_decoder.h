#pragma once

// One opened video file with its decoder, read and converted as OpenCV's FFmpeg reader reads and
// converts it. Private to video/: the keyframe reader and the sequential VideoReader share it, so
// that a frame decoded from its keyframe and one read in order come from the same code.

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>

#include "video/ffmpeg_handles.h"
#include "video/packet_index.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace skelvanto {

// The limits of one read in OpenCV's reader: packets of other streams, and failed decodes.
inline constexpr std::size_t kOtherPacketsPerRead = 4096;
inline constexpr std::size_t kFailedDecodesPerRead = 64;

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
    long long next_packet = 0;    // the number (in file order) of the next video packet to send
    long long sent_last = -1;     // the number of the last video packet sent
    bool failed = false;          // a send or a receive reported an error since the last start
    // With AVDISCARD_NONREF, the packet from which on every picture is decoded again.
    long long full_from = -1;
    long long delivered = 0;  // pictures a sequential reader took from here since the open

    // An error from a send or a receive: the end of the file and "send more" are none.
    void note(int ret) {
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            failed = true;
    }

    bool open(const std::string& path) {
        input = ffmpeg::open_input(path);
        if (!input)
            return false;
        stream = ffmpeg::first_video_stream(*input);
        return stream >= 0;
    }

    // A decoder of its own for every start, as a freshly opened reader has. A witness decodes on
    // one thread with the decoder's error recognition on, only to hear of damage: its pictures
    // are never shown, as the checks may repair a picture otherwise than OpenCV's reader does.
    // One thread, because with frame threads a decoder may lose what it noticed: the repair of a
    // picture can run while the next one is already being decoded from it.
    //
    // A witness of the fast way leaves out the deblocking filter: it changes pixels only, never
    // what the decoder finds wrong in the data, and is a good part of an H.264 decoder's work.
    bool new_codec(bool witness = false, bool fast = false) {
        const AVCodecParameters* par = input->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        if (!decoder)
            return false;
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec)
            return false;
        codec->thread_count = witness ? 1 : std::min(cv::getNumberOfCPUs(), 16);
        if (witness)
            codec->err_recognition =
                AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
        if (witness && fast)
            codec->skip_loop_filter = AVDISCARD_ALL;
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
        const int left = avcodec_receive_frame(codec.get(), picture.get());
        note(left);
        bool valid = left >= 0;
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
            const bool data = packet->data != nullptr;
            if (data && codec->skip_frame != AVDISCARD_DEFAULT && next_packet >= full_from)
                codec->skip_frame = AVDISCARD_DEFAULT;
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            note(sent);
            if (sent < 0)
                break;
            if (data)
                sent_last = next_packet++;
            const int ret = avcodec_receive_frame(codec.get(), picture.get());
            note(ret);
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
    cv::Mat retrieve() { return retrieve(*picture, codec->coded_width, codec->coded_height); }

    // The same for a picture delivered earlier by a decoder of the coded size `width` x `height`.
    cv::Mat retrieve(const AVFrame& shown, int width, int height) {
        if (!scaler || bgr->width != width || bgr->height != height) {
            scaler.reset(sws_getCachedContext(
                scaler.release(), width, height, static_cast<AVPixelFormat>(shown.format), width,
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
        sws_scale(scaler.get(), shown.data, shown.linesize, 0, shown.height, bgr->data,
                  bgr->linesize);
        const AVCodecParameters* par = input->streams[stream]->codecpar;
        return cv::Mat(par->height, par->width, CV_8UC3, bgr->data[0],
                       static_cast<std::size_t>(bgr->linesize[0]))
            .clone();
    }
};

}  // namespace skelvanto
