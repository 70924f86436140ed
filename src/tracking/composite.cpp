#include "tracking/composite.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/number_text.h"
#include "tracking/overlays.h"

namespace skelvanto {

namespace {

std::string fixed_two(double value) {
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string frame_caption(long long frame_number, long long frames, long long fps) {
    if (fps == 0)
        throw Abandon("the video's frame rate is 0");
    return "Tracking Result\nFrame: " + format_whole(frame_number) + "/" + format_whole(frames) +
           "\n" + fixed_two(double(frame_number) / double(fps)) + " s";
}

namespace {

struct Caption {
    QString text;
    double x, y;  // in full-composite pixels
    cv::Scalar colour;
};

// The seven layer captions, and those of the background column when there is one; the frame's
// own caption comes first on the picture and changes from frame to frame.
std::vector<Caption> layer_captions(int width, int height, int columns) {
    const cv::Scalar white(255, 255, 255);
    const double w = width, h = height;
    std::vector<Caption> captions = {
        {"Global Threshold", 1.01 * w, 0.01 * h, white},
        {"Adaptive Mean Threshold", 2.01 * w, 0.01 * h, white},
        {"Adaptive Gaussian Threshold", 3.01 * w, 0.01 * h, white},
        {"Edge Detection", 0.01 * w, h, white},
        {"Combined", 1.01 * w, h, white},
        {"Fill Holes", 2.01 * w, h, white},
        {"Remove Large and Small", 3.01 * w, h, white},
    };
    // Grey pictures: black text reads on a light field, which is what a background mostly is.
    if (columns > 4) {
        const cv::Scalar black(0, 0, 0);
        captions.push_back({"Background", 4.01 * w, 0.01 * h, black});
        captions.push_back({"Background Subtracted", 4.01 * w, h, black});
    }
    return captions;
}

// The column of the background and the corrected frame, top and bottom.
constexpr int kBackgroundColumn = 4;
struct BackgroundTile {
    cv::Mat SegmentationLayers::*layer;
    int row;
};
constexpr BackgroundTile kBackgroundTiles[] = {
    {&SegmentationLayers::background, 0},
    {&SegmentationLayers::corrected, 1},
};

const cv::Mat& grey_of(const cv::Mat& layer, int width, int height) {
    if (layer.size() != cv::Size(width, height) || layer.type() != CV_8UC1)
        throw Abandon("layer is not the run's size");
    return layer;
}

Caption frame_caption_at(long long frame_number, long long frames, long long fps, int width,
                         int height) {
    return {QString::fromStdString(frame_caption(frame_number, frames, fps)), 0.01 * width,
            0.01 * height, cv::Scalar(0, 0, 0)};
}

// The seven layer tiles: which layer, in which column and row. The overlaid frame is at (0, 0).
// A layer is often equal to an earlier one: the combination to the one detector switched on,
// the area filters' result to the filled layer when they remove nothing. `may_equal` lists those
// earlier tiles (bit i for the i-th), whose picture is then copied instead of resized again.
struct LayerTile {
    cv::Mat SegmentationLayers::*layer;
    int column, row;
    unsigned may_equal = 0;
};
constexpr LayerTile kLayerTiles[] = {
    {&SegmentationLayers::thresh1, 1, 0},
    {&SegmentationLayers::thresh2, 2, 0},
    {&SegmentationLayers::thresh3, 3, 0},
    {&SegmentationLayers::edges, 0, 1},
    {&SegmentationLayers::thresh_combine, 1, 1, 0b1111},
    {&SegmentationLayers::thresh_fill, 2, 1},
    {&SegmentationLayers::thresh_small, 3, 1, 0b10'0000},
};

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    const size_t row_bytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), row_bytes) != 0)
            return false;
    }
    return true;
}

const cv::Mat& layer_of(const SegmentationLayers& layers, const LayerTile& t, int width,
                        int height) {
    return grey_of(layers.*t.layer, width, height);
}

// The overlay font at the vertical scale of the shown picture.
QFont scaled_font(const QFont& font, double sy) {
    QFont scaled = font;
    scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * sy))));
    return scaled;
}

}  // namespace

cv::Mat build_composite(const cv::Mat& overlaid,
                        const std::vector<std::vector<cv::Point>>& contours,
                        const SegmentationLayers& layers, long long frame_number, long long frames,
                        long long fps, int width, int height, const QFont& font) {
    if (overlaid.size() != cv::Size(width, height))
        throw Abandon("frame is not the run's size");
    const int columns = composite_columns(layers);
    cv::Mat composite(2 * height, columns * width, CV_8UC3);
    auto tile = [&](int column, int row) {
        return composite(cv::Rect(column * width, row * height, width, height));
    };
    cv::Mat contour_tile = tile(0, 0);
    overlaid.copyTo(contour_tile);
    cv::drawContours(contour_tile, contours, -1, cv::Scalar(0, 255, 0), 3);

    // Grey layers become three equal channels, written straight into their tiles.
    for (const LayerTile& t : kLayerTiles) {
        cv::Mat target = tile(t.column, t.row);
        cv::cvtColor(layer_of(layers, t, width, height), target, cv::COLOR_GRAY2BGR);
    }
    if (columns > 4) {
        for (const BackgroundTile& t : kBackgroundTiles) {
            cv::Mat target = tile(kBackgroundColumn, t.row);
            cv::cvtColor(grey_of(layers.*t.layer, width, height), target, cv::COLOR_GRAY2BGR);
        }
    }

    const Caption first = frame_caption_at(frame_number, frames, fps, width, height);
    draw_text(composite, first.text, first.x, first.y, TextAnchor::LeftAscender, font,
              first.colour);
    for (const Caption& c : layer_captions(width, height, columns))
        draw_text(composite, c.text, c.x, c.y, TextAnchor::LeftAscender, font, c.colour);
    return composite;
}

void build_shown_composite(const cv::Mat& overlaid,
                           const std::vector<std::vector<cv::Point>>& contours,
                           const SegmentationLayers& layers, long long frame_number,
                           long long frames, long long fps, int width, int height,
                           const QFont& font, cv::Size shown, CompositeScratch& scratch,
                           cv::Mat& picture) {
    if (overlaid.size() != cv::Size(width, height))
        throw Abandon("frame is not the run's size");
    const int columns = composite_columns(layers);
    if (shown.width < columns || shown.height < 2)
        throw Abandon("picture size is empty");
    picture.create(shown, CV_8UC3);
    // Tile edges at the shown scale, rounded, so that the tiles fill the picture exactly.
    int xs[kMostCompositeColumns + 1], ys[3];
    for (int i = 0; i <= columns; ++i)
        xs[i] = static_cast<int>(std::lround(i * shown.width / double(columns)));
    for (int i = 0; i <= 2; ++i)
        ys[i] = static_cast<int>(std::lround(i * shown.height / 2.0));
    auto tile = [&](int column, int row) {
        return picture(
            cv::Rect(xs[column], ys[row], xs[column + 1] - xs[column], ys[row + 1] - ys[row]));
    };

    overlaid.copyTo(scratch.marked);
    cv::drawContours(scratch.marked, contours, -1, cv::Scalar(0, 255, 0), 3);
    cv::Mat first = tile(0, 0);
    cv::resize(scratch.marked, first, first.size(), 0, 0, cv::INTER_LINEAR);

    for (size_t i = 0; i < std::size(kLayerTiles); ++i) {
        const LayerTile& t = kLayerTiles[i];
        const cv::Mat& layer = layer_of(layers, t, width, height);
        cv::Mat target = tile(t.column, t.row);
        bool copied = false;
        for (size_t j = 0; j < i && !copied; ++j) {
            const LayerTile& earlier = kLayerTiles[j];
            const cv::Mat source = tile(earlier.column, earlier.row);
            if ((t.may_equal >> j & 1) && source.size() == target.size() &&
                same_pixels(layer, layers.*earlier.layer)) {
                source.copyTo(target);
                copied = true;
            }
        }
        if (copied)
            continue;
        // A grey layer is resized as one channel: the same values as resizing its three equal
        // channels, at a third of the work.
        sparse_grey_resize(layer, target, scratch.resize);
    }
    if (columns > 4) {
        for (const BackgroundTile& t : kBackgroundTiles) {
            cv::Mat target = tile(kBackgroundColumn, t.row);
            sparse_grey_resize(grey_of(layers.*t.layer, width, height), target, scratch.resize);
        }
    }
    const double sx = shown.width / (double(columns) * width), sy = shown.height / (2.0 * height);
    const QFont font_shown = scaled_font(font, sy);
    const Caption own = frame_caption_at(frame_number, frames, fps, width, height);
    draw_text(picture, own.text, own.x * sx, own.y * sy, TextAnchor::LeftAscender, font_shown,
              own.colour);
    // The layer captions stay the same from frame to frame: rasterised once per picture size.
    const std::vector<Caption> captions = layer_captions(width, height, columns);
    const CompositeScratch::CaptionKey key{
        shown, width, height, font_shown.pixelSize(), font_shown.family().toStdString(), columns};
    if (!(scratch.captions_key == key)) {
        scratch.captions.clear();
        for (const Caption& c : captions) {
            scratch.captions.emplace_back(c.text, c.x * sx, c.y * sy, TextAnchor::LeftAscender,
                                          font_shown);
        }
        scratch.captions_key = key;
    }
    for (size_t i = 0; i < captions.size(); ++i)
        scratch.captions[i].draw(picture, captions[i].colour);
}

cv::Size preview_picture_size(int width, int height, int columns) {
    // Four columns on two rows: the picture is twice as wide as the frame's aspect.
    const double half_columns = columns / 2.0;
    const int w = static_cast<int>(590 * ((half_columns * width) / height));
    if (w >= 1920)
        return {1920, static_cast<int>(1920 * (double(height) / (half_columns * width)))};
    return {w, 590};
}

int composite_columns(const SegmentationLayers& layers) {
    return layers.background.empty() ? 4 : kMostCompositeColumns;
}

cv::Size live_picture_size(int width, int height, int height_resize) {
    if (height_resize >= 540)
        return {static_cast<int>(2000 * (double(width) / height)), 1000};
    return {1920, 2 * height_resize};
}

cv::Size end_picture_size(int width, int height) {
    double W = 960;
    double H = round_half_even(960 / (double(width) / height));
    if (H > 590) {
        W = round_half_even(960 * (590 / H));
        H = 590;
    }
    return {static_cast<int>(W), static_cast<int>(H)};
}

cv::Mat scale_picture(const cv::Mat& picture, cv::Size size) {
    if (size.width <= 0 || size.height <= 0)
        throw Abandon("picture size is empty");
    cv::Mat scaled;
    cv::resize(picture, scaled, size, 0, 0, cv::INTER_CUBIC);
    return scaled;
}

}  // namespace skelvanto
