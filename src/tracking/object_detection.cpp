#include "tracking/object_detection.h"

#include <algorithm>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "tracking/body_axis.h"

namespace skelvanto {

namespace {

// The raw moments up to the second order of the pixels of `label` within `box`, as
// cv::moments(mask, true) gives them for a mask of that label.
cv::Moments label_moments(const cv::Mat& labels, int label, const cv::Rect& box) {
    double m00 = 0, m10 = 0, m01 = 0, m20 = 0, m11 = 0, m02 = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const int* row = labels.ptr<int>(y);
        // Sums per row first: whole numbers, exact, and fewer products.
        double count = 0, sx = 0, sxx = 0;
        for (int x = box.x; x < box.x + box.width; ++x) {
            if (row[x] != label)
                continue;
            count += 1;
            sx += x;
            sxx += double(x) * x;
        }
        m00 += count;
        m10 += sx;
        m01 += count * y;
        m20 += sxx;
        m11 += sx * y;
        m02 += count * double(y) * y;
    }
    return cv::Moments(m00, m10, m01, m20, m11, m02, 0, 0, 0, 0);
}

}  // namespace

std::vector<FoundObject> find_objects(const cv::Mat& layer, long long max_objects) {
    if (layer.empty())
        return {};
    if (layer.type() != CV_8UC1)
        throw Abandon("objects are found only in 8-bit single-channel layers");
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(layer, labels, stats, centroids, 8, CV_32S);
    // Label 0 is the background; the others are numbered in raster order of their first pixel.
    std::vector<int> order(static_cast<std::size_t>(std::max(count - 1, 0)));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return stats.at<int>(a, cv::CC_STAT_AREA) > stats.at<int>(b, cv::CC_STAT_AREA);
    });
    if (max_objects > 0 && order.size() > static_cast<std::size_t>(max_objects))
        order.resize(static_cast<std::size_t>(max_objects));

    std::vector<FoundObject> objects;
    objects.reserve(order.size());
    for (int label : order) {
        const cv::Rect box(
            stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
        const cv::Moments m = label_moments(labels, label, box);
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
