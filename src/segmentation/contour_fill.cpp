#include "segmentation/contour_fill.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"

namespace skelvanto {

std::vector<double> contour_areas(const Contours& contours) {
    std::vector<double> areas;
    areas.reserve(contours.size());
    for (const auto& contour : contours)
        areas.push_back(cv::contourArea(contour));
    return areas;
}

ContourTree find_contour_tree(const cv::Mat& layer) {
    ContourTree tree;
    cv::findContours(layer, tree.contours, tree.hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    return tree;
}

// Sets to `value` the pixels that cv::drawContours(layer, {contour}, 0, value, FILLED) sets, for a
// contour as findContours gives it with CHAIN_APPROX_SIMPLE: integer vertices joined by horizontal,
// vertical or diagonal runs. For such polygons OpenCV's fill comes down to two rules, followed
// here without its per-call set-up, which dominated for the thousands of small holes of a noisy
// layer:
// - the outline: every pixel on every run, the closing one included, as far as it is in the image;
// - the inside: on each row y, the runs that are not horizontal and have y0 <= y < y1 (the lower
//   end left out) cross the row at whole x; sorted, consecutive crossings bound spans, filled
//   inclusively and cut to the image.
// The randomized equivalence test compares this with drawContours itself, pixel for pixel.
void fill_simple_contour(cv::Mat& layer, const std::vector<cv::Point>& contour, uchar value) {
    const int n = static_cast<int>(contour.size());
    if (n == 0)
        return;
    const cv::Rect image(0, 0, layer.cols, layer.rows);
    struct Edge {
        int y0, y1, x0, step;  // x at row y is x0 + (y - y0) * step
    };
    thread_local std::vector<Edge> edges;
    edges.clear();
    for (int i = 0; i < n; ++i) {
        const cv::Point a = contour[i];
        const cv::Point b = contour[(i + 1) % n];
        const cv::Point d(b.x > a.x ? 1 : b.x < a.x ? -1 : 0, b.y > a.y ? 1 : b.y < a.y ? -1 : 0);
        const int length = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
        if (a != b && (std::abs(b.x - a.x) != length * std::abs(d.x) ||
                       std::abs(b.y - a.y) != length * std::abs(d.y))) {
            throw Abandon("contour run is not horizontal, vertical or diagonal");
        }
        cv::Point p = a;
        for (int k = 0; k <= length; ++k, p += d) {
            if (image.contains(p))
                layer.at<uchar>(p) = value;
        }
        if (a.y == b.y)
            continue;
        if (a.y < b.y)
            edges.push_back({a.y, b.y, a.x, d.x});
        else
            edges.push_back({b.y, a.y, b.x, -d.x});
    }
    if (edges.size() < 2)
        return;
    int top = edges[0].y0, bottom = edges[0].y1;
    for (const Edge& e : edges) {
        top = std::min(top, e.y0);
        bottom = std::max(bottom, e.y1);
    }
    thread_local std::vector<int> crossings;
    const int first_row = std::max(top, 0), end_row = std::min(bottom, layer.rows);
    auto fill_spans = [&](int y) {
        std::sort(crossings.begin(), crossings.end());
        uchar* row = layer.ptr<uchar>(y);
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const int x1 = std::max(crossings[k], 0);
            const int x2 = std::min(crossings[k + 1], layer.cols - 1);
            if (x1 <= x2)
                std::memset(row + x1, value, static_cast<size_t>(x2 - x1 + 1));
        }
    };
    // A small contour's few runs are simply all tried on every row; a long one keeps the runs
    // that span the row in hand, taking them on in order of their first row.
    constexpr size_t kFewEdges = 32;
    if (edges.size() <= kFewEdges) {
        for (int y = first_row; y < end_row; ++y) {
            crossings.clear();
            for (const Edge& e : edges) {
                if (e.y0 <= y && y < e.y1)
                    crossings.push_back(e.x0 + (y - e.y0) * e.step);
            }
            fill_spans(y);
        }
        return;
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    thread_local std::vector<Edge> active;
    active.clear();
    size_t next = 0;
    for (int y = first_row; y < end_row; ++y) {
        std::erase_if(active, [y](const Edge& e) { return e.y1 <= y; });
        for (; next < edges.size() && edges[next].y0 <= y; ++next) {
            if (y < edges[next].y1)
                active.push_back(edges[next]);
        }
        crossings.clear();
        for (const Edge& e : active)
            crossings.push_back(e.x0 + (y - e.y0) * e.step);
        fill_spans(y);
    }
}

// The result is that of filling every marked contour on its own, one draw each: a single draw of
// nested contours would leave the space between them unfilled, and filling a hole's contour also
// wipes the object pixels that bound the hole. Yet those draws were the most expensive step: each
// drawContours call walks the whole list it is given, so a frame of noise cost the square of its
// contour count (and one call with every contour is no way out, as it gathers their edges at a cost
// that grows with the square of their number too). So each contour is filled on its own, and a
// marked contour inside another marked one is not filled at all: it lies within the filled polygon
// of the contour enclosing it, so its fill changes nothing. The randomized equivalence test
// compares this with the one-by-one drawContours fill of the whole list, pixel for pixel.
void fill_marked_contours(cv::Mat& layer, const ContourTree& tree,
                          const std::vector<char>& marked) {
    const size_t count = tree.contours.size();
    // 1 when the contour or one of its ancestors is marked, 0 when none is, -1 not yet known.
    std::vector<signed char> under_mark(count, -1);
    std::vector<int> path;
    for (size_t i = 0; i < count; ++i) {
        int node = static_cast<int>(i);
        path.clear();
        while (node >= 0 && under_mark[node] < 0) {
            path.push_back(node);
            node = tree.hierarchy[node][3];
        }
        signed char state = node >= 0 ? under_mark[node] : 0;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            state = static_cast<signed char>(state || marked[*it]);
            under_mark[*it] = state;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const int parent = tree.hierarchy[i][3];
        if (marked[i] && (parent < 0 || under_mark[parent] == 0))
            fill_simple_contour(layer, tree.contours[i]);
    }
}

void fill_contours_where(cv::Mat& layer, const std::function<bool(double)>& remove) {
    const ContourTree tree = find_contour_tree(layer);
    fill_tree_where(layer, tree, contour_areas(tree.contours), remove);
}

Contours find_tree_contours(const cv::Mat& layer) {
    return find_contour_tree(layer).contours;
}

}  // namespace skelvanto
