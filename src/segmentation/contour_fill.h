#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

// Filling chosen contours of a layer. The contours are those cv::findContours gives with
// RETR_TREE and CHAIN_APPROX_SIMPLE, and the result of a fill is exactly that of one
// cv::drawContours(layer, contours, i, value, cv::FILLED) per chosen contour, in list order: each
// contour filled on its own, so that nested contours do not cancel out as in a single draw.
namespace skelvanto {

using Contours = std::vector<std::vector<cv::Point>>;

struct ContourTree {
    Contours contours;
    std::vector<cv::Vec4i> hierarchy;  // [next, previous, first child, parent]
};

// Contours of `layer` (RETR_TREE, CHAIN_APPROX_SIMPLE), the only contour search the pipeline uses.
ContourTree find_contour_tree(const cv::Mat& layer);
Contours find_tree_contours(const cv::Mat& layer);

// cv::contourArea of each contour, in list order.
std::vector<double> contour_areas(const Contours& contours);

// Sets to `value` the pixels that cv::drawContours(layer, {contour}, 0, value, FILLED) sets. The
// contour must be made of horizontal, vertical or diagonal runs between integer vertices, as
// CHAIN_APPROX_SIMPLE gives it; any other run throws Abandon. Vertices may lie outside the layer.
void fill_simple_contour(cv::Mat& layer, const std::vector<cv::Point>& contour, uchar value = 0);

// Fills with 0 the contours of `tree` whose `marked` entry is set: the result of drawing each of
// them filled on its own, one at a time. `tree` must be the contour tree of `layer`.
void fill_marked_contours(cv::Mat& layer, const ContourTree& tree, const std::vector<char>& marked);

// Fills with 0 the contours of `tree` whose area (from `areas`, in list order) makes `remove`
// true; returns whether there was any.
template <typename Pred>
bool fill_tree_where(cv::Mat& layer, const ContourTree& tree, const std::vector<double>& areas,
                     Pred remove) {
    std::vector<char> marked(areas.size());
    bool any = false;
    for (size_t i = 0; i < areas.size(); ++i) {
        marked[i] = remove(areas[i]) ? 1 : 0;
        any = any || marked[i];
    }
    if (any)
        fill_marked_contours(layer, tree, marked);
    return any;
}

// Fills with 0 every contour of `layer` (as find_tree_contours lists them) whose area makes
// `remove` true. The result is that of drawing each such contour filled on its own, one at a time.
void fill_contours_where(cv::Mat& layer, const std::function<bool(double)>& remove);

}  // namespace skelvanto
