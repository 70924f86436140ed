#include "segmentation/keep_largest.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "segmentation/border_tracing.h"
#include "segmentation/contour_fill.h"
#include "segmentation/run_length_regions.h"
#include "segmentation/vector_level.h"

namespace skelvanto {

namespace {

// The row loops, each run through vectorised<> in its copy for the CPU's vectors.

// 1 where the pixel is a zero inside the outer contour, that is a hole's pixel.
void hole_pixels(const uchar* values, const uchar* inside, int cols, uchar* out) {
    for (int x = 0; x < cols; ++x)
        out[x] = static_cast<uchar>(inside[x] & (values[x] == 0));
}

// The row's pixels of the object that have no hole pixel beside them keep their value; the rest
// become 0. `up`, `level` and `down` are the hole rows, readable one place either side.
void keep_row(const uchar* values, const uchar* marks, const uchar* up, const uchar* level,
              const uchar* down, int cols, uchar* out) {
    for (int x = 0; x < cols; ++x) {
        const uchar beside_hole = up[x] | down[x] | level[x - 1] | level[x + 1];
        const uchar keep = marks[x] & (beside_hole ^ 1);
        out[x] = values[x] & static_cast<uchar>(-keep);
    }
}

// Whether a marked pixel of the row, away from the image's left and right edges, has non-zero
// pixels on all four sides.
bool has_surrounded(const uchar* values, const uchar* marks, const uchar* above, const uchar* below,
                    int cols) {
    int surrounded = 0;
    for (int x = 1; x + 1 < cols; ++x) {
        surrounded |= marks[x] & (above[x] != 0) & (below[x] != 0) & (values[x - 1] != 0) &
                      (values[x + 1] != 0);
    }
    return surrounded != 0;
}

// The region whose outer contour is certainly the largest of the layer's outer contours, found
// from the regions alone: a contour's area is at most (w - 1) x (h - 1) for the bounding box of
// its region, so a region whose traced outer border encloses more than that bound of every
// other region has the one largest outer contour (and lies in no other region's hole). Returns
// its first run, with its border in `border`, or -1 when the bounds do not decide.
int largest_by_bounds(const RunRegions& regions, const cv::Mat& layer,
                      std::vector<cv::Point>& border) {
    struct Box {
        int left, right, top, bottom;
    };
    thread_local std::vector<Box> boxes;
    boxes.resize(regions.runs.size());
    const int rows = static_cast<int>(regions.row_start.size()) - 1;
    for (int y = 0; y < rows; ++y) {
        for (size_t i = regions.row_start[y]; i < regions.row_start[y + 1]; ++i) {
            const auto& run = regions.runs[i];
            Box& box = boxes[static_cast<size_t>(regions.region[i])];
            if (regions.region[i] == static_cast<int>(i)) {
                box = {run.first, run.last, y, y};
            } else {
                box.left = std::min(box.left, run.first);
                box.right = std::max(box.right, run.last);
                box.bottom = y;
            }
        }
    }
    auto bound = [&](size_t r) {
        const Box& b = boxes[r];
        return double(b.right - b.left) * double(b.bottom - b.top);
    };
    int best = -1, best_row = 0;
    double best_bound = -1, other_bound = -1;
    for (int y = 0; y < rows; ++y) {
        for (size_t i = regions.row_start[y]; i < regions.row_start[y + 1]; ++i) {
            if (regions.region[i] != static_cast<int>(i))
                continue;
            const double b = bound(i);
            if (b > best_bound) {
                other_bound = best_bound;
                best_bound = b;
                best = static_cast<int>(i);
                best_row = y;
            } else {
                other_bound = std::max(other_bound, b);
            }
        }
    }
    border = trace_outer_border(layer, {regions.runs[static_cast<size_t>(best)].first, best_row});
    if (!(cv::contourArea(border) > other_bound))
        return -1;
    return best;
}

}  // namespace

// keep_largest without the contours inside the objects, for the usual layer: one object whose
// outer contour is larger than every other outer contour. Then every other contour is filled:
// the other objects with their outer contours, and within the largest object its holes, each
// filled with the pixels of the object that bound it (those with a hole pixel beside them) and
// whatever lies inside. What stays is the largest object less those bounding pixels. Only the
// outer contours are searched, and the object and the inside of its outer contour are marked.
// A hole's contour could be as large as the object's outer one only when no pixel of the object
// has the object on all four sides; for that, and for a tie between outer contours, the layer
// is left unchanged and false returned, so that the whole contour tree decides.
bool keep_largest_object(cv::Mat& layer) {
    thread_local RunRegions regions;
    regions.find(layer, false, 0, true);
    if (regions.runs.empty())
        return true;
    std::vector<cv::Point> border;
    int object_run = largest_by_bounds(regions, layer, border);
    if (object_run < 0) {
        Contours outer;
        cv::findContours(layer, outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        const std::vector<double> areas = contour_areas(outer);
        const auto largest = std::max_element(areas.begin(), areas.end());
        if (std::count(areas.begin(), areas.end(), *largest) != 1)
            return false;
        border = std::move(outer[static_cast<size_t>(largest - areas.begin())]);
        object_run = regions.region_at(border.front());
    }

    thread_local cv::Mat object, inside, kept;
    object.create(layer.size(), CV_8U);
    regions.mark(object_run, object);
    inside.create(layer.size(), CV_8U);
    inside.setTo(0);
    fill_simple_contour(inside, border, 1);

    const int rows = layer.rows, cols = layer.cols;
    const VectorLevel vectors = vector_level();
    kept.create(layer.size(), CV_8U);
    thread_local std::vector<uchar> hole_rows;
    hole_rows.assign(3 * static_cast<size_t>(cols + 2), 0);
    // hole[k][x + 1]: 1 where row y - 1 + k has a pixel of a hole, 0 off the image.
    uchar* hole[3] = {hole_rows.data(), hole_rows.data() + cols + 2,
                      hole_rows.data() + 2 * (cols + 2)};
    auto hole_row = [&](int y, uchar* out) {
        if (y < 0 || y >= rows) {
            std::fill(out, out + cols + 2, 0);
            return;
        }
        out[0] = out[cols + 1] = 0;
        vectorised<hole_pixels>(vectors, layer.ptr<uchar>(y), inside.ptr<uchar>(y), cols, out + 1);
    };
    hole_row(-1, hole[0]);
    hole_row(0, hole[1]);
    bool surrounded = false;  // a pixel of the object with the object on all four sides
    for (int y = 0; y < rows; ++y) {
        hole_row(y + 1, hole[2]);
        const uchar* values = layer.ptr<uchar>(y);
        const uchar* above = y > 0 ? layer.ptr<uchar>(y - 1) : nullptr;
        const uchar* below = y + 1 < rows ? layer.ptr<uchar>(y + 1) : nullptr;
        const uchar* marks = object.ptr<uchar>(y);
        vectorised<keep_row>(vectors, values, marks, hole[0] + 1, hole[1] + 1, hole[2] + 1, cols,
                             kept.ptr<uchar>(y));
        if (above && below && !surrounded)
            surrounded = vectorised<has_surrounded>(vectors, values, marks, above, below, cols);
        std::swap(hole[0], hole[1]);
        std::swap(hole[1], hole[2]);
    }
    if (!surrounded)
        return false;
    kept.copyTo(layer);
    return true;
}

void keep_largest(cv::Mat& layer) {
    if (keep_largest_object(layer))
        return;
    const ContourTree tree = find_contour_tree(layer);
    if (tree.contours.empty())
        return;
    const std::vector<double> areas = contour_areas(tree.contours);
    const double largest = *std::max_element(areas.begin(), areas.end());
    fill_tree_where(layer, tree, areas, [&](double area) { return area < largest; });
}

}  // namespace skelvanto
