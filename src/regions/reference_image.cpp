#include "regions/reference_image.h"

#include <algorithm>

#include "common/number_text.h"
#include "video/video_reader.h"

namespace skelvanto {

std::vector<long long> reference_pick_indices(long long frames) {
    if (frames <= 0)
        return {};
    const long long last = frames - 1;
    const long long candidates[] = {
        0, last, static_cast<long long>(round_half_even(double(last) * 0.3333333333333333)),
        static_cast<long long>(round_half_even(double(last) * 0.6666666666666666))};
    std::vector<long long> picks;
    for (long long index : candidates) {
        if (std::find(picks.begin(), picks.end(), index) == picks.end())
            picks.push_back(index);
    }
    return picks;
}

ReferenceImage build_reference_image(const std::string& path, long long frames,
                                     const std::optional<CropRect>& crop) {
    const std::vector<long long> picks = reference_pick_indices(frames);
    ReferenceImage ref;
    ref.picks_wanted = static_cast<int>(picks.size());
    const long long last_pick = picks.empty() ? -1 : *std::max_element(picks.begin(), picks.end());

    VideoReader reader(path);
    cv::Mat sum;  // 32-bit sums, so that four 255s do not overflow
    for (long long index = 0; index <= last_pick; ++index) {
        cv::Mat frame = reader.read_next();
        if (frame.empty())
            break;  // reading forward, every later frame is missing too
        if (std::find(picks.begin(), picks.end(), index) == picks.end())
            continue;
        if (crop) {
            frame = cut_to_crop(frame, *crop);
            if (frame.empty())
                break;
        }
        if (!sum.empty() && frame.size() != sum.size())
            break;
        cv::Mat wide;
        frame.convertTo(wide, CV_32SC3);
        if (sum.empty()) {
            sum = wide;
        } else {
            sum += wide;
        }
        ++ref.picks_read;
    }
    reader.release();
    if (ref.picks_read == 0)
        return ref;
    // The mean rounded down: integer division of non-negative sums truncates.
    ref.image.create(sum.size(), CV_8UC3);
    for (int y = 0; y < sum.rows; ++y) {
        const cv::Vec3i* in = sum.ptr<cv::Vec3i>(y);
        cv::Vec3b* out = ref.image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < sum.cols; ++x) {
            for (int c = 0; c < 3; ++c)
                out[x][c] = static_cast<uchar>(in[x][c] / ref.picks_read);
        }
    }
    return ref;
}

}  // namespace skelvanto
