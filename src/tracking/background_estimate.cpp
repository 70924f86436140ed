#include "tracking/background_estimate.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/bad_setting.h"
#include "video/video_reader.h"

namespace skelvanto {

namespace {

// Frames held in memory at once for one estimate: enough for any sensible window, and a bound on
// what a mistyped number can ask.
constexpr long long kMostFrames = 1000;

long long frames_setting(const RunParameters& p, Param key, long long least) {
    const long long value = p.whole(key);
    if (value < least || value > kMostFrames) {
        throw BadSetting(key_of(parameter(key)) + " is " + std::to_string(value) + "; it takes " +
                         std::to_string(least) + " to " + std::to_string(kMostFrames) + " frames");
    }
    return value;
}

std::string range_text(long long first, long long last) {
    if (first == last)
        return "frame " + std::to_string(first);
    return "frames " + std::to_string(first) + " to " + std::to_string(last);
}

// The median of the grey frames read, as a correction; Abandon when none could be read.
BackgroundCorrection median_correction(const std::vector<cv::Mat>& greys) {
    if (greys.empty())
        throw Abandon("no frame of the run could be read for the background");
    return correction_of(median_of_frames(greys));
}

}  // namespace

BackgroundPlan background_plan(const RunParameters& p, const Schedule& schedule) {
    BackgroundPlan plan;
    plan.on = p.on(Param::BackgroundSubtract);
    if (!plan.on)
        return plan;
    plan.window = frames_setting(p, Param::BackgroundWindowFrames, 0);
    if (!plan.rolling())
        plan.samples = frames_setting(p, Param::BackgroundSampleFrames, 1);
    plan.first = schedule.first;
    plan.last = std::max(schedule.first, schedule.last);
    return plan;
}

std::vector<long long> sampled_frames(long long first, long long last, long long count) {
    std::vector<long long> frames;
    const long long span = last - first + 1;
    if (count >= span) {
        for (long long n = first; n <= last; ++n)
            frames.push_back(n);
        return frames;
    }
    if (count == 1)
        return {first + (last - first) / 2};
    // Rounded to the nearest frame; `count` below the span keeps them apart.
    for (long long i = 0; i < count; ++i)
        frames.push_back(first + (i * (last - first) + (count - 1) / 2) / (count - 1));
    return frames;
}

std::pair<long long, long long> window_around(long long n, long long window, long long first,
                                              long long last) {
    const long long length = std::min(window, last - first + 1);
    long long lo = n - (length - 1) / 2;
    if (lo < first)
        lo = first;
    if (lo + length - 1 > last)
        lo = last - length + 1;
    return {lo, lo + length - 1};
}

std::string background_log_line(const BackgroundPlan& plan, std::optional<int> level) {
    std::string line = "Background subtracted: ";
    if (plan.rolling()) {
        line += "for each frame, the per-pixel median of the " + std::to_string(plan.window) +
                " frames around it among " + range_text(plan.first, plan.last);
    } else {
        line += "the per-pixel median of " +
                std::to_string(sampled_frames(plan.first, plan.last, plan.samples).size()) +
                " frames sampled evenly from " + range_text(plan.first, plan.last);
    }
    if (level)
        line += " (median level " + std::to_string(*level) + ")";
    return line + ".\n";
}

cv::Mat background_grey(const cv::Mat& frame, const std::optional<CropRect>& crop) {
    if (frame.empty())
        return {};
    cv::Mat cut = crop ? cut_to_crop(frame, *crop) : frame;
    if (cut.empty())
        return {};
    cv::Mat grey;
    cv::cvtColor(cut, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

BackgroundCache::Key BackgroundCache::key_of(const VideoFacts& video,
                                             const std::optional<CropRect>& crop,
                                             const BackgroundPlan& plan, long long frame) {
    namespace fs = std::filesystem;
    Key key;
    key.path = video.path;
    // A file written anew under the same name is another video.
    std::error_code error;
    const fs::path path = fs::u8path(video.path);
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error)
        key.size = size;
    const fs::file_time_type modified = fs::last_write_time(path, error);
    if (!error)
        key.modified = modified.time_since_epoch().count();
    key.crop = crop;
    key.first = plan.first;
    key.last = plan.last;
    key.window = plan.window;
    key.samples = plan.samples;
    key.frame = frame;
    return key;
}

template <typename Estimate>
BackgroundCorrection BackgroundCache::kept_or(
    std::optional<std::pair<Key, BackgroundCorrection>>& slot, const Key& key, bool* fresh,
    Estimate&& estimate) {
    const bool kept = slot && slot->first == key;
    if (fresh)
        *fresh = !kept;
    if (!kept) {
        slot.reset();
        slot.emplace(key, estimate());
        ++estimates_;
    }
    return slot->second;
}

BackgroundCorrection BackgroundCache::sampled(PreviewFrames& frames, const VideoFacts& video,
                                              const std::optional<CropRect>& crop,
                                              const BackgroundPlan& plan, bool* fresh) {
    return kept_or(sampled_, key_of(video, crop, plan, 0), fresh, [&] {
        // Samples spread over the whole file decode from their keyframes once the packet index
        // is built, which reads packets only; without one they come from a read in order.
        frames.index_of(video.path);
        std::vector<cv::Mat> greys;
        const long long last = std::min(plan.last, std::max(plan.first, video.frames));
        for (long long n : sampled_frames(plan.first, last, plan.samples)) {
            cv::Mat frame;
            try {
                frame = frames.frame(video.path, n, video.frames);
            } catch (const Abandon&) {
                break;  // the video ends before its header says: no later sample comes
            }
            cv::Mat grey = background_grey(frame, crop);
            if (!grey.empty())
                greys.push_back(std::move(grey));
        }
        return median_correction(greys);
    });
}

BackgroundCorrection BackgroundCache::rolling(PreviewFrames& frames, const VideoFacts& video,
                                              const std::optional<CropRect>& crop,
                                              const BackgroundPlan& plan, long long n,
                                              bool* fresh) {
    return kept_or(rolling_, key_of(video, crop, plan, n), fresh, [&] {
        const auto [lo, hi] = window_around(n, plan.window, plan.first, plan.last);
        std::vector<cv::Mat> greys;
        for (long long k = lo; k <= hi; ++k) {
            cv::Mat frame;
            try {
                frame = frames.frame(video.path, k, video.frames);
            } catch (const Abandon&) {
                break;
            }
            cv::Mat grey = background_grey(frame, crop);
            if (!grey.empty())
                greys.push_back(std::move(grey));
        }
        return median_correction(greys);
    });
}

RollingFrames::RollingFrames(std::function<cv::Mat()> next_frame, const BackgroundPlan& plan,
                             std::optional<CropRect> crop)
    : next_frame_(std::move(next_frame)), plan_(plan), crop_(std::move(crop)) {}

void RollingFrames::read_until(long long n) {
    while (read_ < n) {
        cv::Mat frame = next_frame_();
        ++read_;
        if (read_ >= plan_.first && read_ <= plan_.last) {
            cv::Mat grey = background_grey(frame, crop_);
            if (!grey.empty())
                greys_.emplace_back(read_, std::move(grey));
        }
        ahead_.push_back(std::move(frame));
    }
}

cv::Mat RollingFrames::next() {
    ++handed_;
    if (handed_ >= plan_.first && handed_ <= plan_.last) {
        const auto [lo, hi] = window_around(handed_, plan_.window, plan_.first, plan_.last);
        read_until(hi);
        // The window only moves forward: what falls behind it is never needed again.
        while (!greys_.empty() && greys_.front().first < lo)
            greys_.pop_front();
    } else {
        read_until(handed_);
    }
    cv::Mat frame = std::move(ahead_.front());
    ahead_.pop_front();
    return frame;
}

BackgroundCorrection RollingFrames::background() const {
    if (greys_.empty())
        return {};
    std::vector<cv::Mat> greys;
    greys.reserve(greys_.size());
    for (const auto& [number, grey] : greys_)
        greys.push_back(grey);
    return correction_of(median_of_frames(greys));
}

}  // namespace skelvanto
