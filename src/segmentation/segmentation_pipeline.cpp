#include "segmentation/segmentation_pipeline.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/control_text.h"
#include "common/number_text.h"
#include "common/processing_threads.h"
#include "segmentation/adaptive_threshold.h"
#include "segmentation/binary_morphology.h"
#include "segmentation/contour_fill.h"
#include "segmentation/edge_detection.h"
#include "segmentation/keep_largest.h"
#include "segmentation/run_length_regions.h"
#include "segmentation/vector_level.h"

namespace skelvanto {

namespace {

constexpr double kGlobalMaxValue = 180;
constexpr int kAdaptiveBlockSize = 11;
constexpr int kMorphIterations = 2;

// Built once: every opening and closing of every frame shares it.
const cv::Mat& kernel() {
    static const cv::Mat k = cv::Mat::ones(5, 5, CV_8U);
    return k;
}

// The flood's pixels keep the corner's value; every other pixel becomes 255. A loop for
// vectorised<>.
void flood_result_row(uchar* row, const uchar* in_flood, uchar corner, int cols) {
    for (int x = 0; x < cols; ++x)
        row[x] = in_flood[x] ? corner : 255;
}

// Two iterations of the 3 x 3 square are one 5 x 5 square, which the packed form of a two-valued
// layer computes; any other layer goes to OpenCV.
constexpr int kMorphSquare = 2 * kMorphIterations + 1;

void dilate2(cv::Mat& layer) {
    if (!binary_dilate_rect(layer, kMorphSquare))
        cv::dilate(layer, layer, cv::Mat(), cv::Point(-1, -1), kMorphIterations);
}

void erode2(cv::Mat& layer) {
    if (!binary_erode_rect(layer, kMorphSquare))
        cv::erode(layer, layer, cv::Mat(), cv::Point(-1, -1), kMorphIterations);
}

// Inverting around the OR is what turns "outside is 255 in the mask" into "outside becomes 0 in
// the layer" while the inside keeps its values.
void clear_outside_mask(cv::Mat& layer, const cv::Mat& mask) {
    cv::bitwise_not(layer, layer);
    cv::bitwise_or(layer, mask, layer);
    cv::bitwise_not(layer, layer);
}

cv::Mat build_mask(const cv::Size& size, const std::vector<cv::Point>& polypts_np) {
    cv::Mat mask(size, CV_8U, cv::Scalar(255));
    const Contours polygons{polypts_np};
    cv::fillPoly(mask, polygons, cv::Scalar(0));
    return mask;
}

cv::Mat global_threshold_layer(const cv::Mat& gray, const cv::Mat& mask,
                               const SegmentationParameters& params) {
    // A fresh image for the masked source: writing into `gray` would change the returned layer.
    cv::Mat source;
    if (mask.empty()) {
        source = gray;
    } else {
        cv::bitwise_or(gray, mask, source);
    }
    cv::Mat layer;
    cv::threshold(source, layer, params.global_threshold, kGlobalMaxValue, cv::THRESH_BINARY_INV);
    fill_contours_where(layer, [&](double area) { return area > params.filter_large; });
    open_then_close(layer);
    return layer;
}

// The largest object is chosen over the whole frame and the mask is applied only afterwards, so
// an object outside the polygon can win and leave the layer empty.
void finish_detector_layer(cv::Mat& layer, const cv::Mat& mask) {
    dilate2(layer);
    keep_largest(layer);
    open_then_close(layer);
    if (!mask.empty())
        clear_outside_mask(layer, mask);
}

cv::Mat adaptive_layer(const cv::Mat& gray, const cv::Mat& mask, int method, int constant) {
    cv::Mat layer;
    adaptive_threshold_inv(gray, layer, 255, method, kAdaptiveBlockSize, constant);
    finish_detector_layer(layer, mask);
    return layer;
}

cv::Mat edge_layer(const cv::Mat& gray, const cv::Mat& mask, const SegmentationParameters& params) {
    cv::Mat blurred;
    cv::GaussianBlur(gray, blurred, cv::Size(3, 3), 0);
    cv::Mat layer;
    canny_edges(blurred, layer, params.edge_threshold_1, params.edge_threshold_2);
    finish_detector_layer(layer, mask);
    return layer;
}

cv::Mat combine_layers(const SegmentationLayers& layers, const SegmentationParameters& params) {
    cv::Mat combined = cv::Mat::zeros(layers.gray.size(), CV_8U);
    if (params.use_global_threshold)
        cv::bitwise_or(combined, layers.thresh1, combined);
    if (params.use_adaptive_mean)
        cv::bitwise_or(combined, layers.thresh2, combined);
    if (params.use_adaptive_gaussian)
        cv::bitwise_or(combined, layers.thresh3, combined);
    if (params.use_edges)
        cv::bitwise_or(combined, layers.edges, combined);
    return combined;
}

// Both bounds judge the one list found before either filter fills anything, so a fill for one
// bound does not change which contours the other sees; and as every fill writes 0, the two
// filters can fill together. When they fill nothing the layer stays as it is, and so do its
// contours: the list just found, and its areas, come back in `contours` and `areas` (left empty
// otherwise).
void apply_area_filters(cv::Mat& work, const SegmentationParameters& params, Contours& contours,
                        std::vector<double>& areas) {
    ContourTree tree = find_contour_tree(work);
    std::vector<double> tree_areas = contour_areas(tree.contours);
    const bool filled = fill_tree_where(work, tree, tree_areas, [&](double area) {
        return area > params.filter_large || area < params.filter_small;
    });
    if (filled) {
        contours.clear();
        areas.clear();
        return;
    }
    contours = std::move(tree.contours);
    areas = std::move(tree_areas);
}

SegmentationLayers segment(const cv::Mat& frame, const SegmentationParameters& params,
                           const std::vector<cv::Point>& polypts_np,
                           const BackgroundCorrection* background) {
    SegmentationLayers layers;
    cv::cvtColor(frame, layers.gray, cv::COLOR_BGR2GRAY);
    if (background && !background->empty()) {
        layers.background = background->background;
        layers.corrected = subtract_background(layers.gray, *background);
        // The inversion below works in place; the corrected frame stays as it is.
        layers.gray = params.bright_object ? layers.corrected.clone() : layers.corrected;
    }
    if (params.bright_object)
        cv::bitwise_not(layers.gray, layers.gray);
    cv::Mat mask;
    if (!polypts_np.empty())
        mask = build_mask(layers.gray.size(), polypts_np);

    // The steps after the detectors read only the layers that are switched on.
    auto finish = [&] {
        cv::Mat work = combine_layers(layers, params);
        layers.thresh_combine = work.clone();
        fill_holes(work);
        layers.thresh_fill = work.clone();
        apply_area_filters(work, params, layers.contours, layers.area_list);
        layers.thresh_small = work;
        if (layers.contours.empty()) {
            layers.contours = find_tree_contours(layers.thresh_small);
            layers.area_list = contour_areas(layers.contours);
        }
    };
    // All four detectors run whatever the flags say: the composite shows every one of them.
    // They read only the grey frame and the mask, so they run side by side, the costliest first.
    // The later steps start on the thread that finishes the last detector switched on, while
    // the other detectors may still run; they write only their own layers.
    const bool switched_on[] = {params.use_edges, params.use_adaptive_gaussian,
                                params.use_adaptive_mean, params.use_global_threshold};
    const int needed =
        static_cast<int>(std::count(std::begin(switched_on), std::end(switched_on), true));
    std::atomic<int> awaited{needed};
    auto then = [&](int detector) {
        if (switched_on[detector] && --awaited == 0)
            finish();
    };
    const std::function<void()> detectors[] = {
        [&] {
            layers.edges = edge_layer(layers.gray, mask, params);
            then(0);
        },
        [&] {
            layers.thresh3 = adaptive_layer(layers.gray, mask, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                            params.agt_constant);
            then(1);
        },
        [&] {
            layers.thresh2 =
                adaptive_layer(layers.gray, mask, cv::ADAPTIVE_THRESH_MEAN_C, params.amt_constant);
            then(2);
        },
        [&] {
            layers.thresh1 = global_threshold_layer(layers.gray, mask, params);
            then(3);
        },
    };
    run_side_by_side(detectors);
    if (needed == 0)
        finish();  // no detector switched on: an empty combination
    return layers;
}

}  // namespace

SegmentationLayers ImageProcessing(const cv::Mat& frame, long long frame_number,
                                   const SegmentationParameters& params,
                                   const std::vector<cv::Point>& polypts_np, bool preview_mode,
                                   const LogSink& log, const BackgroundCorrection* background) {
    if (frame.empty())
        throw Abandon("the frame cannot be read");
    SegmentationLayers layers;
    try {
        layers = segment(frame, params, polypts_np, background);
    } catch (const cv::Exception& e) {
        // A frame OpenCV cannot process ends the run like any other failure.
        throw Abandon(std::string("the segmentation failed: ") + e.what());
    }
    if (preview_mode && log)
        log(area_log_line(frame_number, layers.area_list));
    return layers;
}

std::string area_log_line(long long frame_number, const std::vector<double>& area_list) {
    std::string line = "Area of objects in frame " + format_whole(frame_number) + ": [";
    for (size_t i = 0; i < area_list.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += format_real(area_list[i]);
    }
    return line + "]\n";
}

// Everything not 4-connected to the top-left pixel becomes 255. When that pixel is background this
// fills the holes of every object; when it is foreground the whole frame turns foreground, which
// the large-area filter then clears.
void fill_holes(cv::Mat& work) {
    dilate2(work);
    // A flood of the top-left pixel's value from there with 255, then the layer ORed with the
    // flood's complement: the flooded pixels keep their value, 255 goes everywhere else.
    thread_local cv::Mat flooded;
    const uchar corner = work.at<uchar>(0, 0);
    mark_region(work, {0, 0}, true, corner, false, flooded);
    const VectorLevel vectors = vector_level();
    for (int y = 0; y < work.rows; ++y)
        vectorised<flood_result_row>(vectors, work.ptr<uchar>(y), flooded.ptr<uchar>(y), corner,
                                     work.cols);
    erode2(work);
}

void open_then_close(cv::Mat& layer) {
    // A two-valued layer, the usual one, takes the three steps below in its packed form.
    if (binary_open_then_close(layer))
        return;
    // Outside the image neither the minimum nor the maximum sees anything, so two 5 x 5 maxima in
    // a row (the opening's dilation, then the closing's) are one 9 x 9 maximum: three passes
    // instead of four.
    static const cv::Mat wide = cv::Mat::ones(9, 9, CV_8U);
    cv::erode(layer, layer, kernel());
    cv::dilate(layer, layer, wide);
    cv::erode(layer, layer, kernel());
}

}  // namespace skelvanto
