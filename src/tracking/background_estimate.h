#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "regions/crop.h"
#include "segmentation/background.h"
#include "tracking/run_parameters.h"
#include "tracking/run_types.h"
#include "video/open_video.h"
#include "video/preview_frames.h"

// Where a run's background comes from: frames of the run's own range, cut to the crop and turned
// grey as the segmentation turns them, either sampled evenly across the range (one background for
// the whole run) or a window of frames around each frame (a background that follows the light).
namespace skelvanto {

// What the background settings ask of a run; `on` false: nothing is subtracted.
struct BackgroundPlan {
    bool on = false;
    long long window = 0;   // 0: sampled; N: the N frames around each frame
    long long samples = 0;  // frames of the sampled estimate
    // The run's frames: the first and the last scheduled frame.
    long long first = 1, last = 1;
    bool rolling() const { return window > 0; }
};

// The plan of a run over `schedule`. The window and the sample count are read only when the
// subtraction is on; a value out of range throws BadSetting naming its key.
BackgroundPlan background_plan(const RunParameters& p, const Schedule& schedule);

// `count` frames spread evenly from `first` to `last`, both included (every frame when the range
// holds no more), in increasing order.
std::vector<long long> sampled_frames(long long first, long long last, long long count);

// The frames of the window of `window` frames around frame `n`: centred on it where the range
// `first`..`last` allows, shifted to lie inside the range near its ends, and no longer than it.
std::pair<long long, long long> window_around(long long n, long long window, long long first,
                                              long long last);

// The log line that says how the background was estimated (and its median level, once known).
std::string background_log_line(const BackgroundPlan& plan, std::optional<int> level = {});

// A frame as the background sees it: cut to the crop and turned grey. Empty for an empty frame
// or a crop with no pixel of it.
cv::Mat background_grey(const cv::Mat& frame, const std::optional<CropRect>& crop);

// The estimates of previews, kept between them while the file, the crop and the settings stay
// the same (and, for a window, the frame), so that changing a threshold previews at once. A
// tracking run in the window takes the sampled estimate of its previews from here too.
class BackgroundCache {
  public:
    // The sampled estimate, read through `frames` unless it is kept. `fresh`, when given, says
    // whether it was estimated now.
    BackgroundCorrection sampled(PreviewFrames& frames, const VideoFacts& video,
                                 const std::optional<CropRect>& crop, const BackgroundPlan& plan,
                                 bool* fresh = nullptr);
    // The window's estimate for frame `n`, read through `frames` unless it is kept; `frames` is
    // left at frame `n`.
    BackgroundCorrection rolling(PreviewFrames& frames, const VideoFacts& video,
                                 const std::optional<CropRect>& crop, const BackgroundPlan& plan,
                                 long long n, bool* fresh = nullptr);
    // Estimates made since construction: what the cache did not spare.
    long long estimates() const { return estimates_; }

  private:
    struct Key {
        std::string path;
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        std::optional<CropRect> crop;
        long long first = 0, last = 0, window = 0, samples = 0, frame = 0;
        bool operator==(const Key&) const = default;
    };
    static Key key_of(const VideoFacts& video, const std::optional<CropRect>& crop,
                      const BackgroundPlan& plan, long long frame);
    template <typename Estimate>
    BackgroundCorrection kept_or(std::optional<std::pair<Key, BackgroundCorrection>>& slot,
                                 const Key& key, bool* fresh, Estimate&& estimate);

    std::optional<std::pair<Key, BackgroundCorrection>> sampled_, rolling_;
    long long estimates_ = 0;
};

// The frames of a tracking run in order, as `next_frame` gives them, with the window's background
// for each: frames are read ahead of the one handed out as far as its window reaches, and the
// grey frames of the window are kept. `next_frame` is read no further than the run's last frame.
class RollingFrames {
  public:
    RollingFrames(std::function<cv::Mat()> next_frame, const BackgroundPlan& plan,
                  std::optional<CropRect> crop);

    // The next frame (from frame 1 on), an empty Mat where the reader delivered none.
    cv::Mat next();
    // The background of the frame `next` handed out last: the median of the window's frames
    // that could be read. Empty when none could.
    BackgroundCorrection background() const;

  private:
    void read_until(long long n);

    std::function<cv::Mat()> next_frame_;
    BackgroundPlan plan_;
    std::optional<CropRect> crop_;
    long long handed_ = 0;                             // the frame handed out last
    long long read_ = 0;                               // frames read from next_frame_
    std::deque<cv::Mat> ahead_;                        // frames read and not handed out yet
    std::deque<std::pair<long long, cv::Mat>> greys_;  // the window's grey frames, by number
};

}  // namespace skelvanto
