/*
 * Splits a layer into horizontal runs of matching pixels and joins runs that touch in neighbouring
 * rows, so connectivity is worked out on runs instead of pixels. find must come first: it rebuilds
 * the runs, the row index into them and each run's region number, which is the index of that
 * region's first run. region_at turns a pixel into that number, and mark paints the region's runs
 * with 1. mark_region chains the three for one seed.
 */
#include "segmentation/run_length_regions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace skelvanto {

namespace {

// The first column from `x` on that holds a zero, or `cols`.
int next_zero(const uchar* row, int x, int cols) {
    const void* zero = std::memchr(row + x, 0, static_cast<size_t>(cols - x));
    return zero ? static_cast<int>(static_cast<const uchar*>(zero) - row) : cols;
}

// `x` moved past the whole blocks of eight zeros that start there.
int past_zero_blocks(const uchar* row, int x, int cols) {
    for (; x + 8 <= cols; x += 8) {
        std::uint64_t block;
        std::memcpy(&block, row + x, sizeof block);
        if (block != 0)
            break;
    }
    return x;
}

}  // namespace

void RunRegions::find(const cv::Mat& layer, bool same_value, uchar value, bool eight_connected) {
    const int rows = layer.rows, cols = layer.cols;
    runs.clear();
    row_start.assign(static_cast<size_t>(rows) + 1, 0);
    // Runs of non-zero pixels, or of zeros: the common cases go eight pixels or a memchr at a
    // time.
    const bool zeros = same_value && value == 0;
    auto in_region = [&](uchar v) { return same_value ? v == value : v != 0; };
    for (int y = 0; y < rows; ++y) {
        // Row y owns the runs from row_start[y] up to, not including, row_start[y + 1]; a row
        // without runs has both equal.
        row_start[y] = runs.size();
        const uchar* row = layer.ptr<uchar>(y);
        int x = 0;
        while (x < cols) {
            if (!same_value)
                x = past_zero_blocks(row, x, cols);
            else if (zeros)
                x = next_zero(row, x, cols);
            while (x < cols && !in_region(row[x]))
                ++x;
            if (x == cols)
                break;
            int end;
            if (!same_value) {
                end = next_zero(row, x, cols);
            } else {
                // Column x is already known to match. For zeros in columns 3 to 20, the blocks
                // from 4 and 12 are skipped, the loop below steps from 20 to 21, and the run is
                // {3, 20}.
                end = zeros ? past_zero_blocks(row, x + 1, cols) : x + 1;
                while (end < cols && row[end] == value)
                    ++end;
            }
            runs.push_back({x, end - 1});
            x = end;
        }
    }
    row_start[rows] = runs.size();

    std::vector<int>& parent = region;
    parent.resize(runs.size());
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = static_cast<int>(i);
    auto root = [&](int i) {
        while (parent[i] != i) {
            // Halves the path while climbing, which keeps later lookups short.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    const int reach = eight_connected ? 1 : 0;
    for (int y = 1; y < rows; ++y) {
        size_t i = row_start[y - 1], j = row_start[y];
        const size_t i_end = row_start[y], j_end = row_start[y + 1];
        while (i < i_end && j < j_end) {
            const Run& a = runs[i];
            const Run& b = runs[j];
            // With runs 2-4 above and 5-7 below, 5 <= 4 + reach holds only for a reach of 1: they
            // touch at a corner.
            if (a.first <= b.last + reach && b.first <= a.last + reach) {
                const int ra = root(static_cast<int>(i)), rb = root(static_cast<int>(j));
                if (ra != rb)
                    parent[std::max(ra, rb)] = std::min(ra, rb);
            }
            // The run that ends first can be dropped: runs of one row have a gap between them, so
            // the other row's next run starts too far right to touch it.
            if (a.last < b.last)
                ++i;
            else
                ++j;
        }
    }
    // A set's root is its smallest run, which comes first in raster order; a run's parent is
    // smaller than the run, so one pass in order settles every run on its root.
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = parent[parent[i]];
}

// Returns -1 when p is on no run; p.y must be a row of the layer last searched.
int RunRegions::region_at(cv::Point p) const {
    for (size_t i = row_start[p.y]; i < row_start[p.y + 1]; ++i) {
        if (runs[i].first <= p.x && p.x <= runs[i].last)
            return region[i];
    }
    return -1;
}

// marks must already have the layer's size and one byte per pixel. first_run has to be a region
// number, as any other run's index matches nothing.
void RunRegions::mark(int first_run, cv::Mat& marks) const {
    marks.setTo(0);
    const int rows = static_cast<int>(row_start.size()) - 1;
    for (int y = 0; y < rows; ++y) {
        uchar* row_marks = marks.ptr<uchar>(y);
        for (size_t i = row_start[y]; i < row_start[y + 1]; ++i) {
            if (region[i] == first_run)
                std::memset(row_marks + runs[i].first, 1,
                            static_cast<size_t>(runs[i].last - runs[i].first + 1));
        }
    }
}

void mark_region(const cv::Mat& layer, cv::Point seed, bool same_value, uchar value,
                 bool eight_connected, cv::Mat& marks) {
    // Kept per thread so that repeated calls reuse the vectors' storage.
    thread_local RunRegions regions;
    regions.find(layer, same_value, value, eight_connected);
    marks.create(layer.size(), CV_8U);
    const int seed_region = regions.region_at(seed);
    if (seed_region >= 0)
        regions.mark(seed_region, marks);
    else
        marks.setTo(0);
}

}  // namespace skelvanto
