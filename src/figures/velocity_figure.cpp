#include "figures/velocity_figure.h"

#include <qcustomplot.h>

#include <cmath>

#include "common/abandon.h"
#include "common/complete_files.h"
#include "tracking/spline.h"

namespace skelvanto {

namespace {

constexpr int kCurvePoints = 300;

void style_axis(QCPAxis* axis, const QColor& colour, const QFont& font) {
    axis->setBasePen(QPen(colour));
    axis->setTickPen(QPen(colour));
    axis->setSubTickPen(QPen(colour));
    axis->setLabelColor(colour);
    axis->setTickLabelColor(colour);
    axis->setLabelFont(font);
    axis->setTickLabelFont(font);
}

// The curve is optional: when the spline cannot be built the figure simply has none.
void add_curve(QCustomPlot& plot, const QVector<double>& x, const QVector<double>& y,
               const QColor& colour) {
    if (x.size() < 4)
        return;
    try {
        const std::vector<double> xs = linspace(x.front(), x.back(), kCurvePoints);
        const std::vector<double> ys = not_a_knot_spline(
            std::vector<double>(x.begin(), x.end()), std::vector<double>(y.begin(), y.end()), xs);
        QCPGraph* curve = plot.addGraph();
        curve->setPen(QPen(colour, 1.5));
        curve->setData(QVector<double>(xs.begin(), xs.end()), QVector<double>(ys.begin(), ys.end()),
                       true);
    } catch (const Abandon&) {
    }
}

}  // namespace

void fill_velocity_figure(QCustomPlot& plot, const std::vector<double>& vel_interval,
                          double pixel_dist, PlotStyle style) {
    const bool dark = style == PlotStyle::Dark;
    const QColor foreground = dark ? QColor(Qt::white) : QColor(Qt::black);
    const QColor first = dark ? QColor("#8dd3c7") : QColor("#1f77b4");
    const QColor second = dark ? QColor("#feffb3") : QColor("#ff7f0e");
    QFont font = plot.font();
    if (dark)
        font.setPointSize(10);

    plot.setBackground(dark ? QBrush(Qt::black) : QBrush(Qt::white));
    plot.axisRect()->setBackground(dark ? QBrush(Qt::black) : QBrush(Qt::white));
    style_axis(plot.xAxis, foreground, font);
    style_axis(plot.yAxis, foreground, font);
    plot.xAxis->grid()->setVisible(false);
    plot.yAxis->grid()->setVisible(false);
    plot.xAxis->setLabel("Time (s)");
    plot.yAxis->setLabel(QString::fromUtf8("Velocity (μm/s)"));

    // A velocity that overflowed to inf, or is nan from positions at inf, is left out: of the
    // points, of the curve through them and of the axes' ranges. The others keep their times.
    QVector<double> x, y;
    for (size_t i = 0; i < vel_interval.size(); ++i) {
        if (!std::isfinite(vel_interval[i]))
            continue;
        x.push_back(double(i + 1));
        y.push_back(vel_interval[i]);
    }
    add_curve(plot, x, y, first);

    QCPGraph* points = plot.addGraph();
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(second, 1.5), QBrush(second), 6));
    points->setData(x, y, true);
    // Bars of half a pixel at inf (a pixel size of 1e999) would reach over every range.
    if (std::isfinite(pixel_dist / 2)) {
        auto* bars = new QCPErrorBars(plot.xAxis, plot.yAxis);
        bars->setDataPlottable(points);
        bars->setData(QVector<double>(x.size(), pixel_dist / 2));
        bars->setPen(QPen(QColor("lightgray"), 3));
        bars->setWhiskerWidth(0);
        bars->setSymbolGap(0);
        // The bars go under the markers.
        bars->setLayer(plot.layer("background"));
    }

    plot.rescaleAxes();
    // Leave a little room around the points, as plotting libraries do by default.
    for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
        const QCPRange r = axis->range();
        const double margin = r.size() > 0 ? r.size() * 0.05 : 0.5;
        axis->setRange(r.lower - margin, r.upper + margin);
    }
}

void write_velocity_pdf(const std::string& path, const std::vector<double>& vel_interval,
                        double pixel_dist) {
    QCustomPlot plot;
    plot.resize(640, 480);
    fill_velocity_figure(plot, vel_interval, pixel_dist, PlotStyle::Light);
    // savePdf reports only whether it could start; a disk that fills up on the way leaves a PDF
    // without its end, or with a part missing, which the file itself shows.
    if (!plot.savePdf(QString::fromStdString(path), 640, 480) || !pdf_file_complete(path)) {
        throw Abandon("cannot write the velocity plot " + path);
    }
}

}  // namespace skelvanto
