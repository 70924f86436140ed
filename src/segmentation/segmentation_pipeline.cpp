#include "segmentation/segmentation_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/control_text.h"
#include "common/number_text.h"
#include "common/processing_threads.h"
#include "common/vector_clones.h"
#include "segmentation/adaptive_threshold.h"
#include "segmentation/binary_morphology.h"
#include "segmentation/edge_detection.h"

namespace skelvanto {

namespace {

using Contours = std::vector<std::vector<cv::Point>>;

constexpr double kGlobalMaxValue = 180;
constexpr int kAdaptiveBlockSize = 11;
constexpr int kMorphIterations = 2;

int read_int(const char* control, std::string_view text) {
    const long long value = read_whole(control, text);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw ControlTextError(control, ControlNeeds::WholeNumber, text);
    return static_cast<int>(value);
}

// Built once: every opening and closing of every frame shares it.
const cv::Mat& kernel() {
    static const cv::Mat k = cv::Mat::ones(5, 5, CV_8U);
    return k;
}

std::vector<double> contour_areas(const Contours& contours) {
    std::vector<double> areas;
    areas.reserve(contours.size());
    for (const auto& contour : contours)
        areas.push_back(cv::contourArea(contour));
    return areas;
}

struct ContourTree {
    Contours contours;
    std::vector<cv::Vec4i> hierarchy;  // [next, previous, first child, parent]
};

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
void fill_simple_contour(cv::Mat& layer, const std::vector<cv::Point>& contour, uchar value = 0) {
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

// The connected regions of a layer's pixels equal to a value (`same_value`) or not zero
// (otherwise), 8- or 4-connected, as row runs joined into sets: runs on neighbouring rows that
// overlap (or, 8-connected, touch at a corner) are in one set. Each set is named by its first
// run in raster order.
struct RunRegions {
    struct Run {
        int first, last;  // columns, both inclusive
    };
    std::vector<Run> runs;          // row by row, left to right
    std::vector<size_t> row_start;  // the first run of each row, and the end of the last
    std::vector<int> region;        // per run: its set's first run

    void find(const cv::Mat& layer, bool same_value, uchar value, bool eight_connected);
    // The set of the run holding pixel `p`, or -1 when no run holds it.
    int region_at(cv::Point p) const;
    // 1 in `marks` on the runs of the set of `first_run`, 0 elsewhere.
    void mark(int first_run, cv::Mat& marks) const;
};

void RunRegions::find(const cv::Mat& layer, bool same_value, uchar value, bool eight_connected) {
    const int rows = layer.rows, cols = layer.cols;
    runs.clear();
    row_start.assign(static_cast<size_t>(rows) + 1, 0);
    // Runs of non-zero pixels, or of zeros: the common cases go eight pixels or a memchr at a
    // time.
    const bool zeros = same_value && value == 0;
    auto in_region = [&](uchar v) { return same_value ? v == value : v != 0; };
    for (int y = 0; y < rows; ++y) {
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
            if (a.first <= b.last + reach && b.first <= a.last + reach) {
                const int ra = root(static_cast<int>(i)), rb = root(static_cast<int>(j));
                if (ra != rb)
                    parent[std::max(ra, rb)] = std::min(ra, rb);
            }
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

int RunRegions::region_at(cv::Point p) const {
    for (size_t i = row_start[p.y]; i < row_start[p.y + 1]; ++i) {
        if (runs[i].first <= p.x && p.x <= runs[i].last)
            return region[i];
    }
    return -1;
}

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

// Marks with 1 in `marks` (zero elsewhere) the connected region through `seed` of the pixels
// equal to `value` (when `same_value`) or not zero (otherwise), 8- or 4-connected.
void mark_region(const cv::Mat& layer, cv::Point seed, bool same_value, uchar value,
                 bool eight_connected, cv::Mat& marks) {
    thread_local RunRegions regions;
    regions.find(layer, same_value, value, eight_connected);
    marks.create(layer.size(), CV_8U);
    const int seed_region = regions.region_at(seed);
    if (seed_region >= 0)
        regions.mark(seed_region, marks);
    else
        marks.setTo(0);
}

// 1 where the pixel is a zero inside the outer contour, that is a hole's pixel.
SKELVANTO_VECTOR_CLONES void hole_pixels(const uchar* values, const uchar* inside, int cols,
                                         uchar* out) {
    for (int x = 0; x < cols; ++x)
        out[x] = static_cast<uchar>(inside[x] & (values[x] == 0));
}

// The row's pixels of the object that have no hole pixel beside them keep their value; the rest
// become 0. `up`, `level` and `down` are the hole rows, readable one place either side.
SKELVANTO_VECTOR_CLONES void keep_row(const uchar* values, const uchar* marks, const uchar* up,
                                      const uchar* level, const uchar* down, int cols, uchar* out) {
    for (int x = 0; x < cols; ++x) {
        const uchar beside_hole = up[x] | down[x] | level[x - 1] | level[x + 1];
        const uchar keep = marks[x] & (beside_hole ^ 1);
        out[x] = values[x] & static_cast<uchar>(-keep);
    }
}

// Whether a marked pixel of the row, away from the image's left and right edges, has non-zero
// pixels on all four sides.
SKELVANTO_VECTOR_CLONES bool has_surrounded(const uchar* values, const uchar* marks,
                                            const uchar* above, const uchar* below, int cols) {
    int surrounded = 0;
    for (int x = 1; x + 1 < cols; ++x) {
        surrounded |= marks[x] & (above[x] != 0) & (below[x] != 0) & (values[x - 1] != 0) &
                      (values[x + 1] != 0);
    }
    return surrounded != 0;
}

// The flood's pixels keep the corner's value; every other pixel becomes 255.
SKELVANTO_VECTOR_CLONES void flood_result_row(uchar* row, const uchar* in_flood, uchar corner,
                                              int cols) {
    for (int x = 0; x < cols; ++x)
        row[x] = in_flood[x] ? corner : 255;
}

// Fills the contours whose area makes `remove` true; returns whether there was any.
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

// Two iterations of the 3 x 3 square are one 5 x 5 square, which the packed form of a two-valued
// layer computes; any other layer goes to OpenCV.
constexpr int kMorphSquare = 2 * kMorphIterations + 1;

void dilate2(cv::Mat& layer) {
    if (!binary_dilate_rect(layer, kMorphSquare))
        cv::dilate(layer, layer, cv::Mat(), cv::Point(-1, -1), kMorphIterations);
}

void erode2(cv::Mat& layer) {
    if (!binary_erode_rect(layer, kMorphSquare))
        cv::erode(layer, layer, cv::Mat(), cv::Point(-1, -1), kMorphIterations);
}

// Inverting around the OR is what turns "outside is 255 in the mask" into "outside becomes 0 in
// the layer" while the inside keeps its values.
void clear_outside_mask(cv::Mat& layer, const cv::Mat& mask) {
    cv::bitwise_not(layer, layer);
    cv::bitwise_or(layer, mask, layer);
    cv::bitwise_not(layer, layer);
}

cv::Mat build_mask(const cv::Size& size, const std::vector<cv::Point>& polypts_np) {
    cv::Mat mask(size, CV_8U, cv::Scalar(255));
    const Contours polygons{polypts_np};
    cv::fillPoly(mask, polygons, cv::Scalar(0));
    return mask;
}

cv::Mat global_threshold_layer(const cv::Mat& gray, const cv::Mat& mask,
                               const SegmentationParameters& params) {
    // A fresh image for the masked source: writing into `gray` would change the returned layer.
    cv::Mat source;
    if (mask.empty()) {
        source = gray;
    } else {
        cv::bitwise_or(gray, mask, source);
    }
    cv::Mat layer;
    cv::threshold(source, layer, params.global_threshold, kGlobalMaxValue, cv::THRESH_BINARY_INV);
    fill_contours_where(layer, [&](double area) { return area > params.filter_large; });
    open_then_close(layer);
    return layer;
}

// The largest object is chosen over the whole frame and the mask is applied only afterwards, so
// an object outside the polygon can win and leave the layer empty.
void finish_detector_layer(cv::Mat& layer, const cv::Mat& mask) {
    dilate2(layer);
    keep_largest(layer);
    open_then_close(layer);
    if (!mask.empty())
        clear_outside_mask(layer, mask);
}

cv::Mat adaptive_layer(const cv::Mat& gray, const cv::Mat& mask, int method, int constant) {
    cv::Mat layer;
    adaptive_threshold_inv(gray, layer, 255, method, kAdaptiveBlockSize, constant);
    finish_detector_layer(layer, mask);
    return layer;
}

cv::Mat edge_layer(const cv::Mat& gray, const cv::Mat& mask, const SegmentationParameters& params) {
    cv::Mat blurred;
    cv::GaussianBlur(gray, blurred, cv::Size(3, 3), 0);
    cv::Mat layer;
    canny_edges(blurred, layer, params.edge_threshold_1, params.edge_threshold_2);
    finish_detector_layer(layer, mask);
    return layer;
}

cv::Mat combine_layers(const SegmentationLayers& layers, const SegmentationParameters& params) {
    cv::Mat combined = cv::Mat::zeros(layers.gray.size(), CV_8U);
    if (params.use_global_threshold)
        cv::bitwise_or(combined, layers.thresh1, combined);
    if (params.use_adaptive_mean)
        cv::bitwise_or(combined, layers.thresh2, combined);
    if (params.use_adaptive_gaussian)
        cv::bitwise_or(combined, layers.thresh3, combined);
    if (params.use_edges)
        cv::bitwise_or(combined, layers.edges, combined);
    return combined;
}

// Everything not 4-connected to the top-left pixel becomes 255. When that pixel is background this
// fills the holes of every object; when it is foreground the whole frame turns foreground, which
// the large-area filter then clears.

// Both bounds judge the one list found before either filter fills anything, so a fill for one
// bound does not change which contours the other sees; and as every fill writes 0, the two
// filters can fill together. When they fill nothing the layer stays as it is, and so do its
// contours: the list just found, and its areas, come back in `contours` and `areas` (left empty
// otherwise).
void apply_area_filters(cv::Mat& work, const SegmentationParameters& params, Contours& contours,
                        std::vector<double>& areas) {
    ContourTree tree = find_contour_tree(work);
    std::vector<double> tree_areas = contour_areas(tree.contours);
    const bool filled = fill_tree_where(work, tree, tree_areas, [&](double area) {
        return area > params.filter_large || area < params.filter_small;
    });
    if (filled) {
        contours.clear();
        areas.clear();
        return;
    }
    contours = std::move(tree.contours);
    areas = std::move(tree_areas);
}

SegmentationLayers segment(const cv::Mat& frame, const SegmentationParameters& params,
                           const std::vector<cv::Point>& polypts_np) {
    SegmentationLayers layers;
    cv::cvtColor(frame, layers.gray, cv::COLOR_BGR2GRAY);
    cv::Mat mask;
    if (!polypts_np.empty())
        mask = build_mask(layers.gray.size(), polypts_np);

    // The steps after the detectors read only the layers that are switched on.
    auto finish = [&] {
        cv::Mat work = combine_layers(layers, params);
        layers.thresh_combine = work.clone();
        fill_holes(work);
        layers.thresh_fill = work.clone();
        apply_area_filters(work, params, layers.contours, layers.area_list);
        layers.thresh_small = work;
        if (layers.contours.empty()) {
            layers.contours = find_tree_contours(layers.thresh_small);
            layers.area_list = contour_areas(layers.contours);
        }
    };
    // All four detectors run whatever the flags say: the composite shows every one of them.
    // They read only the grey frame and the mask, so they run side by side, the costliest first.
    // The later steps start on the thread that finishes the last detector switched on, while
    // the other detectors may still run; they write only their own layers.
    const bool switched_on[] = {params.use_edges, params.use_adaptive_gaussian,
                                params.use_adaptive_mean, params.use_global_threshold};
    const int needed =
        static_cast<int>(std::count(std::begin(switched_on), std::end(switched_on), true));
    std::atomic<int> awaited{needed};
    auto then = [&](int detector) {
        if (switched_on[detector] && --awaited == 0)
            finish();
    };
    const std::function<void()> detectors[] = {
        [&] {
            layers.edges = edge_layer(layers.gray, mask, params);
            then(0);
        },
        [&] {
            layers.thresh3 = adaptive_layer(layers.gray, mask, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                            params.agt_constant);
            then(1);
        },
        [&] {
            layers.thresh2 =
                adaptive_layer(layers.gray, mask, cv::ADAPTIVE_THRESH_MEAN_C, params.amt_constant);
            then(2);
        },
        [&] {
            layers.thresh1 = global_threshold_layer(layers.gray, mask, params);
            then(3);
        },
    };
    run_side_by_side(detectors);
    if (needed == 0)
        finish();  // no detector switched on: an empty combination
    return layers;
}

}  // namespace

SegmentationParameters parse_segmentation_parameters(const SegmentationControlTexts& texts) {
    SegmentationParameters params;
    params.use_global_threshold =
        read_check("add_global_threshold", texts.var_add_global_threshold);
    params.global_threshold = read_int("global_threshold", texts.global_threshold);
    params.use_adaptive_mean = read_check("add_amt", texts.var_add_amt);
    params.amt_constant = read_int("amt_constant", texts.amt_constant);
    params.use_adaptive_gaussian = read_check("add_agt", texts.var_add_agt);
    params.agt_constant = read_int("agt_constant", texts.agt_constant);
    params.use_edges = read_check("add_edge", texts.var_add_edge);
    params.edge_threshold_1 = read_real("edge_threshold_1", texts.edge_threshold_1);
    params.edge_threshold_2 = read_real("edge_threshold_2", texts.edge_threshold_2);
    params.filter_large = read_real("filter_large", texts.filter_large);
    params.filter_small = read_real("filter_small", texts.filter_small);
    return params;
}

SegmentationLayers ImageProcessing(const cv::Mat& frame, long long frame_number,
                                   const SegmentationParameters& params,
                                   const std::vector<cv::Point>& polypts_np, bool preview_mode,
                                   const LogSink& log) {
    if (frame.empty())
        throw Abandon("the frame cannot be read");
    SegmentationLayers layers;
    try {
        layers = segment(frame, params, polypts_np);
    } catch (const cv::Exception& e) {
        // A frame OpenCV cannot process ends the run like any other failure.
        throw Abandon(std::string("the segmentation failed: ") + e.what());
    }
    if (preview_mode && log)
        log(area_log_line(frame_number, layers.area_list));
    return layers;
}

std::string area_log_line(long long frame_number, const std::vector<double>& area_list) {
    std::string line = "Area of objects in frame " + format_whole(frame_number) + ": [";
    for (size_t i = 0; i < area_list.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += format_real(area_list[i]);
    }
    return line + "]\n";
}

void fill_holes(cv::Mat& work) {
    dilate2(work);
    // A flood of the top-left pixel's value from there with 255, then the layer ORed with the
    // flood's complement: the flooded pixels keep their value, 255 goes everywhere else.
    thread_local cv::Mat flooded;
    const uchar corner = work.at<uchar>(0, 0);
    mark_region(work, {0, 0}, true, corner, false, flooded);
    for (int y = 0; y < work.rows; ++y)
        flood_result_row(work.ptr<uchar>(y), flooded.ptr<uchar>(y), corner, work.cols);
    erode2(work);
}

void open_then_close(cv::Mat& layer) {
    // A two-valued layer, the usual one, takes the three steps below in its packed form.
    if (binary_open_then_close(layer))
        return;
    // Outside the image neither the minimum nor the maximum sees anything, so two 5 x 5 maxima in
    // a row (the opening's dilation, then the closing's) are one 9 x 9 maximum: three passes
    // instead of four.
    static const cv::Mat wide = cv::Mat::ones(9, 9, CV_8U);
    cv::erode(layer, layer, kernel());
    cv::dilate(layer, layer, wide);
    cv::erode(layer, layer, kernel());
}

std::vector<cv::Point> trace_outer_border(const cv::Mat& layer, cv::Point start) {
    // The eight directions, counter-clockwise from the right, as OpenCV numbers them.
    static const cv::Point kStep[8] = {{1, 0},  {1, -1}, {0, -1}, {-1, -1},
                                       {-1, 0}, {-1, 1}, {0, 1},  {1, 1}};
    const cv::Rect image(0, 0, layer.cols, layer.rows);
    auto set = [&](cv::Point p) { return image.contains(p) && layer.at<uchar>(p) != 0; };
    std::vector<cv::Point> points;
    // The first neighbour, looking clockwise from the upper left.
    int s = 4;
    cv::Point first;
    do {
        s = (s - 1) & 7;
        first = start + kStep[s];
    } while (!set(first) && s != 4);
    if (s == 4) {
        points.push_back(start);  // a single pixel
        return points;
    }
    // Then from pixel to pixel, each time looking counter-clockwise from the way back for the
    // next pixel, until the first step is about to be taken again. A point is kept where the
    // direction changes.
    cv::Point here = start, next;
    int previous = s ^ 4;
    for (;;) {
        int k = s;
        do {
            ++k;
            next = here + kStep[k & 7];
        } while (!set(next) && k < 15);
        s = k & 7;
        if (s != previous) {
            points.push_back(here);
            previous = s;
        }
        if (next == start && here == first)
            break;
        here = next;
        s = (s + 4) & 7;
    }
    return points;
}

namespace {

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
        hole_pixels(layer.ptr<uchar>(y), inside.ptr<uchar>(y), cols, out + 1);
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
        keep_row(values, marks, hole[0] + 1, hole[1] + 1, hole[2] + 1, cols, kept.ptr<uchar>(y));
        if (above && below && !surrounded)
            surrounded = has_surrounded(values, marks, above, below, cols);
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

void fill_contours_where(cv::Mat& layer, const std::function<bool(double)>& remove) {
    const ContourTree tree = find_contour_tree(layer);
    fill_tree_where(layer, tree, contour_areas(tree.contours), remove);
}

std::vector<std::vector<cv::Point>> find_tree_contours(const cv::Mat& layer) {
    return find_contour_tree(layer).contours;
}

}  // namespace skelvanto
