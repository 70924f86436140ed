/*
 * Generates random layers of several kinds from fixed seeds and provides slow, plain contour
 * operations to compare faster code against. for_each_layer builds each layer from its own seed
 * and hands it to a callback together with a text that names it. The callback can run the
 * reference functions, which find all contours once and then blank the rejected ones one by one,
 * and compare the results with same_layer. noisy_frame_layers adds two larger layers, made by
 * thresholding a synthetic frame instead of drawing shapes.
 */
#include "support/generated_layers.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace skelvanto::test {

namespace {

constexpr uint64_t kBaseSeed = 0x5eed'c0f1'11ULL;
constexpr int kLayersPerKind = 500;

// Every value is nonzero, so it counts as object for findContours, which only tells zero from
// nonzero. Code that assumes 255 shows up with the others.
int foreground(cv::RNG& rng) {
    static const int values[] = {255, 180, 1, 77};
    return values[rng.uniform(0, 4)];
}

cv::Size random_size(cv::RNG& rng) {
    // Mostly small, so that borders are touched often; now and then a larger one.
    if (rng.uniform(0, 8) == 0)
        return {rng.uniform(60, 129), rng.uniform(60, 97)};
    // The upper bound of uniform is exclusive, so sides run from 1 to 48, and layers one pixel
    // wide or high do occur.
    return {rng.uniform(1, 49), rng.uniform(1, 49)};
}

// Sets each pixel independently with one of seven densities, from scattered specks (0.03) to an
// almost full layer with pinholes (0.97). Half of the layers are then dilated or eroded with the
// default 3 x 3 kernel, the others stay raw.
cv::Mat noise_layer(cv::RNG& rng) {
    static const double densities[] = {0.03, 0.15, 0.35, 0.5, 0.65, 0.85, 0.97};
    const double density = densities[rng.uniform(0, 7)];
    cv::Mat layer = cv::Mat::zeros(random_size(rng), CV_8U);
    const int value = foreground(rng);
    for (int y = 0; y < layer.rows; ++y) {
        for (int x = 0; x < layer.cols; ++x) {
            if (rng.uniform(0.0, 1.0) < density)
                layer.at<uchar>(y, x) = static_cast<uchar>(value);
        }
    }
    // Dilated or eroded noise gives blobs with ragged holes, as the detectors' layers have.
    switch (rng.uniform(0, 4)) {
        case 0:
            cv::dilate(layer, layer, cv::Mat());
            break;
        case 1:
            cv::erode(layer, layer, cv::Mat());
            break;
        default:
            break;
    }
    return layer;
}

// The margin widens the range on both sides, so points may lie outside the layer. With margin 0
// they are valid pixel positions.
cv::Point random_point(cv::RNG& rng, cv::Size size, int margin = 0) {
    return {rng.uniform(-margin, size.width + margin), rng.uniform(-margin, size.height + margin)};
}

// Concentric shapes drawn alternately as object and background: rings, holes within holes,
// objects inside holes. Centres may lie outside the layer so that rings are cut by the borders.
cv::Mat nested_layer(cv::RNG& rng) {
    const cv::Size size = random_size(rng);
    cv::Mat layer = cv::Mat::zeros(size, CV_8U);
    const int value = foreground(rng);
    const int groups = rng.uniform(1, 4);
    for (int g = 0; g < groups; ++g) {
        const cv::Point centre = random_point(rng, size, 4);
        int radius = rng.uniform(1, std::max(2, std::max(size.width, size.height) / 2 + 2));
        bool object = true;
        const bool squares = rng.uniform(0, 2) == 0;
        // Each smaller shape overwrites the middle of the one before. With radius 5 and steps of
        // 2, it draws an object of radius 5, a hole of 3 and an object of 1, then stops at -1.
        // Later groups paint over earlier ones, their background shapes included.
        while (radius >= 0) {
            const cv::Scalar colour(object ? value : 0);
            if (squares) {
                cv::rectangle(layer, centre - cv::Point(radius, radius),
                              centre + cv::Point(radius, radius), colour, cv::FILLED);
            } else {
                cv::circle(layer, centre, radius, colour, cv::FILLED, rng.uniform(0, 2) ? 8 : 4);
            }
            radius -= rng.uniform(1, 4);
            object = !object;
        }
    }
    return layer;
}

// One-pixel lines (8- and 4-connected), open and closed polylines and single pixels: contours
// that run back along themselves and touch themselves at a pixel.
cv::Mat thin_layer(cv::RNG& rng) {
    const cv::Size size = random_size(rng);
    cv::Mat layer = cv::Mat::zeros(size, CV_8U);
    const int value = foreground(rng);
    const int strokes = rng.uniform(1, 10);
    for (int s = 0; s < strokes; ++s) {
        switch (rng.uniform(0, 3)) {
            case 0:
                cv::line(layer, random_point(rng, size, 2), random_point(rng, size, 2),
                         cv::Scalar(value), 1, rng.uniform(0, 2) ? 8 : 4);
                break;
            case 1: {
                // Two to six corners, closed half of the time. A closed polyline of two corners
                // runs back over its own pixels.
                std::vector<cv::Point> polyline;
                const int corners = rng.uniform(2, 7);
                for (int c = 0; c < corners; ++c)
                    polyline.push_back(random_point(rng, size, 1));
                cv::polylines(layer, polyline, rng.uniform(0, 2) == 0, cv::Scalar(value), 1,
                              rng.uniform(0, 2) ? 8 : 4);
                break;
            }
            default: {
                const int pixels = rng.uniform(1, 12);
                // Unlike the drawing functions, at() does not clip, so these points need to be
                // inside the layer. For a side of 1 the range is empty, and uniform(0, 0) returns
                // 0, which is still valid.
                for (int p = 0; p < pixels; ++p)
                    layer.at<uchar>(random_point(rng, {size.width - 1, size.height - 1})) =
                        static_cast<uchar>(value);
                break;
            }
        }
    }
    return layer;
}

// Pixels that meet only at corners: checkerboards, diagonal stripes and diagonal chains, cut out
// of random rectangles and mixed with solid blocks and holes.
cv::Mat diagonal_layer(cv::RNG& rng) {
    const cv::Size size = random_size(rng);
    cv::Mat layer = cv::Mat::zeros(size, CV_8U);
    const int value = foreground(rng);
    const int patches = rng.uniform(1, 6);
    for (int p = 0; p < patches; ++p) {
        const cv::Point a = random_point(rng, size);
        const cv::Point b = random_point(rng, size);
        // The rectangle spans the two corners in whichever order they come, and the added (1, 1)
        // counters its exclusive far edge: a = (2, 3) and b = (5, 3) give 4 x 1 pixels. It can be
        // empty when b lies left of or above a, and then the loops below do nothing.
        const cv::Rect rect = cv::Rect(a, b + cv::Point(1, 1)) & cv::Rect(cv::Point(0, 0), size);
        const int pattern = rng.uniform(0, 5);
        const int period = rng.uniform(2, 5);
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            for (int x = rect.x; x < rect.x + rect.width; ++x) {
                bool on = false;
                switch (pattern) {
                    case 0:
                        on = (x + y) % 2 == 0;
                        break;
                    case 1:
                        on = (x + y) % period == 0;
                        break;
                    case 2:
                        // Adding 1000 keeps the dividend positive, as y stays below 100; it only
                        // shifts where the stripes start. These stripes run the other way from
                        // those of x + y.
                        on = (x - y + 1000) % period == 0;
                        break;
                    case 3:
                        on = true;
                        break;
                    default:
                        // Off only where x and y are both even, which leaves single-pixel holes
                        // that do not touch each other, not even at corners.
                        on = !((x + y) % 2 == 0 && x % 2 == 0);
                        break;
                }
                // Pixels that are off are written as 0 too, so a later patch cuts holes into
                // earlier ones.
                layer.at<uchar>(y, x) = on ? static_cast<uchar>(value) : 0;
            }
        }
    }
    return layer;
}

// Everything at once: noise over nested shapes, lines and diagonals.
cv::Mat mixed_layer(cv::RNG& rng) {
    // The three layers draw their own sizes. The nested one sets the size of the result, and the
    // others are overlaid from the top left corner as far as they reach.
    cv::Mat layer = nested_layer(rng);
    const cv::Mat thin = thin_layer(rng);
    const cv::Mat diagonal = diagonal_layer(rng);
    const int value = foreground(rng);
    const double density = rng.uniform(0.0, 0.3);
    for (int y = 0; y < layer.rows; ++y) {
        for (int x = 0; x < layer.cols; ++x) {
            const bool flip = rng.uniform(0.0, 1.0) < density;
            const bool from_thin = y < thin.rows && x < thin.cols && thin.at<uchar>(y, x) != 0;
            const bool from_diagonal =
                y < diagonal.rows && x < diagonal.cols && diagonal.at<uchar>(y, x) != 0;
            // A flip takes precedence over the overlay: an object pixel becomes 0 and a background
            // pixel becomes value. As value is drawn anew, the layer can mix different nonzero
            // greys.
            if (flip)
                layer.at<uchar>(y, x) = layer.at<uchar>(y, x) ? 0 : static_cast<uchar>(value);
            else if (from_thin || from_diagonal)
                layer.at<uchar>(y, x) = static_cast<uchar>(value);
        }
    }
    return layer;
}

struct LayerKind {
    const char* name;
    cv::Mat (*make)(cv::RNG&);
};

// The position in this table enters the seed, so reordering the entries gives the kinds other
// layers than before.
const LayerKind kKinds[] = {
    {"noise", noise_layer},       {"nested", nested_layer}, {"thin", thin_layer},
    {"diagonal", diagonal_layer}, {"mixed", mixed_layer},
};

}  // namespace

// Returns outer borders and hole borders alike; the hierarchy is dropped. A hole's contour runs
// along the object pixels around the hole, not along the hole's own pixels.
Contours tree_contours(const cv::Mat& layer) {
    Contours contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(layer, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

std::vector<double> areas_of(const Contours& contours) {
    std::vector<double> areas;
    for (const auto& contour : contours)
        areas.push_back(cv::contourArea(contour));
    return areas;
}

// Filling a contour blanks its border and everything within, including nested contours that the
// test would keep. Contours and areas were taken before the first fill, so a fill never changes a
// later decision, and since only zeros are written the order does not matter.
void fill_one_at_a_time(cv::Mat& layer, const Contours& contours, const std::vector<double>& areas,
                        const AreaTest& remove) {
    for (size_t i = 0; i < contours.size(); ++i) {
        if (remove(areas[i]))
            cv::drawContours(layer, contours, static_cast<int>(i), cv::Scalar(0), cv::FILLED);
    }
}

void reference_fill_where(cv::Mat& layer, const AreaTest& remove) {
    const Contours contours = tree_contours(layer);
    fill_one_at_a_time(layer, contours, areas_of(contours), remove);
}

void reference_keep_largest(cv::Mat& layer) {
    const Contours contours = tree_contours(layer);
    // max_element would return the end iterator for an empty list, which must not be dereferenced.
    if (contours.empty())
        return;
    const std::vector<double> areas = areas_of(contours);
    const double largest = *std::max_element(areas.begin(), areas.end());
    // The strict comparison keeps every contour that ties for the largest area. Smaller hole
    // contours inside the largest object are filled as well, which also erases the object pixels
    // along them.
    fill_one_at_a_time(layer, contours, areas, [&](double area) { return area < largest; });
}

void for_each_layer(const std::function<void(const cv::Mat&, const std::string&)>& check) {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        for (int n = 0; n < kLayersPerKind; ++n) {
            // The factor is far larger than the layers per kind, so no two layers share a seed:
            // kind 2, layer 3 gets the base plus 2,000,009.
            const uint64_t seed = kBaseSeed + k * 1'000'003ULL + static_cast<uint64_t>(n);
            cv::RNG rng(seed);
            const cv::Mat layer = kKinds[k].make(rng);
            check(layer, std::string(kKinds[k].name) + " layer, seed " + std::to_string(seed) +
                             ", " + std::to_string(layer.cols) + "x" + std::to_string(layer.rows));
            // An ASSERT in the callback only leaves the callback, so the loop has to stop itself.
            // A failure from earlier in the same test also ends it after the first layer.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

::testing::AssertionResult same_layer(const cv::Mat& fast, const cv::Mat& reference) {
    if (fast.size() != reference.size() || fast.type() != reference.type())
        return ::testing::AssertionFailure() << "size or type differs";
    std::vector<cv::Point> differing;
    // The comparison gives a mask that is nonzero where the layers differ. It is scanned row by
    // row, so the first point reported is the topmost, and the leftmost in its row.
    cv::findNonZero(fast != reference, differing);
    if (differing.empty())
        return ::testing::AssertionSuccess();
    const cv::Point first = differing.front();
    return ::testing::AssertionFailure()
           << differing.size() << " pixels differ, first at (" << first.x << ", " << first.y
           << "): " << int(fast.at<uchar>(first)) << " instead of "
           << int(reference.at<uchar>(first));
}

std::vector<std::pair<std::string, cv::Mat>> noisy_frame_layers() {
    cv::Mat grey(480, 640, CV_8U);
    cv::RNG rng(kBaseSeed);
    rng.fill(grey, cv::RNG::NORMAL, 170, 40);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.2);
    // Drawn after the blur, so both shapes have sharp edges and no noise inside.
    cv::ellipse(grey, {220, 240}, {60, 40}, 30, 0, 360, cv::Scalar(45), cv::FILLED);
    cv::circle(grey, {450, 150}, 25, cv::Scalar(90), cv::FILLED);
    cv::Mat web, blobs;
    // A pixel is set when it is at most its local mean minus the last argument. Around a mean of
    // 170 that means 167 or darker here, which catches much of the noise, but 156 or darker for
    // the blobs below. Deep inside the flat ellipse the mean is 45 and the limit 42, so only its
    // rim is set.
    cv::adaptiveThreshold(grey, web, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 11, 3);
    cv::dilate(web, web, cv::Mat(), cv::Point(-1, -1), 2);
    cv::adaptiveThreshold(grey, blobs, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                          11, 14);
    cv::dilate(blobs, blobs, cv::Mat());
    return {{"web", web}, {"blobs", blobs}};
}

}  // namespace skelvanto::test
