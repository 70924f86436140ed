#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

// Layers for the contour tests, and the plain forms the fast contour code is held against: one
// drawContours call per contour of the whole list, in list order.
namespace skelvanto::test {

using Contours = std::vector<std::vector<cv::Point>>;
using AreaTest = std::function<bool(double)>;

// cv::findContours with RETR_TREE and CHAIN_APPROX_SIMPLE, and the contours' areas.
Contours tree_contours(const cv::Mat& layer);
std::vector<double> areas_of(const Contours& contours);

// Each contour whose area makes `remove` true drawn filled with 0 by itself.
void fill_one_at_a_time(cv::Mat& layer, const Contours& contours, const std::vector<double>& areas,
                        const AreaTest& remove);
void reference_fill_where(cv::Mat& layer, const AreaTest& remove);
void reference_keep_largest(cv::Mat& layer);

// Calls `check(layer, where)` for each of a few thousand generated layers (noise, nested shapes,
// thin lines, diagonal patterns and all of them mixed, of many sizes and foreground values);
// `where` names the kind and the seed that rebuilds the layer. Stops at the first failure.
void for_each_layer(const std::function<void(const cv::Mat&, const std::string&)>& check);

// The layers of the detectors on a noisy 640 x 480 frame: an adaptive threshold grown into a web
// with about fifteen hundred holes ("web"), and a stricter one that leaves separate blobs
// ("blobs").
std::vector<std::pair<std::string, cv::Mat>> noisy_frame_layers();

// Equal pixels, or a failure naming how many differ and the first of them.
::testing::AssertionResult same_layer(const cv::Mat& fast, const cv::Mat& reference);

}  // namespace skelvanto::test
