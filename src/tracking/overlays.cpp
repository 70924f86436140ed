#include "tracking/overlays.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/control_text.h"
#include "common/image_convert.h"
#include "common/number_text.h"

namespace skelvanto {

namespace {

const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlack(0, 0, 0);

void draw_path(cv::Mat& frame, const std::vector<cv::Point>& pts) {
    for (size_t i = 1; i < pts.size(); ++i)
        cv::line(frame, pts[i - 1], pts[i], kRed, 1);
}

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
        throw Abandon("pixel size is 0");
    const double start = round_half_even(scalebar_line_x - double(length_um) / pixel_dist);
    if (!std::isfinite(start))
        throw Abandon("scale bar length is not finite");
    // Far outside the frame the bar is cut off anyway; keep the value inside int.
    return static_cast<int>(std::clamp(start, -1e9, 1e9));
}

void draw_text(cv::Mat& image, const QString& text, double x, double y, TextAnchor anchor,
               const QFont& font, const cv::Scalar& bgr) {
    QImage canvas = wrap_mat(image);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(QColor(int(bgr[2]), int(bgr[1]), int(bgr[0])));
    const QFontMetricsF metrics(font, &canvas);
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

void draw_scale_bar(cv::Mat& frame, int label_right_x, const OverlayGeometry& geometry,
                    const QFont& font, const std::string& scalebar_text, double pixel_dist) {
    const long long length_um = parse_whole(scalebar_text);
    const int start_x = scale_bar_start_x(geometry.scalebar_line_x, length_um, pixel_dist);
    draw_bar(frame, start_x, geometry.scalebar_line_x, geometry.scalebar_line_y,
             geometry.scalebar_line_width);
    draw_text(frame, QString::fromStdString(scalebar_text) + QString::fromUtf8(" μm"),
              label_right_x, geometry.scalebar_text_y, TextAnchor::RightDescender, font, kBlack);
}

void draw_overlays(cv::Mat& frame, FrameKind kind, const std::vector<cv::Point>& pts,
                   const OverlaySettings& settings) {
    if (frame.empty() || frame.type() != CV_8UC3)
        throw Abandon("no frame to draw on");
    if (kind == FrameKind::Processed && settings.mode == RunMode::Preview && !pts.empty()) {
        cv::circle(frame, pts.back(), 2, kRed, cv::FILLED);
    }
    draw_path(frame, pts);
    if (!settings.add_scalebar)
        return;
    const int label_x =
        kind == FrameKind::Processed ? settings.geometry.scalebar_text_x : frame.cols - 4;
    draw_scale_bar(frame, label_x, settings.geometry, settings.font, settings.scalebar_text,
                   settings.pixel_dist);
}

}  // namespace skelvanto
