#include "regions/reference_image.h"

#include <algorithm>

#include "common/number_text.h"
#include "video/keyframe_reader.h"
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

namespace {

// The picks read so far, summed in 32 bits so that four 255s do not overflow.
struct PickSum {
    cv::Mat sum;
    int read = 0;

    // Adds a pick, cut to `crop` when given. False when the building stops here: the pick holds
    // no pixel of the crop, or its size differs from the picks before.
    bool add(cv::Mat frame, const std::optional<CropRect>& crop) {
        if (crop) {
            frame = cut_to_crop(frame, *crop);
            if (frame.empty())
                return false;
        }
        if (!sum.empty() && frame.size() != sum.size())
            return false;
        cv::Mat wide;
        frame.convertTo(wide, CV_32SC3);
        if (sum.empty()) {
            sum = wide;
        } else {
            sum += wide;
        }
        ++read;
        return true;
    }
};

// Reads forward from the first frame, as the building always did.
PickSum picks_from_first_frame(const std::string& path, const std::vector<long long>& picks,
                               const std::optional<CropRect>& crop) {
    const long long last_pick = picks.empty() ? -1 : *std::max_element(picks.begin(), picks.end());
    PickSum picked;
    VideoReader reader(path);
    for (long long index = 0; index <= last_pick; ++index) {
        cv::Mat frame = reader.read_next();
        if (frame.empty())
            break;  // reading forward, every later frame is missing too
        if (std::find(picks.begin(), picks.end(), index) != picks.end() && !picked.add(frame, crop))
            break;
    }
    reader.release();
    return picked;
}

// The same picks, each decoded from the keyframe before it, in the order a read from the first
// frame meets them. Nullopt when the file did not decode as its index says.
std::optional<PickSum> picks_from_keyframes(const std::string& path, std::vector<long long> picks,
                                            const std::optional<CropRect>& crop,
                                            std::shared_ptr<const PacketIndex> index, bool fast) {
    std::sort(picks.begin(), picks.end());
    KeyframeReader reader(path, index);
    reader.set_fast(fast);
    PickSum picked;
    for (const long long pick : picks) {
        const long long n = pick + 1;
        if (n > index->vouched) {
            // Every frame after the last is missing: reading forward would stop at the first.
            if (!reader.ends_after_last_frame())
                return std::nullopt;
            break;
        }
        std::optional<cv::Mat> frame = reader.frame(n);
        if (!frame)
            return std::nullopt;
        if (!picked.add(*frame, crop))
            break;
    }
    return picked;
}

}  // namespace

ReferenceImage build_reference_image(const std::string& path, long long frames,
                                     const std::optional<CropRect>& crop,
                                     std::shared_ptr<const PacketIndex> index, bool fast) {
    const std::vector<long long> picks = reference_pick_indices(frames);
    ReferenceImage ref;
    ref.picks_wanted = static_cast<int>(picks.size());
    std::optional<PickSum> picked;
    if (index && index->vouched > 0)
        picked = picks_from_keyframes(path, picks, crop, index, fast);
    if (!picked)
        picked = picks_from_first_frame(path, picks, crop);
    ref.picks_read = picked->read;
    if (ref.picks_read == 0)
        return ref;
    const cv::Mat& sum = picked->sum;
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
