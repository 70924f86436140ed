#include "segmentation/sparse_resize.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "segmentation/vector_level.h"

namespace skelvanto {

namespace {

constexpr int kCoefBits = 11;
constexpr int kCoefScale = 1 << kCoefBits;

// A weight in OpenCV's fixed point: the float product rounded to nearest, ties to even.
short fixed_weight(float w) {
    const long v = std::lrint(w * static_cast<float>(kCoefScale));
    return static_cast<short>(std::clamp<long>(v, SHRT_MIN, SHRT_MAX));
}

// OpenCV averages instead when both directions are exact halvings.
bool opencv_averages(cv::Size from, cv::Size to) {
    const double sx = double(from.width) / to.width, sy = double(from.height) / to.height;
    const int ix = cv::saturate_cast<int>(sx), iy = cv::saturate_cast<int>(sy);
    return std::abs(sx - ix) < DBL_EPSILON && std::abs(sy - iy) < DBL_EPSILON && ix == 2 && iy == 2;
}

// OpenCV's tables for INTER_LINEAR: source positions from the pixel centres, computed in double
// and rounded to float, clamped at the edges.
void build_tables(SparseResizeState& t, cv::Size from, cv::Size to) {
    t.from = from;
    t.to = to;
    const double scale_x = 1. / (double(to.width) / from.width);
    const double scale_y = 1. / (double(to.height) / from.height);
    t.xofs.assign(size_t(to.width), 0);
    t.alpha.assign(size_t(to.width) * 2, 0);
    int xmax = to.width;
    for (int dx = 0; dx < to.width; ++dx) {
        float fx = static_cast<float>((dx + 0.5) * scale_x - 0.5);
        int sx = cvFloor(fx);
        fx -= static_cast<float>(sx);
        if (sx < 0)
            fx = 0, sx = 0;
        if (sx + 1 >= from.width) {
            xmax = std::min(xmax, dx);
            if (sx >= from.width - 1)
                fx = 0, sx = from.width - 1;
        }
        t.xofs[size_t(dx)] = sx;
        t.alpha[size_t(dx) * 2] = fixed_weight(1.f - fx);
        t.alpha[size_t(dx) * 2 + 1] = fixed_weight(fx);
    }
    t.xmax = xmax;
    t.rows.assign(size_t(to.height) * 2, 0);
    t.beta.assign(size_t(to.height) * 2, 0);
    const auto clip = [&](int y) { return std::clamp(y, 0, from.height - 1); };
    for (int dy = 0; dy < to.height; ++dy) {
        float fy = static_cast<float>((dy + 0.5) * scale_y - 0.5);
        const int sy = cvFloor(fy);
        fy -= static_cast<float>(sy);
        t.rows[size_t(dy) * 2] = clip(sy);
        t.rows[size_t(dy) * 2 + 1] = clip(sy + 1);
        t.beta[size_t(dy) * 2] = fixed_weight(1.f - fy);
        t.beta[size_t(dy) * 2 + 1] = fixed_weight(fy);
    }
    for (auto& line : t.lines)
        line.assign(size_t(to.width), 0);
}

// all_zero and vertical_bgr are loops for vectorised<>.
bool all_zero(const uchar* row, int cols) {
    uchar any = 0;
    for (int x = 0; x < cols; ++x)
        any |= row[x];
    return any == 0;
}

void horizontal(const uchar* s, int* d, const SparseResizeState& t) {
    const int n = t.to.width, xmax = t.xmax;
    const int* xofs = t.xofs.data();
    const short* a = t.alpha.data();
    int x = 0;
    for (; x < xmax; ++x) {
        const int sx = xofs[x];
        d[x] = s[sx] * a[2 * x] + s[sx + 1] * a[2 * x + 1];
    }
    for (; x < n; ++x)
        d[x] = s[xofs[x]] * kCoefScale;
}

void vertical_bgr(const int* s0, const int* s1, int b0, int b1, uchar* out, int n) {
    for (int x = 0; x < n; ++x) {
        const auto v = static_cast<uchar>(
            (((b0 * (s0[x] >> 4)) >> 16) + ((b1 * (s1[x] >> 4)) >> 16) + 2) >> 2);
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
    }
}

// The interpolated source row `row` in one of the two line slots, keeping `keep` if it is held.
const int* line_of(SparseResizeState& t, const cv::Mat& layer, int row, int keep) {
    for (int k = 0; k < 2; ++k) {
        if (t.line_row[k] == row)
            return t.lines[k].data();
    }
    const int slot = t.line_row[0] == keep ? 1 : 0;
    horizontal(layer.ptr<uchar>(row), t.lines[slot].data(), t);
    t.line_row[slot] = row;
    return t.lines[slot].data();
}

}  // namespace

void sparse_grey_resize(const cv::Mat& layer, cv::Mat& tile, SparseResizeState& state) {
    auto with_opencv = [&] {
        cv::Mat grey;
        cv::resize(layer, grey, tile.size(), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(grey, tile, cv::COLOR_GRAY2BGR);
    };
    if (layer.type() != CV_8UC1 || tile.type() != CV_8UC3 || layer.empty() || tile.empty() ||
        opencv_averages(layer.size(), tile.size())) {
        with_opencv();
        return;
    }
    // With fewer than half the source rows blank, OpenCV's own resize is faster.
    const VectorLevel vectors = vector_level();
    state.blank.resize(size_t(layer.rows));
    int blank_rows = 0;
    for (int y = 0; y < layer.rows; ++y) {
        state.blank[size_t(y)] =
            vectorised<all_zero>(vectors, layer.ptr<uchar>(y), layer.cols) ? 1 : 0;
        blank_rows += state.blank[size_t(y)];
    }
    if (2 * blank_rows < layer.rows) {
        with_opencv();
        return;
    }
    if (state.from != layer.size() || state.to != tile.size())
        build_tables(state, layer.size(), tile.size());
    state.line_row[0] = state.line_row[1] = -1;
    const int n = tile.cols;
    for (int dy = 0; dy < tile.rows; ++dy) {
        const int r0 = state.rows[size_t(dy) * 2], r1 = state.rows[size_t(dy) * 2 + 1];
        uchar* out = tile.ptr<uchar>(dy);
        if (state.blank[size_t(r0)] && state.blank[size_t(r1)]) {
            std::memset(out, 0, size_t(n) * 3);
            continue;
        }
        const int* s0 = line_of(state, layer, r0, r1);
        const int* s1 = line_of(state, layer, r1, r0);
        vectorised<vertical_bgr>(vectors, s0, s1, state.beta[size_t(dy) * 2],
                                 state.beta[size_t(dy) * 2 + 1], out, n);
    }
}

}  // namespace skelvanto
