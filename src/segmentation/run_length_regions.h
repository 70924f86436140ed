#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

// Connected regions of an 8-bit single-channel layer, found from its row runs rather than pixel by
// pixel: runs on neighbouring rows that overlap (or, 8-connected, touch at a corner) are joined
// into one set. The regions are those of cv::connectedComponents with the same connectivity,
// applied to the pixels equal to a value, or to the non-zero pixels.
namespace skelvanto {

struct RunRegions {
    struct Run {
        int first, last;  // columns, both inclusive
    };
    std::vector<Run> runs;          // row by row, left to right
    std::vector<size_t> row_start;  // the first run of each row, and the end of the last
    std::vector<int> region;        // per run: its set's first run in raster order

    // The regions of the pixels equal to `value` (when `same_value`) or not zero (otherwise),
    // 8- or 4-connected. Replaces whatever was found before.
    void find(const cv::Mat& layer, bool same_value, uchar value, bool eight_connected);
    // The set of the run holding pixel `p`, or -1 when no run holds it.
    int region_at(cv::Point p) const;
    // 1 in `marks` (of the layer's size, CV_8U) on the runs of the set of `first_run`, 0 elsewhere.
    void mark(int first_run, cv::Mat& marks) const;
};

// Marks with 1 in `marks` (zero elsewhere) the connected region through `seed` of the pixels
// equal to `value` (when `same_value`) or not zero (otherwise), 8- or 4-connected. `marks` gets
// the layer's size; a seed on no such pixel leaves it all 0.
void mark_region(const cv::Mat& layer, cv::Point seed, bool same_value, uchar value,
                 bool eight_connected, cv::Mat& marks);

}  // namespace skelvanto
