#include "segmentation/border_tracing.h"

namespace skelvanto {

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

}  // namespace skelvanto
