#include "tracking/overlays.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/bad_setting.h"
#include "common/control_text.h"
#include "common/number_text.h"
#include "tracking/image_convert.h"

namespace skelvanto {

namespace {

const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlack(0, 0, 0);

// A horizontal bar `width` pixels thick, flat at both ends, covering the columns from x0 to x1
// inclusive (in either order), clipped to the frame.
void draw_bar(cv::Mat& frame, int x0, int x1, int y, int width) {
    if (width <= 0)
        return;
    const int top = y - width / 2;
    const cv::Rect bar(std::min(x0, x1), top, std::abs(x1 - x0) + 1, width);
    const cv::Rect clipped = bar & cv::Rect(0, 0, frame.cols, frame.rows);
    if (clipped.area() > 0)
        frame(clipped).setTo(kBlack);
}

}  // namespace

int scale_bar_start_x(int scalebar_line_x, long long length_um, double pixel_dist) {
    if (pixel_dist == 0)
        throw BadSetting("the scale bar cannot be drawn with a pixel size of 0");
    if (std::isnan(pixel_dist))
        throw BadSetting("the scale bar cannot be drawn with a pixel size of nan");
    // A pixel size so small (a subnormal one) that the bar's length in pixels overflows to inf
    // gives a bar like any other longer than the frame.
    const double start = round_half_even(scalebar_line_x - double(length_um) / pixel_dist);
    // Far outside the frame the bar is cut off anyway; keep the value inside int.
    return static_cast<int>(std::clamp(start, -1e9, 1e9));
}

namespace {

// Lays out the lines of `text` for the anchor at (x, y) and draws them with the painter's pen.
void paint_text(QPainter& painter, const QString& text, double x, double y, TextAnchor anchor,
                const QFont& font) {
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    const QFontMetricsF metrics(font, painter.device());
    const QStringList lines = text.split('\n');
    if (anchor == TextAnchor::RightDescender) {
        // Single-line labels: the right end sits at x, the descender line at y.
        const double baseline = y - metrics.descent();
        for (int i = lines.size() - 1, k = 0; i >= 0; --i, ++k) {
            const double w = metrics.horizontalAdvance(lines[i]);
            painter.drawText(QPointF(x - w, baseline - k * metrics.lineSpacing()), lines[i]);
        }
    } else {
        const double first_baseline = y + metrics.ascent();
        for (int i = 0; i < lines.size(); ++i) {
            painter.drawText(QPointF(x, first_baseline + i * metrics.lineSpacing()), lines[i]);
        }
    }
}

}  // namespace

void draw_text(cv::Mat& image, const QString& text, double x, double y, TextAnchor anchor,
               const QFont& font, const cv::Scalar& bgr) {
    QImage canvas = wrap_mat(image);
    QPainter painter(&canvas);
    painter.setPen(QColor(int(bgr[2]), int(bgr[1]), int(bgr[0])));
    paint_text(painter, text, x, y, anchor, font);
}

TextStamp::TextStamp(const QString& text, double x, double y, TextAnchor anchor,
                     const QFont& font) {
    // A canvas that holds the text whatever the anchor, with the same fractional position as
    // on the picture, so that the glyphs rasterise as they would there.
    const QFontMetricsF metrics(font);
    const QStringList lines = text.split('\n');
    double widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const double margin = 2 + metrics.height();
    const double height = lines.size() * metrics.lineSpacing() + metrics.height();
    const double left = anchor == TextAnchor::RightDescender ? x - widest - margin : x - margin;
    const double top = anchor == TextAnchor::RightDescender ? y - height - margin : y - margin;
    const cv::Point corner(static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)));
    const cv::Size size(static_cast<int>(std::ceil(widest + 2 * margin)) + 2,
                        static_cast<int>(std::ceil(height + 2 * margin)) + 2);

    QImage canvas(size.width, size.height, QImage::Format_Grayscale8);
    canvas.fill(0);
    {
        QPainter painter(&canvas);
        painter.setPen(QColor(255, 255, 255));
        paint_text(painter, text, x - corner.x, y - corner.y, anchor, font);
    }
    const cv::Mat full(size.height, size.width, CV_8U, canvas.bits(),
                       static_cast<size_t>(canvas.bytesPerLine()));
    const cv::Rect inked = cv::boundingRect(full);
    coverage_ = full(inked).clone();
    origin_ = corner + inked.tl();
}

void TextStamp::draw(cv::Mat& image, const cv::Scalar& bgr) const {
    if (image.type() != CV_8UC3)
        throw Abandon("text goes only on 8-bit BGR pictures");
    const cv::Rect place(origin_, coverage_.size());
    const cv::Rect inside = place & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.empty())
        return;
    const int colour[3] = {static_cast<int>(bgr[0]), static_cast<int>(bgr[1]),
                           static_cast<int>(bgr[2])};
    for (int row = inside.y; row < inside.y + inside.height; ++row) {
        const uchar* alpha = coverage_.ptr<uchar>(row - place.y) + (inside.x - place.x);
        auto* pixel = image.ptr<cv::Vec3b>(row) + inside.x;
        for (int i = 0; i < inside.width; ++i) {
            const int a = alpha[i];
            if (a == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                const int d = pixel[i][c];
                pixel[i][c] = static_cast<uchar>(
                    d + ((colour[c] - d) * a + (colour[c] >= d ? 127 : -127)) / 255);
            }
        }
    }
}

void draw_scale_bar(cv::Mat& frame, int label_right_x, const OverlayGeometry& geometry,
                    const QFont& font, const std::string& label, long long length_um,
                    double pixel_dist) {
    const int start_x = scale_bar_start_x(geometry.scalebar_line_x, length_um, pixel_dist);
    draw_bar(frame, start_x, geometry.scalebar_line_x, geometry.scalebar_line_y,
             geometry.scalebar_line_width);
    draw_text(frame, QString::fromStdString(label) + QString::fromUtf8(" μm"), label_right_x,
              geometry.scalebar_text_y, TextAnchor::RightDescender, font, kBlack);
}

void PathTrace::draw(cv::Mat& frame, const std::vector<cv::Point>& pts, const cv::Scalar& bgr) {
    const bool same_start = frame.size() == size_ && traced_.size() <= pts.size() &&
                            std::equal(traced_.begin(), traced_.end(), pts.begin());
    if (!same_start) {
        size_ = frame.size();
        traced_.clear();
        pixels_.clear();
        painted_ = cv::Mat::zeros(size_, CV_8U);
    }
    for (size_t i = std::max<size_t>(1, traced_.size()); i < pts.size(); ++i) {
        // The pixels cv::line paints for a 1-px 8-connected line: its iterator, left to right,
        // on the line clipped to the picture.
        cv::LineIterator it(painted_, pts[i - 1], pts[i], 8, true);
        for (int k = 0; k < it.count; ++k, ++it) {
            uchar& mark = *it.ptr;
            if (mark == 0) {
                mark = 255;
                pixels_.push_back(it.pos());
            }
        }
    }
    traced_.assign(pts.begin(), pts.end());
    const cv::Vec3b colour(static_cast<uchar>(bgr[0]), static_cast<uchar>(bgr[1]),
                           static_cast<uchar>(bgr[2]));
    for (const cv::Point& p : pixels_)
        frame.at<cv::Vec3b>(p) = colour;
}

void draw_overlays(cv::Mat& frame, FrameKind kind, const std::vector<cv::Point>& pts,
                   const OverlaySettings& settings, PathTrace* trace) {
    if (frame.empty() || frame.type() != CV_8UC3)
        throw Abandon("the frame cannot be read");
    if (kind == FrameKind::Processed && settings.mode == RunMode::Preview && !pts.empty()) {
        cv::circle(frame, pts.back(), 2, kRed, cv::FILLED);
    }
    PathTrace one_frame;
    (trace ? *trace : one_frame).draw(frame, pts, kRed);
    if (!settings.add_scalebar)
        return;
    const int label_x =
        kind == FrameKind::Processed ? settings.geometry.scalebar_text_x : frame.cols - 4;
    draw_scale_bar(frame, label_x, settings.geometry, settings.font, settings.scalebar_label,
                   settings.scalebar_um, settings.pixel_dist);
}

}  // namespace skelvanto
