/*
 * Reads a video's pictures forward from the first one and reports its properties by the rules of
 * OpenCV's FFmpeg reader. The constructor keeps its decoder only when both file and codec open, so
 * a null decoder_ means not opened or released, and the methods then answer with an empty Mat or
 * 0. The rotation found at opening is used twice: read_next turns the pictures by it, and property
 * swaps width and height to match.
 */
#include "video/video_reader.h"

#include <cmath>

#include "common/abandon.h"
#include "video/ffmpeg_decoder.h"

extern "C" {
#include <libavutil/display.h>
}

namespace skelvanto {

namespace {

// What OpenCV's reader takes for a rate or a duration of zero.
constexpr double kEpsZero = 0.000025;

double real_of(AVRational r) {
    // An unset rate, such as 0/0, becomes 0, which sends the rate lookup in property() on to its
    // next source.
    return r.num == 0 || r.den == 0 ? 0. : double(r.num) / double(r.den);
}

// The clockwise turn of the stream's display matrix, in whole degrees from 0 to 359.
int rotation_of(AVStream* stream) {
    const std::uint8_t* matrix =
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    // FFmpeg gives the angle counterclockwise, from -180 to 180, hence the minus sign: 90 becomes
    // -90 and then 270.
    int angle = -cvRound(av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix)));
    if (angle < 0)
        angle += 360;
    return angle;
}

}  // namespace

VideoReader::VideoReader(const std::string& path) {
    auto decoder = std::make_unique<KeyframeDecoder>();
    if (!decoder->open(path) || !decoder->new_codec())
        return;
    rotation_ = rotation_of(decoder->input->streams[decoder->stream]);
    decoder_ = std::move(decoder);
}

VideoReader::~VideoReader() = default;

void VideoReader::release() {
    decoder_.reset();
}

cv::Mat VideoReader::read_next() {
    if (!decoder_)
        return cv::Mat();
    // OpenCV's reader believes a container that states its frame count: once it has delivered one
    // frame more than that, it reads no further, whatever the file still holds.
    const std::int64_t stated = decoder_->input->streams[decoder_->stream]->nb_frames;
    // With 100 frames stated, the 101st is still read and the next call stops. A count of 0 means
    // none is stated and sets no limit.
    if (stated > 0 && decoder_->delivered > stated)
        return cv::Mat();
    if (!decoder_->grab())
        return cv::Mat();
    // Counted before the conversion, so a picture that fails to convert still uses up its number.
    ++decoder_->delivered;
    cv::Mat frame = decoder_->retrieve();
    if (frame.empty())
        return frame;
    switch (rotation_) {
        case 90:
            cv::rotate(frame, frame, cv::ROTATE_90_CLOCKWISE);
            break;
        case 180:
            cv::rotate(frame, frame, cv::ROTATE_180);
            break;
        case 270:
            cv::rotate(frame, frame, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            break;
    }
    return frame;
}

double VideoReader::property(VideoProperty which) const {
    if (!decoder_)
        return 0;
    AVFormatContext* input = decoder_->input.get();
    AVStream* stream = input->streams[decoder_->stream];
    const auto fps = [&] {
        // The average rate comes first, then FFmpeg's guess, and last one frame per tick: a time
        // base of 1/25 gives 25.
        double rate = real_of(stream->avg_frame_rate);
        if (rate < kEpsZero)
            rate = real_of(av_guess_frame_rate(input, stream, nullptr));
        if (rate < kEpsZero)
            rate = 1.0 / real_of(stream->time_base);
        return rate;
    };
    const bool turned = rotation_ % 180 != 0;
    switch (which) {
        case VideoProperty::FrameCount: {
            std::int64_t frames = stream->nb_frames;
            if (frames == 0) {
                // Without a stated count it is estimated from the duration, the container's first
                // and then the stream's: 10.01 seconds at 29.97 fps are 299.9997, rounded to 300.
                double seconds = double(input->duration) / double(AV_TIME_BASE);
                if (seconds < kEpsZero)
                    seconds = double(stream->duration) * real_of(stream->time_base);
                frames = std::int64_t(std::floor(seconds * fps() + 0.5));
            }
            return double(frames);
        }
        case VideoProperty::Fps:
            return fps();
        case VideoProperty::Width:
            return turned ? stream->codecpar->height : stream->codecpar->width;
        case VideoProperty::Height:
            return turned ? stream->codecpar->width : stream->codecpar->height;
    }
    return 0;
}

void check_dropped_frame(const cv::Mat& frame, long long n, long long frame_count) {
    // With a frame_count of 100, a missing frame 99 passes and a missing frame 100 throws.
    if (frame.empty() && n >= frame_count)
        throw Abandon("the frame cannot be read");
}

}  // namespace skelvanto
