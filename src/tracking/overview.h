#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/overlays.h"
#include "tracking/run_types.h"

// The overview picture of a tracking run, Overview_<time stamp>.png: what the run did at a
// glance. On top the run's first processed frame with every path, a start mark (open circle) and
// an end mark (filled square) per path, and the scale bar; below it the first, middle and last
// processed frames, each with the outlines found in it and its frame number; under them a few
// caption lines with the run's numbers.
namespace skelvanto {

struct RunResults;

// One processed frame kept for the overview: its pixels as read (after the crop, before any
// overlay is drawn) and the final layer's contours.
struct KeptFrame {
    long long number = 0;  // 0 when no frame is kept
    cv::Mat image;
    std::vector<std::vector<cv::Point>> outlines;
};

// The three frames an overview shows, kept while the frames of a run come, never more: the first
// processed frame, the scheduled middle one (of a run that stops before it, the latest processed
// frame at that point) and the last processed frame.
class OverviewFrames {
  public:
    OverviewFrames() = default;
    // The middle of `schedule`: its frame first + step * ((count - 1) / 2).
    explicit OverviewFrames(const Schedule& schedule);

    // A processed frame, in increasing frame number; `frame` is copied.
    void keep(long long n, const cv::Mat& frame,
              const std::vector<std::vector<cv::Point>>& outlines);

    long long middle_frame() const { return middle_frame_; }
    const KeptFrame& first() const { return first_; }
    const KeptFrame& middle() const { return middle_; }
    // The frame kept last (the middle one when no frame came after it).
    const KeptFrame& last() const { return last_.number ? last_ : middle_; }

  private:
    long long middle_frame_ = 0;
    KeptFrame first_, middle_, last_;
};

// What a run hands on for its overview: the frames and the overlays of its tracked video.
struct OverviewSource {
    OverviewFrames frames;
    OverlaySettings overlays;
};

// The widest the reference picture on top is drawn: a wider frame is scaled down to this width.
inline constexpr int kOverviewMaxWidth = 1280;

// Where everything goes on an overview of frames of `frame_size` with `caption_lines` lines of
// caption. With no frame (an empty `frame_size`) there is no reference picture and no strip.
struct OverviewLayout {
    cv::Size size;                    // the whole picture
    cv::Rect reference;               // the first frame with the paths
    std::array<cv::Rect, 3> strip;    // first, middle, last frame
    std::array<cv::Point, 3> labels;  // top-left of each strip frame's label
    cv::Point caption;                // top-left of the first caption line
    int line_height = 0;
};
OverviewLayout overview_layout(cv::Size frame_size, int caption_lines);

// A point in the pixels of a picture of size `from` (the top-left pixel's centre at (0, 0)) on
// the same picture resized to `to`.
cv::Point2d scaled_point(double x, double y, cv::Size from, cv::Size to);

// The caption's lines: the video's file name, the frames tracked and processed, the mean speed
// and net velocity, the motion fit, and for several objects the tracks and the ensemble's fit.
std::vector<std::string> overview_caption(const std::string& video_path, const RunRecord& r,
                                          const RunResults& results);

// The overview picture (8-bit BGR) of a run. Needs a QGuiApplication for its text.
cv::Mat draw_overview(const OverviewSource& source, const std::string& video_path,
                      const RunRecord& r, const RunResults& results);

// The same as the bytes of a PNG file; throws Abandon when it cannot be encoded.
std::string overview_png(const OverviewSource& source, const std::string& video_path,
                         const RunRecord& r, const RunResults& results);

}  // namespace skelvanto
