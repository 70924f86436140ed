#pragma once

#include <QFont>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/run_types.h"

namespace skelvanto {

enum class FrameKind { Processed, Unscheduled };
enum class RunMode { Preview, Tracking };

// What a frame's overlays need besides the frame and the points.
struct OverlaySettings {
    OverlayGeometry geometry;
    QFont font;  // the overlay font at geometry.font_size pixels
    bool add_scalebar = true;
    long long scalebar_um = 10;         // the bar's length in micrometres
    std::string scalebar_label = "10";  // the length as the entry holds it, for the label
    double pixel_dist = 0.48;
    RunMode mode = RunMode::Tracking;
};

// The path through a run's points, kept from frame to frame: the pixels of the segments drawn so
// far are remembered, so each frame costs the pixels of the path and only its new segments are
// traced. The pixels are those that drawing every segment with cv::line (1 px, 8-connected)
// paints. When earlier points change (the back-fill), the path is traced again from the start.
class PathTrace {
  public:
    void draw(cv::Mat& frame, const std::vector<cv::Point>& pts, const cv::Scalar& bgr);

  private:
    cv::Size size_;
    std::vector<cv::Point> traced_;  // the points whose segments are in `pixels_`
    cv::Mat painted_;                // 255 where a segment paints
    std::vector<cv::Point> pixels_;  // the painted pixels, each once
};

// Draws, in place on an 8-bit BGR frame: the centre dot (processed frames in Preview Mode), the
// path through `pts`, and the scale bar with its label when switched on. A run passes its `trace`,
// so that the path costs no more as it grows; without one the path is traced for this frame.
void draw_overlays(cv::Mat& frame, FrameKind kind, const std::vector<cv::Point>& pts,
                   const OverlaySettings& settings, PathTrace* trace = nullptr);

// A black bar ending at scalebar_line_x that is length_um / pixel_dist pixels long, and the label
// "<label> μm" whose right end and descender line meet at (label_right_x, scalebar_text_y), cut
// at the frame's edges however long it is. A pixel_dist of 0 or nan throws BadSetting before
// anything is drawn.
void draw_scale_bar(cv::Mat& frame, int label_right_x, const OverlayGeometry& geometry,
                    const QFont& font, const std::string& label, long long length_um,
                    double pixel_dist);

// The bar's left end: round(scalebar_line_x - L / pixel_dist), ties to even.
int scale_bar_start_x(int scalebar_line_x, long long length_um, double pixel_dist);

// Text drawn with the image library's anchors.
enum class TextAnchor {
    RightDescender,  // the right end of the text and its descender line at the point
    LeftAscender,    // the left edge of the text and its ascender line at the point
};
void draw_text(cv::Mat& image, const QString& text, double x, double y, TextAnchor anchor,
               const QFont& font, const cv::Scalar& bgr);

// Text that is drawn many times at one place: rasterised once as coverage (the text's anti-aliased
// alpha), then laid onto each picture with its colour. The result is what draw_text gives, to
// within rounding of the blend, at a small part of its cost.
class TextStamp {
  public:
    TextStamp(const QString& text, double x, double y, TextAnchor anchor, const QFont& font);
    // Blends the colour into `image` (8-bit BGR) by the coverage; parts outside are left out.
    void draw(cv::Mat& image, const cv::Scalar& bgr) const;

  private:
    cv::Mat coverage_;  // 8-bit, 0 to 255
    cv::Point origin_;  // where the coverage's top-left pixel goes
};

}  // namespace skelvanto
