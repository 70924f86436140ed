#pragma once

// Owning handles for the FFmpeg objects the frame index and the keyframe reader use. Private to
// video/: nothing outside it sees an FFmpeg type.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace skelvanto::ffmpeg {

struct CloseInput {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct FreeCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreeScaler {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using Input = std::unique_ptr<AVFormatContext, CloseInput>;
using Codec = std::unique_ptr<AVCodecContext, FreeCodec>;
using Packet = std::unique_ptr<AVPacket, FreePacket>;
using Frame = std::unique_ptr<AVFrame, FreeFrame>;
using Scaler = std::unique_ptr<SwsContext, FreeScaler>;

// FFmpeg's own messages: errors only, as OpenCV's reader and writer leave them, so that its notes
// on a doubtful file (a format "detected only with low score") do not reach the user.
inline void errors_only_in_log() {
    static const bool set = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)set;
}

// The file opened and its streams probed, as OpenCV's reader opens it; null when either fails.
inline Input open_input(const std::string& path) {
    errors_only_in_log();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    Input input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    return input;
}

// The first video stream, the one OpenCV's reader takes (not the "best" one); -1 when none.
inline int first_video_stream(const AVFormatContext& input) {
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (input.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace skelvanto::ffmpeg
