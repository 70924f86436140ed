#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace skelvanto {

// The working state of sparse_grey_resize, kept from call to call: the tables of one pair of
// sizes and two interpolated source rows.
struct SparseResizeState {
    cv::Size from, to;
    std::vector<int> xofs;     // per output column: the first source column
    std::vector<short> alpha;  // per output column: the two weights
    int xmax = 0;              // columns from here on take their first source column alone
    std::vector<int> rows;     // per output row: the two source rows
    std::vector<short> beta;   // per output row: the two weights
    std::vector<int> lines[2];
    int line_row[2] = {-1, -1};
    std::vector<unsigned char> blank;  // per source row: 1 when every pixel is 0
};

// Resizes a grey layer into a three-channel `tile` (three equal channels) with exactly the
// pixels of cv::resize(layer, grey, tile.size(), 0, 0, cv::INTER_LINEAR) followed by
// cv::cvtColor(grey, tile, cv::COLOR_GRAY2BGR): OpenCV's 11-bit fixed-point weights, its
// horizontal-then-vertical order and its rounding. A layer that is mostly 0, such as the final
// object layers, is done fast: output rows whose source rows are all 0 are 0 at once, and only
// the source rows holding something are interpolated. Other layers, and sizes OpenCV resizes
// another way (an exact halving, which it averages), go to OpenCV itself. `tile` keeps its size
// and may be a region of a larger image.
void sparse_grey_resize(const cv::Mat& layer, cv::Mat& tile, SparseResizeState& state);

}  // namespace skelvanto
