/*
 * Encodes 8-bit BGR frames into a video file through FFmpeg, with the container taken from the
 * path and the codec from a FourCC. open() builds an EncoderState and hands it to state_ only
 * after the header is written, so after a failed opening write() and release() do nothing. write()
 * converts a frame to the encoder's pixel format, and encode() sends it and writes out the packets
 * that are ready. release() flushes the encoder and writes the trailer before the state closes the
 * file; open() and the destructor go through it too.
 */
#include "video/video_writer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "video/ffmpeg_handles.h"

namespace skelvanto {

// Owns everything one output file needs. The pointers start as null, so the destructor can clean
// up after an opening that stopped halfway.
struct EncoderState {
    const AVOutputFormat* format = nullptr;
    AVFormatContext* output = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* picture = nullptr;  // the encoder's YUV picture, on a buffer of its own
    AVFrame* input = nullptr;    // the BGR frame given, pointed at its pixels
    std::uint8_t* picture_buffer = nullptr;
    SwsContext* scaler = nullptr;
    std::uint8_t* aligned = nullptr;
    std::size_t aligned_size = 0;
    int width = 0, height = 0;
    int frame_index = 0;
    bool file_open = false;
    bool header_written = false;

    ~EncoderState() {
        sws_freeContext(scaler);
        // The picture's data pointers were only aimed at this buffer, so av_frame_free does not
        // release it.
        std::free(picture_buffer);
        av_frame_free(&picture);
        av_frame_free(&input);
        avcodec_free_context(&codec);
        if (output) {
            // The file must be closed before the context that holds pb is freed, and only when
            // avio_open succeeded.
            if (file_open && !(format->flags & AVFMT_NOFILE))
                avio_close(output->pb);
            avformat_free_context(output);
        }
        av_freep(&aligned);
    }

    // Sends `frame` (null: the end) and writes every packet the encoder gives back, as they come.
    int encode(AVFrame* frame) {
        int ret = 0;
        // An encoder that never got a frame is not flushed.
        if (frame || frame_index != 0)
            ret = avcodec_send_frame(codec, frame);
        else
            ret = 0;
        // One frame may yield no packet or several, since encoders hold frames back. The loop ends
        // with EAGAIN, or with EOF after the null frame, so a negative result is the normal
        // outcome and not in itself a failure.
        while (ret >= 0) {
            AVPacket* packet = av_packet_alloc();
            packet->stream_index = stream->index;
            ret = avcodec_receive_packet(codec, packet);
            if (ret == 0) {
                // The encoder counts in its own time base, while writing the header may have
                // changed the stream's.
                av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
                ret = av_write_frame(output, packet);
                av_packet_free(&packet);
                continue;
            }
            av_packet_free(&packet);
            break;
        }
        return ret;
    }
};

namespace {

// A row of libavformat's FourCC tables, whose type its headers leave incomplete: its layout, as
// libavformat defines it.
struct TagRow {
    // tag_listed reads libavformat's tables through this layout, so the order and sizes of the two
    // fields must match them.
    AVCodecID id;
    unsigned tag;
};

// Looks for the exact pair, as a codec can be listed under several tags. The list ends with a null
// pointer and each table with an AV_CODEC_ID_NONE row; a null list finds nothing.
bool tag_listed(const AVCodecTag* const* tags, AVCodecID id, unsigned tag) {
    for (int i = 0; tags && tags[i]; ++i) {
        for (auto* t = reinterpret_cast<const TagRow*>(tags[i]); t->id != AV_CODEC_ID_NONE; ++t) {
            if (t->id == id && t->tag == tag)
                return true;
        }
    }
    return false;
}

}  // namespace

VideoFileWriter::VideoFileWriter() = default;

VideoFileWriter::~VideoFileWriter() {
    release();
}

bool VideoFileWriter::open(const std::string& path, int fourcc, double fps, cv::Size size) {
    // A file still open is finished first, even when the new opening then fails.
    release();
    ffmpeg::errors_only_in_log();
    if (fps <= 0)
        return false;
    // Clearing the lowest bit makes both sides even, as 4:2:0 needs for its halved colour planes:
    // 641x481 becomes 640x480, and a side of 1 becomes 0 and is refused.
    const int width = size.width & -2, height = size.height & -2;
    if (width <= 0 || height <= 0)
        return false;
    auto s = std::make_unique<EncoderState>();
    s->format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!s->format)
        return false;
    const AVPixelFormat input_format = AV_PIX_FMT_BGR24;

    // The FourCC is looked up in the container's own table, then in the RIFF and MOV tables, and
    // last as a codec name made of its four characters in lower case.
    AVCodecID codec_id = av_codec_get_id(s->format->codec_tag, unsigned(fourcc));
    if (codec_id == AV_CODEC_ID_NONE) {
        const AVCodecTag* fallback[] = {avformat_get_riff_video_tags(),
                                        avformat_get_mov_video_tags(), nullptr};
        codec_id = av_codec_get_id(fallback, unsigned(fourcc));
        if (codec_id == AV_CODEC_ID_NONE) {
            const char* p = reinterpret_cast<const char*>(&fourcc);
            const char name[] = {char(std::tolower(p[0])), char(std::tolower(p[1])),
                                 char(std::tolower(p[2])), char(std::tolower(p[3])), 0};
            if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name))
                codec_id = d->id;
        }
        if (codec_id == AV_CODEC_ID_NONE)
            return false;
    }
    // A tag the container does not list for this codec gives way to one that it does; if it lists
    // none, the given tag stays.
    if (!tag_listed(s->format->codec_tag, codec_id, unsigned(fourcc))) {
        if (const unsigned supported = av_codec_get_tag(s->format->codec_tag, codec_id))
            fourcc = int(supported);
    }

    s->output = avformat_alloc_context();
    if (!s->output)
        return false;
    s->output->oformat = s->format;
    // avformat_free_context frees the url with FFmpeg's allocator, so it has to be a copy made by
    // av_strdup.
    s->output->url = av_strdup(path.c_str());
    s->output->max_delay = int(0.7 * AV_TIME_BASE);

    // The picture format per codec: the lossless ones keep the colours exactly (BGRA, RGB32 on
    // this byte order, for FFV1; RGB for HuffYUV and PNG; the BGR given for JPEG-LS), the rest
    // take 4:2:0.
    AVPixelFormat codec_format = AV_PIX_FMT_YUV420P;
    double bitrate_scale = 1;
    switch (codec_id) {
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_LJPEG:
            codec_format = AV_PIX_FMT_YUVJ420P;
            bitrate_scale = 3;
            break;
        case AV_CODEC_ID_FFV1:
            codec_format = AV_PIX_FMT_BGRA;
            break;
        case AV_CODEC_ID_HUFFYUV:
        case AV_CODEC_ID_PNG:
            codec_format = AV_PIX_FMT_RGB24;
            break;
        case AV_CODEC_ID_JPEGLS:
            codec_format = AV_PIX_FMT_BGR24;
            break;
        default:
            break;
    }
    // One bit per pixel and frame, times the codec's scale: 640x480 at 30 fps gives 9216000. The
    // cap keeps the conversion to int below in range.
    const double bitrate = std::min(bitrate_scale * fps * width * height, double(INT_MAX) / 2);

    s->stream = avformat_new_stream(s->output, nullptr);
    if (!s->stream)
        return false;
    const AVCodec* encoder = avcodec_find_encoder(codec_id);
    if (!encoder)
        return false;
    AVCodecContext* c = s->codec = avcodec_alloc_context3(encoder);
    if (!c)
        return false;
    c->codec_id = encoder->id;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_tag = unsigned(fourcc);
    const int whole_bitrate = int(bitrate + 0.5);
    c->bit_rate = std::min<std::int64_t>(std::int64_t(whole_bitrate) + whole_bitrate / 2, INT_MAX);
    c->qmin = 3;
    c->width = width;
    c->height = height;
    // The rate as a fraction with a power of ten below it, to within 0.001.
    int rate = int(fps + 0.5), rate_base = 1;
    // For 29.97, 30/1 and 300/10 are both off by 0.03, and 2997/100 fits. A rate of 25 stays 25/1.
    while (std::fabs(double(rate) / rate_base - fps) > 0.001) {
        rate_base *= 10;
        rate = int(fps * rate_base + 0.5);
    }
    // The time base is the inverse of the rate, so one tick is one frame and write() can use the
    // frame number as timestamp.
    c->time_base = AVRational{rate_base, rate};
    // An encoder with a fixed list of rates gets the nearest one. The list ends at a zero
    // denominator.
    if (encoder->supported_framerates) {
        const AVRational wanted{rate, rate_base};
        const AVRational* best = nullptr;
        AVRational best_error{INT_MAX, 1};
        for (const AVRational* p = encoder->supported_framerates; p->den != 0; ++p) {
            AVRational error = av_sub_q(wanted, *p);
            if (error.num < 0)
                error.num *= -1;
            if (av_cmp_q(error, best_error) < 0) {
                best_error = error;
                best = p;
            }
        }
        if (!best)
            return false;
        c->time_base = AVRational{best->den, best->num};
    }
    c->gop_size = 12;
    c->pix_fmt = codec_format;
    if (codec_id == AV_CODEC_ID_MPEG2VIDEO)
        c->max_b_frames = 2;
    if (codec_id == AV_CODEC_ID_MPEG1VIDEO || codec_id == AV_CODEC_ID_MSMPEG4V3)
        c->mb_decision = 2;
    // Such containers store the codec's headers once for the whole file. The encoder has to know
    // this before avcodec_open2.
    if (s->format->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    s->stream->avg_frame_rate = AVRational{rate, rate_base};
    s->stream->time_base = c->time_base;

    // Together with the half added above, this doubles the first figure: 9216000 becomes 13824000
    // and then 18432000. The limit is there because the tolerance is an int.
    const std::int64_t total =
        std::min<std::int64_t>(c->bit_rate + std::int64_t(bitrate / 2), INT_MAX);
    c->bit_rate_tolerance = int(total);
    c->bit_rate = int(total);
    if (avcodec_open2(c, encoder, nullptr) < 0)
        return false;
    // Copied after the encoder is open, since opening fills in the extradata that the muxer may
    // need for the header.
    avcodec_parameters_from_context(s->stream->codecpar, c);

    s->picture = av_frame_alloc();
    s->input = av_frame_alloc();
    if (!s->picture || !s->input)
        return false;
    s->picture->format = c->pix_fmt;
    s->picture->width = c->width;
    s->picture->height = c->height;
    // The alignment of 1 must be the same here and in av_image_fill_arrays below, or the planes
    // would not fit the buffer.
    s->picture_buffer = static_cast<std::uint8_t*>(
        std::malloc(std::size_t(av_image_get_buffer_size(c->pix_fmt, c->width, c->height, 1))));
    if (!s->picture_buffer)
        return false;
    av_image_fill_arrays(s->picture->data, s->picture->linesize, s->picture_buffer, c->pix_fmt,
                         c->width, c->height, 1);
    s->input->format = input_format;
    s->input->width = c->width;
    s->input->height = c->height;

    if (!(s->format->flags & AVFMT_NOFILE)) {
        if (avio_open(&s->output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            return false;
        s->file_open = true;
    }
    if (avformat_write_header(s->output, nullptr) < 0) {
        // The reset closes the file before it is removed, so a refused header leaves no stub
        // behind.
        s.reset();
        std::remove(path.c_str());
        return false;
    }
    s->header_written = true;
    s->width = width;
    s->height = height;
    state_ = std::move(s);
    return true;
}

void VideoFileWriter::write(const cv::Mat& frame) {
    if (!state_)
        return;
    CV_Assert(frame.depth() == CV_8U);
    EncoderState& s = *state_;
    // The sides are made even as in open(), so a 641x481 frame suits a 640x480 file. A frame
    // turned away here does not advance frame_index and leaves no gap in the timestamps.
    if (frame.channels() != 3 || (frame.cols & -2) != s.width || (frame.rows & -2) != s.height ||
        !frame.data)
        return;
    const std::uint8_t* data = frame.data;
    int step = int(frame.step);
    // Some of swscale's vector code reads past the end of its input: a row step of a multiple of
    // 32, and 32 bytes on either side of the end within one page, as OpenCV's writer makes sure.
    constexpr int kStepAlignment = 32;
    constexpr std::size_t kSimdSize = 32;
    constexpr std::size_t kPageMask = ~std::size_t(4096 - 1);
    const std::uint8_t* end = data + std::size_t(s.height) * std::size_t(step);
    // If the data ends at byte 4090 of a page, 32 bytes further on lies in the next page, so the
    // frame is copied.
    if (step % kStepAlignment != 0 || ((std::size_t(end) - kSimdSize) & kPageMask) !=
                                          ((std::size_t(end) + kSimdSize) & kPageMask)) {
        // Rounds up to a multiple of 32: a row of 300 bytes gets a step of 320. The size below
        // adds 32 bytes for reads past the last row.
        const int aligned_step = (step + kStepAlignment - 1) & ~(kStepAlignment - 1);
        const std::size_t size = std::size_t(aligned_step) * std::size_t(s.height) + kSimdSize;
        // The buffer is kept for later frames and replaced only when it is too small.
        if (!s.aligned || s.aligned_size < size) {
            av_freep(&s.aligned);
            s.aligned_size = size;
            s.aligned = static_cast<std::uint8_t*>(av_mallocz(size));
        }
        for (int y = 0; y < s.height; ++y)
            std::memcpy(s.aligned + std::size_t(y) * aligned_step, data + std::size_t(y) * step,
                        std::size_t(step));
        data = s.aligned;
        step = aligned_step;
    }
    av_image_fill_arrays(s.input->data, s.input->linesize, data, AV_PIX_FMT_BGR24, s.width,
                         s.height, 1);
    // The call above sets the pointers without copying pixels and assumes rows of exactly width *
    // 3 bytes. Without the true step, padded rows would come out skewed.
    s.input->linesize[0] = step;
    // Made for the first frame and kept. Both sides have the same size, so only the pixel format
    // changes.
    if (!s.scaler) {
        s.scaler =
            sws_getContext(s.width, s.height, AV_PIX_FMT_BGR24, s.codec->width, s.codec->height,
                           s.codec->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!s.scaler)
            return;
    }
    if (sws_scale(s.scaler, s.input->data, s.input->linesize, 0, s.height, s.picture->data,
                  s.picture->linesize) < 0)
        return;
    s.picture->pts = s.frame_index;
    // The picture's buffer is not reference counted, so FFmpeg copies it on sending and the next
    // frame may overwrite it.
    s.encode(s.picture);
    ++s.frame_index;
}

void VideoFileWriter::release() {
    if (!state_)
        return;
    if (state_->header_written) {
        // The null frame brings out the packets still held back. They have to be in the file
        // before the trailer, which completes it.
        state_->encode(nullptr);
        av_write_trailer(state_->output);
    }
    state_.reset();
}

}  // namespace skelvanto
