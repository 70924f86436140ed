#pragma once

#include <opencv2/core.hpp>

// Keeping only the largest object of a detector's layer.
namespace skelvanto {

// Fills with 0 every contour (as find_tree_contours lists them) whose area is strictly below the
// largest contour area, with the result of drawing each of them filled on its own, one at a time.
// Contours of equal largest area all stay. A layer without contours is left unchanged.
void keep_largest(cv::Mat& layer);

// The shortcut keep_largest takes for the usual layer, where one object's outer contour is larger
// than every other outer contour: the same result from the outer contours alone. Returns false,
// leaving the layer unchanged, when the layer needs the whole contour tree.
bool keep_largest_object(cv::Mat& layer);

}  // namespace skelvanto
