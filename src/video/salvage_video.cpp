/*
 * Copies the intact leading part of an AVI file into a new one without encoding it again. The
 * packets of the first video stream are read in order, decoded once as a test, and passed with
 * fresh timestamps to the AVI muxer. The first packet that fails the test ends the copy. Trouble
 * with the source gives a smaller count or 0, while trouble with the output goes through
 * cannot_write and throws Abandon.
 */
#include "video/salvage_video.h"

#include <memory>

#include "common/abandon.h"
#include "common/complete_files.h"
#include "video/ffmpeg_handles.h"

namespace skelvanto {

namespace {

struct CloseOutput {
    void operator()(AVFormatContext* c) const {
        // avformat_free_context leaves the file open, so it is closed first. pb is null before
        // avio_open and again after the explicit close in salvage_avi.
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using Output = std::unique_ptr<AVFormatContext, CloseOutput>;

[[noreturn]] void cannot_write(const std::string& to, int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    throw Abandon("cannot write " + to + ": " + text);
}

// Whether the packet decodes without an error. Damaged data is an error here, not a picture with
// its gaps filled.
bool decodes(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame) {
    // The decoder keeps its reference pictures between calls, so packets must come in stream order
    // and none may be left out.
    if (avcodec_send_packet(decoder, packet) < 0)
        return false;
    for (;;) {
        const int got = avcodec_receive_frame(decoder, frame);
        // EAGAIN asks for more input: a packet that gives no picture yet still counts as decoding.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        // A decoder can return a picture and merely mark it as faulty, so the return code alone is
        // not enough.
        const bool damaged =
            frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
        av_frame_unref(frame);
        if (damaged)
            return false;
    }
}

}  // namespace

long long salvage_avi(const std::string& from, const std::string& to) {
    // The chunks whose bytes are all there; the demuxer would hand on a cut-off one as well.
    const long long whole = avi_whole_frames(from);
    if (whole == 0)
        return 0;
    ffmpeg::Input input = ffmpeg::open_input(from);
    if (!input)
        return 0;
    const int stream = ffmpeg::first_video_stream(*input);
    if (stream < 0)
        return 0;
    const AVStream* in_stream = input->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(in_stream->codecpar->codec_id);
    if (!codec)
        return 0;
    ffmpeg::Codec decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), in_stream->codecpar) < 0)
        return 0;
    // With these flags the decoder reports faults as errors instead of concealing them, which
    // decodes() relies on.
    decoder->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    // Frame threading would delay errors to a later packet; with one thread they show up at the
    // packet that caused them.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return 0;

    // The returns of 0 above leave `to` untouched. From here on, even a count of 0 leaves a file
    // with header and trailer.
    AVFormatContext* raw = nullptr;
    if (const int e = avformat_alloc_output_context2(&raw, nullptr, "avi", to.c_str()); e < 0)
        cannot_write(to, e);
    Output output(raw);
    AVStream* out_stream = avformat_new_stream(output.get(), nullptr);
    if (!out_stream)
        cannot_write(to, AVERROR(ENOMEM));
    if (const int e = avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar); e < 0)
        cannot_write(to, e);
    out_stream->codecpar->codec_tag = in_stream->codecpar->codec_tag;
    // The muxer may choose another time base when it writes the header, hence the rescaling of
    // each packet below.
    out_stream->time_base = in_stream->time_base;
    out_stream->avg_frame_rate = in_stream->avg_frame_rate;
    out_stream->r_frame_rate = in_stream->r_frame_rate;
    if (const int e = avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE); e < 0)
        cannot_write(to, e);
    if (const int e = avformat_write_header(output.get(), nullptr); e < 0)
        cannot_write(to, e);

    ffmpeg::Packet packet(av_packet_alloc());
    ffmpeg::Frame frame(av_frame_alloc());
    long long copied = 0;
    while (copied < whole && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const bool good = !(packet->flags & AV_PKT_FLAG_CORRUPT) &&
                          decodes(decoder.get(), packet.get(), frame.get());
        if (!good) {
            av_packet_unref(packet.get());
            break;
        }
        // One frame after another in the stream's own time base, as the writer gave them.
        packet->stream_index = 0;
        // The frame's number is its timestamp: in a time base of 1/25, copied = 50 stands for 2
        // seconds.
        packet->pts = packet->dts = copied;
        packet->duration = 1;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), in_stream->time_base, out_stream->time_base);
        // The muxer does not take the packet: its data is ours to let go before the next read.
        const int written = av_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
        if (written < 0)
            cannot_write(to, written);
        ++copied;
    }
    if (const int e = av_write_trailer(output.get()); e < 0)
        cannot_write(to, e);
    // Closed here rather than in CloseOutput, because the last buffered bytes are written now and
    // a failure must still reach the caller.
    if (const int e = avio_closep(&output->pb); e < 0)
        cannot_write(to, e);
    return copied;
}

}  // namespace skelvanto
