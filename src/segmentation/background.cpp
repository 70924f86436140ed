/*
 * Removes a video's fixed illumination pattern from grey frames. The frames are first reduced to a
 * per-pixel median image, which is then paired with its own median level; subtraction needs both,
 * the level putting back the brightness that the image takes away. Unusable input ends in Abandon.
 */
#include "segmentation/background.h"

#include <algorithm>
#include <array>

#include <opencv2/core.hpp>

#include "common/abandon.h"

namespace skelvanto {

cv::Mat median_of_frames(const std::vector<cv::Mat>& greys) {
    // Must come first: front() on an empty vector is undefined.
    if (greys.empty())
        throw Abandon("no frame to estimate the background from");
    const cv::Size size = greys.front().size();
    for (const cv::Mat& g : greys) {
        if (g.size() != size || g.type() != CV_8UC1)
            throw Abandon("the background's frames differ in size or type");
    }
    const std::size_t count = greys.size();
    const std::size_t middle = count / 2;
    cv::Mat median(size, CV_8UC1);
    std::vector<const uchar*> rows(count);
    std::vector<uchar> values(count);
    for (int y = 0; y < size.height; ++y) {
        for (std::size_t i = 0; i < count; ++i)
            rows[i] = greys[i].ptr<uchar>(y);
        uchar* out = median.ptr<uchar>(y);
        for (int x = 0; x < size.width; ++x) {
            for (std::size_t i = 0; i < count; ++i)
                values[i] = rows[i][x];
            // Only position middle needs to be right, so no full sort. It reorders values, which
            // is refilled per pixel: 9, 3, 7, 5 gives index 2, so 7.
            std::nth_element(values.begin(), values.begin() + middle, values.end());
            out[x] = values[middle];
        }
    }
    return median;
}

int median_level(const cv::Mat& grey) {
    if (grey.empty() || grey.type() != CV_8UC1)
        throw Abandon("the background is not a grey image");
    std::array<long long, 256> histogram{};
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* row = grey.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            ++histogram[row[x]];
    }
    const long long middle = grey.total() / 2;
    long long below = 0;
    for (int v = 0; v < 256; ++v) {
        below += histogram[v];
        // Strictly greater picks the upper middle: for 1, 1, 5, 5, below is 2 at level 1, not
        // above 2, so 5 is returned.
        if (below > middle)
            return v;
    }
    return 255;
}

BackgroundCorrection correction_of(cv::Mat background) {
    BackgroundCorrection c;
    // Measured before the move empties the parameter.
    c.level = median_level(background);
    c.background = std::move(background);
    return c;
}

cv::Mat subtract_background(const cv::Mat& grey, const BackgroundCorrection& c) {
    if (grey.size() != c.background.size() || grey.type() != CV_8UC1 ||
        c.background.type() != CV_8UC1)
        throw Abandon("the background is not the frame's size");
    // Whole numbers throughout, so the weighted sum is exact before it saturates.
    cv::Mat corrected;
    // Pixel 90 over background 120 with level 110 gives 80; 20 over 140 gives -10, stored as 0.
    cv::addWeighted(grey, 1.0, c.background, -1.0, c.level, corrected);
    return corrected;
}

}  // namespace skelvanto
