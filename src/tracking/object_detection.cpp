#include "tracking/object_detection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "tracking/body_axis.h"

namespace skelvanto {

namespace {

// The raw moments up to the second order of every region of `labels` (regions 1 to count - 1, 0
// being the background), as cv::moments(mask, true) gives them for a mask of one region. One pass
// over the layer: background pixels are skipped eight at a time, and each region's sums are made
// per row first (whole numbers, exact, and fewer products) and then added row by row.
std::vector<cv::Moments> region_moments(const cv::Mat& layer, const cv::Mat& labels, int count) {
    struct Sums {
        double m00 = 0, m10 = 0, m01 = 0, m20 = 0, m11 = 0, m02 = 0;
    };
    struct RowSums {
        double count = 0, sx = 0, sxx = 0;
    };
    std::vector<Sums> sums(static_cast<std::size_t>(count));
    std::vector<RowSums> row_sums(static_cast<std::size_t>(count));
    std::vector<int> in_row;  // the regions with pixels in the current row
    for (int y = 0; y < layer.rows; ++y) {
        const uchar* pixels = layer.ptr<uchar>(y);
        const int* row = labels.ptr<int>(y);
        for (int x = 0; x < layer.cols; ++x) {
            if (x + 8 <= layer.cols) {
                std::uint64_t eight;
                std::memcpy(&eight, pixels + x, sizeof eight);
                if (eight == 0) {
                    x += 7;
                    continue;
                }
            }
            if (pixels[x] == 0)
                continue;
            RowSums& r = row_sums[static_cast<std::size_t>(row[x])];
            if (r.count == 0)
                in_row.push_back(row[x]);
            r.count += 1;
            r.sx += x;
            r.sxx += double(x) * x;
        }
        for (const int label : in_row) {
            RowSums& r = row_sums[static_cast<std::size_t>(label)];
            Sums& m = sums[static_cast<std::size_t>(label)];
            m.m00 += r.count;
            m.m10 += r.sx;
            m.m01 += r.count * y;
            m.m20 += r.sxx;
            m.m11 += r.sx * y;
            m.m02 += r.count * double(y) * y;
            r = RowSums{};
        }
        in_row.clear();
    }
    std::vector<cv::Moments> moments;
    moments.reserve(sums.size());
    for (const Sums& m : sums)
        moments.emplace_back(m.m00, m.m10, m.m01, m.m20, m.m11, m.m02, 0, 0, 0, 0);
    return moments;
}

}  // namespace

std::vector<FoundObject> find_objects(const cv::Mat& layer, long long max_objects) {
    if (layer.empty())
        return {};
    if (layer.type() != CV_8UC1)
        throw Abandon("objects are found only in 8-bit single-channel layers");
    // The labels alone: OpenCV's statistics would visit every background pixel once more.
    cv::Mat labels;
    const int count = cv::connectedComponents(layer, labels, 8, CV_32S);
    const std::vector<cv::Moments> moments = region_moments(layer, labels, count);
    // Label 0 is the background; the others are numbered in raster order of their first pixel.
    std::vector<int> order(static_cast<std::size_t>(std::max(count - 1, 0)));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return moments[static_cast<std::size_t>(a)].m00 > moments[static_cast<std::size_t>(b)].m00;
    });
    if (max_objects > 0 && order.size() > static_cast<std::size_t>(max_objects))
        order.resize(static_cast<std::size_t>(max_objects));

    std::vector<FoundObject> objects;
    objects.reserve(order.size());
    for (int label : order) {
        const cv::Moments& m = moments[static_cast<std::size_t>(label)];
        const BodyAxis axis = body_axis(m);
        FoundObject o;
        o.detection.x = m.m10 / m.m00;
        o.detection.y = m.m01 / m.m00;
        o.detection.area = m.m00;
        o.detection.orientation_deg = axis.orientation_deg;
        o.detection.elongation = axis.elongation;
        o.axis_meaningful = axis.orientation_meaningful;
        objects.push_back(o);
    }
    return objects;
}

}  // namespace skelvanto
