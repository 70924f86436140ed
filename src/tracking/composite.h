#pragma once

#include <QFont>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "segmentation/segmentation_pipeline.h"
#include "segmentation/sparse_resize.h"
#include "tracking/overlays.h"

namespace skelvanto {

// "Tracking Result\nFrame: 5/300\n0.17 s": the time is frame_number / fps with two decimals,
// correctly rounded from the double, ties to even.
std::string frame_caption(long long frame_number, long long frames, long long fps);

// The eight-tile composite (4 x width by 2 x height, BGR): the overlaid frame with the final
// layer's contours in green, then the seven layers, each with its caption. Layers with a
// background subtracted add a fifth column: the background above, the corrected frame below.
// `overlaid` itself is left without contours. A run shows it only scaled, through
// `build_shown_composite`; this full form is what the shown one is measured against.
cv::Mat build_composite(const cv::Mat& overlaid,
                        const std::vector<std::vector<cv::Point>>& contours,
                        const SegmentationLayers& layers, long long frame_number, long long frames,
                        long long fps, int width, int height, const QFont& font);

// The composite as it is shown: what `build_composite` followed by a cubic resize to `shown`
// gives, but built tile by tile at the shown size, without the full-size image. Each tile is
// resized on its own (a linear resize of a grey layer, then three equal channels, see
// sparse_grey_resize) and the captions are drawn at the shown scale. The picture matches the
// resized full composite to the eye; its pixels differ by a few levels (linear against cubic
// interpolation), along the seams between tiles and in the rasterised captions. `picture` is
// reused when it already has the shown size; `scratch` holds working images between calls.
struct CompositeScratch {
    cv::Mat marked;            // the overlaid frame with the contours, full size
    SparseResizeState resize;  // resizing the grey layers
    // The layer captions, rasterised for the picture size and font of `captions_key`.
    struct CaptionKey {
        cv::Size shown;
        int width = 0, height = 0, pixel_size = 0;
        std::string family;
        int columns = 4;
        bool operator==(const CaptionKey&) const = default;
    };
    CaptionKey captions_key;
    std::vector<TextStamp> captions;
};
void build_shown_composite(const cv::Mat& overlaid,
                           const std::vector<std::vector<cv::Point>>& contours,
                           const SegmentationLayers& layers, long long frame_number,
                           long long frames, long long fps, int width, int height,
                           const QFont& font, cv::Size shown, CompositeScratch& scratch,
                           cv::Mat& picture);

// The composite's columns: 4, or 5 with the background column.
inline constexpr int kMostCompositeColumns = 5;
int composite_columns(const SegmentationLayers& layers);

// Size of the composite of `columns` columns in the image area: it fits 1920 x 590.
cv::Size preview_picture_size(int width, int height, int columns = 4);
// Size of the composite in the live results window, from the run's height_resize.
cv::Size live_picture_size(int width, int height, int height_resize);
// Size of each of the two end pictures of a tracking run (frame and filled layer, side by side).
cv::Size end_picture_size(int width, int height);

// Cubic resize to `size`.
cv::Mat scale_picture(const cv::Mat& picture, cv::Size size);

}  // namespace skelvanto
