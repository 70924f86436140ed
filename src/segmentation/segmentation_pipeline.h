#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "segmentation/background.h"

// Turns one frame into a binary image of the tracked object through four detectors (global
// threshold, adaptive mean, adaptive Gaussian, edges), their combination, hole filling and the
// area filters. Pure OpenCV: no Qt here.
namespace skelvanto {

// The values of the segmentation controls at the moment one frame is segmented.
struct SegmentationParameters {
    bool use_global_threshold = true;
    int global_threshold = 125;
    bool use_adaptive_mean = false;
    int amt_constant = 3;
    bool use_adaptive_gaussian = false;
    int agt_constant = 3;
    bool use_edges = false;
    double edge_threshold_1 = 10;
    double edge_threshold_2 = 30;
    double filter_large = 15000;
    double filter_small = 100;
    // The detectors find dark objects on a light background; a bright object on a dark
    // background is found by inverting the grey frame before them.
    bool bright_object = false;
};

// The result for one frame. Every image is 8-bit single-channel of the (cropped) frame's size.
struct SegmentationLayers {
    cv::Mat
        gray;  // the grey frame the detectors read: corrected, then inverted for a bright object
    // With a background subtracted: the background, and the grey frame after the subtraction
    // (before any inversion). Empty without one.
    cv::Mat background;
    cv::Mat corrected;
    cv::Mat thresh1;         // global threshold: 0 or 180
    cv::Mat thresh2;         // adaptive mean: 0 or 255
    cv::Mat thresh3;         // adaptive Gaussian: 0 or 255
    cv::Mat edges;           // Canny edges: 0 or 255
    cv::Mat thresh_combine;  // OR of the enabled layers: 0, 180 or 255
    cv::Mat thresh_fill;     // after dilation, hole filling and erosion
    cv::Mat thresh_small;    // after the area filters: the result
    // The contours of thresh_small as find_tree_contours lists them, and their areas in that order.
    std::vector<std::vector<cv::Point>> contours;
    std::vector<double> area_list;
};

// Appends a text to the message log and scrolls the log to its end.
using LogSink = std::function<void(const std::string&)>;

// Segments `frame` (8-bit BGR, already cropped). `polypts_np` is the mask polygon in the frame's
// pixels; an empty polygon means no mask. In Preview Mode the area line is sent to `log`.
// `background`, when given and not empty, is subtracted from the grey frame before the detectors
// (and before the inversion for a bright object). An empty frame throws Abandon.
SegmentationLayers ImageProcessing(const cv::Mat& frame, long long frame_number,
                                   const SegmentationParameters& params,
                                   const std::vector<cv::Point>& polypts_np, bool preview_mode,
                                   const LogSink& log,
                                   const BackgroundCorrection* background = nullptr);

// "Area of objects in frame 12: [1523.5, 240.0]\n"
std::string area_log_line(long long frame_number, const std::vector<double>& area_list);

// Steps of the pipeline, exposed so that their faster forms can be proven equal to OpenCV's.

// Dilates twice, fills with 255 every pixel that is not 4-connected to the top-left pixel through
// pixels of its value, then erodes twice: cv::floodFill from the top-left pixel, the layer ORed
// with the complement of the flood, between cv::dilate and cv::erode with two iterations.
void fill_holes(cv::Mat& work);

// An opening, then a closing, both with a 5 x 5 square: what cv::morphologyEx gives for them.
void open_then_close(cv::Mat& layer);

}  // namespace skelvanto
