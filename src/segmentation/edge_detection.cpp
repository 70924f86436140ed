#include "segmentation/edge_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "segmentation/vector_level.h"

namespace skelvanto {

namespace {

// The map's states, as in OpenCV's own implementation.
constexpr uchar kMaybeEdge = 0;
constexpr uchar kNoEdge = 1;
constexpr uchar kEdge = 2;

// tan(22.5 degrees) in fixed point with 15 fractional bits, as OpenCV compares the gradient's
// direction.
constexpr int kShift = 15;
constexpr int kTan22 = static_cast<int>(0.4142135623730950488016887242097 * (1 << kShift) + 0.5);

// gradient_row, suppress_row and edge_row are loops for vectorised<>.

// The 3 x 3 Sobel derivatives of row `r` with replicated borders, and their L1 magnitude.
// `mag` has a zero on either side: mag[0] and mag[cols + 1].
void gradient_row(const cv::Mat& src, int r, short* dx, short* dy, int* mag, short* column_sum,
                  short* column_diff) {
    const int cols = src.cols;
    const uchar* up = src.ptr<uchar>(std::max(r - 1, 0));
    const uchar* mid = src.ptr<uchar>(r);
    const uchar* down = src.ptr<uchar>(std::min(r + 1, src.rows - 1));
    // Vertical passes first, then horizontal ones on the sums; index j + 1 holds column j, and
    // the columns outside repeat the border ones.
    for (int j = 0; j < cols; ++j) {
        column_sum[j + 1] = static_cast<short>(up[j] + 2 * mid[j] + down[j]);
        column_diff[j + 1] = static_cast<short>(down[j] - up[j]);
    }
    column_sum[0] = column_sum[1];
    column_sum[cols + 1] = column_sum[cols];
    column_diff[0] = column_diff[1];
    column_diff[cols + 1] = column_diff[cols];
    for (int j = 0; j < cols; ++j) {
        dx[j] = static_cast<short>(column_sum[j + 2] - column_sum[j]);
        dy[j] = static_cast<short>(column_diff[j] + 2 * column_diff[j + 1] + column_diff[j + 2]);
    }
    mag[0] = 0;
    mag[cols + 1] = 0;
    for (int j = 0; j < cols; ++j)
        mag[j + 1] = std::abs(int(dx[j])) + std::abs(int(dy[j]));
}

// The states of one row: kNoEdge unless the magnitude is above `low` and a local maximum along the
// gradient's direction (horizontal, vertical or one of the diagonals, by comparing the direction
// with 22.5 and 67.5 degrees); then kEdge above `high`, kMaybeEdge otherwise. The comparisons are
// OpenCV's, strict and non-strict alike, written without branches so that they vectorise.
void suppress_row(const int* above, const int* here, const int* below, const short* gx,
                  const short* gy, int cols, int low, int high, uchar* row_map) {
    for (int j = 0; j < cols; ++j) {
        const int m = here[j];
        const int xs = gx[j], ys = gy[j];
        const int x = xs < 0 ? -xs : xs;
        const int y = (ys < 0 ? -ys : ys) << kShift;
        const int tg22x = x * kTan22;
        const int tg67x = tg22x + (x << (kShift + 1));
        const int horizontal = y < tg22x;
        const int vertical = y > tg67x;
        const int opposite_signs = (xs ^ ys) < 0;
        const int along_row = (m > here[j - 1]) & (m >= here[j + 1]);
        const int along_column = (m > above[j]) & (m >= below[j]);
        const int falling = (m > above[j - 1]) & (m > below[j + 1]);
        const int rising = (m > above[j + 1]) & (m > below[j - 1]);
        const int diagonal = opposite_signs ? rising : falling;
        const int maximum = horizontal ? along_row : (vertical ? along_column : diagonal);
        const int pass = (m > low) & maximum;
        const int strong = pass & (m > high);
        row_map[j] = static_cast<uchar>(kNoEdge - pass + 2 * strong);
    }
}

// Where the row holds an edge, its address goes on the stack. Edges are few: eight states at a
// time are tested for one, by the bit that only kEdge has.
void push_edges(uchar* row_map, int cols, std::vector<uchar*>& stack) {
    static_assert(kEdge == 2 && kNoEdge == 1 && kMaybeEdge == 0);
    constexpr std::uint64_t kEdgeBits = 0x0202020202020202ULL;
    int j = 0;
    for (; j + 8 <= cols; j += 8) {
        std::uint64_t block;
        std::memcpy(&block, row_map + j, sizeof block);
        if ((block & kEdgeBits) == 0)
            continue;
        for (int k = j; k < j + 8; ++k) {
            if (row_map[k] == kEdge)
                stack.push_back(row_map + k);
        }
    }
    for (; j < cols; ++j) {
        if (row_map[j] == kEdge)
            stack.push_back(row_map + j);
    }
}

// 255 for an edge, 0 for anything else.
void edge_row(const uchar* row_map, int cols, uchar* out) {
    for (int j = 0; j < cols; ++j)
        out[j] = static_cast<uchar>(-(row_map[j] >> 1));
}

}  // namespace

void canny_edges(const cv::Mat& src, cv::Mat& dst, double threshold1, double threshold2) {
    constexpr double kLimit = 1e9;  // far beyond any 3 x 3 gradient, well inside int
    // A region of a larger image goes to OpenCV too: its Sobel reads the pixels around the region.
    if (src.type() != CV_8UC1 || src.empty() || src.isSubmatrix() || !std::isfinite(threshold1) ||
        !std::isfinite(threshold2) || std::abs(threshold1) > kLimit ||
        std::abs(threshold2) > kLimit) {
        cv::Canny(src, dst, threshold1, threshold2);
        return;
    }
    if (threshold1 > threshold2)
        std::swap(threshold1, threshold2);
    const int low = static_cast<int>(std::floor(threshold1));
    const int high = static_cast<int>(std::floor(threshold2));

    const int rows = src.rows, cols = src.cols;
    const ptrdiff_t mapstep = cols + 2;
    const VectorLevel vectors = vector_level();
    thread_local std::vector<uchar> map;
    thread_local std::vector<int> mag_rows;
    thread_local std::vector<short> gradient_rows;
    thread_local std::vector<uchar*> stack;
    map.resize(static_cast<size_t>(mapstep) * (rows + 2));
    mag_rows.assign(3 * static_cast<size_t>(mapstep), 0);
    gradient_rows.resize(6 * static_cast<size_t>(mapstep));
    stack.clear();
    std::memset(map.data(), kNoEdge, mapstep);
    std::memset(map.data() + mapstep * (rows + 1), kNoEdge, mapstep);

    // The ring of magnitude rows: above, here and below the row being suppressed, each with a
    // zero on either side. The rows above the first and below the last are all zero.
    int* mag[3] = {mag_rows.data(), mag_rows.data() + mapstep, mag_rows.data() + 2 * mapstep};
    short* dx[2] = {gradient_rows.data(), gradient_rows.data() + mapstep};
    short* dy[2] = {gradient_rows.data() + 2 * mapstep, gradient_rows.data() + 3 * mapstep};
    short* column_sum = gradient_rows.data() + 4 * mapstep;
    short* column_diff = gradient_rows.data() + 5 * mapstep;

    // Step i computes row i's gradient, then suppresses row i - 1 to the local maxima along its
    // gradient's direction, which needs the rows on either side of it.
    for (int i = 0; i <= rows; ++i) {
        int* target = mag[i > 0 ? 2 : 1];
        if (i < rows) {
            vectorised<gradient_row>(vectors, src, i, dx[i & 1], dy[i & 1], target, column_sum,
                                     column_diff);
        } else {
            std::fill(target, target + mapstep, 0);
        }
        if (i == 0)
            continue;
        const int r = i - 1;
        const int* above = mag[0] + 1;
        const int* here = mag[1] + 1;
        const int* below = mag[2] + 1;
        const short* gx = dx[r & 1];
        const short* gy = dy[r & 1];
        uchar* row_map = map.data() + mapstep * (r + 1) + 1;
        row_map[-1] = kNoEdge;
        row_map[cols] = kNoEdge;
        vectorised<suppress_row>(vectors, above, here, below, gx, gy, cols, low, high, row_map);
        push_edges(row_map, cols, stack);
        int* free_row = mag[0];
        mag[0] = mag[1];
        mag[1] = mag[2];
        mag[2] = free_row;
    }

    // Hysteresis: every possible edge pixel 8-connected to an edge becomes an edge.
    while (!stack.empty()) {
        uchar* p = stack.back();
        stack.pop_back();
        const ptrdiff_t around[] = {-1,           1,           -mapstep - 1, -mapstep,
                                    -mapstep + 1, mapstep - 1, mapstep,      mapstep + 1};
        for (const ptrdiff_t d : around) {
            if (p[d] == kMaybeEdge) {
                p[d] = kEdge;
                stack.push_back(p + d);
            }
        }
    }

    dst.create(src.size(), CV_8UC1);
    for (int r = 0; r < rows; ++r)
        vectorised<edge_row>(vectors, map.data() + mapstep * (r + 1) + 1, cols, dst.ptr<uchar>(r));
}

}  // namespace skelvanto
