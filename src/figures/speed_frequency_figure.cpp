/*
 * Draws mean speed against field frequency, with the step-out fit when there is one, and saves the
 * plot as a PDF. The writer sizes a plot that is never shown, has the fill function add curve,
 * points and error bars to it, then saves it and checks the file. The fill function sets the axis
 * ranges last, since they start from the extent of what has been added.
 */
#include "figures/speed_frequency_figure.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "common/abandon.h"
#include "common/complete_files.h"
#include "common/number_text.h"

namespace skelvanto {

namespace {

constexpr int kCurvePoints = 300;

// An infinite value prints as "nan" too, so an unbounded limit of the fit reads the same in the
// legend as an unknown one.
QString three(double v) {
    return QString::fromStdString(std::isfinite(v) ? format_real(round_to(v, 3)) : "nan");
}

}  // namespace

void fill_speed_frequency_figure(QCustomPlot& plot, const FieldAnalysis& field) {
    const QColor points_colour("#ff7f0e"), curve_colour("#1f77b4");
    plot.xAxis->setLabel("Field frequency (Hz)");
    plot.yAxis->setLabel(QString::fromUtf8("Mean speed (μm/s)"));
    plot.legend->setVisible(true);
    plot.axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);

    QVector<double> f, v, spread;
    // The three vectors stay parallel, because the error bars are matched to the points by index.
    // A frequency without a finite spread therefore gets a bar of 0 rather than being skipped.
    for (const FrequencySpeed& g : field.by_frequency) {
        f.push_back(g.frequency_hz);
        v.push_back(g.mean_speed_um_s);
        spread.push_back(std::isfinite(g.spread_um_s) ? g.spread_um_s : 0);
    }
    const StepOutFit& fit = field.fit;
    // The test for an empty f also guards f.back(), which is undefined on an empty vector.
    if (fit.valid && !f.isEmpty()) {
        // f.back() counts as the highest frequency, so by_frequency must be in ascending order.
        // With speeds measured up to 10 Hz and f_so at 12.5 Hz the curve runs from 0 to 12.5 Hz,
        // which also brings the dotted line into the rescaled range.
        const double to = std::max(f.back(), fit.f_so_hz);
        QVector<double> x, y;
        for (int k = 0; k < kCurvePoints; ++k) {
            // Dividing by kCurvePoints - 1 puts the first point at 0 and the last at the upper
            // end.
            x.push_back(to * k / (kCurvePoints - 1));
            y.push_back(step_out_speed(fit.c_um, fit.f_so_hz, x.back()));
        }
        QCPGraph* curve = plot.addGraph();
        curve->setPen(QPen(curve_colour, 1.5));
        curve->setData(x, y, true);
        curve->setName(QString::fromUtf8("fit: c = %1 μm [%2, %3], f_so = %4 Hz [%5, %6]")
                           .arg(three(fit.c_um), three(fit.c_low), three(fit.c_high),
                                three(fit.f_so_hz), three(fit.f_so_low), three(fit.f_so_high)));
        auto* step_out = new QCPItemStraightLine(&plot);
        step_out->setPen(QPen(curve_colour, 1, Qt::DotLine));
        // A straight line item runs endlessly through its two points, so the heights 0 and 1 only
        // make it vertical.
        step_out->point1->setCoords(fit.f_so_hz, 0);
        step_out->point2->setCoords(fit.f_so_hz, 1);
    }
    // Added after the curve, so the circles are drawn over it.
    QCPGraph* points = plot.addGraph();
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(points_colour, 1.5),
                                            QBrush(points_colour), 7));
    // The true promises sorted keys, and QCustomPlot then skips its own sort: another reason for f
    // to ascend.
    points->setData(f, v, true);
    points->setName("mean speed ± s.d. of the epochs");
    auto* bars = new QCPErrorBars(plot.xAxis, plot.yAxis);
    bars->setDataPlottable(points);
    bars->setData(spread);
    bars->setPen(QPen(QColor("gray"), 1));
    // A new plottable enters the legend by itself; the points' entry already speaks for the bars.
    bars->removeFromLegend();

    plot.rescaleAxes();
    const QCPRange x = plot.xAxis->range(), y = plot.yAxis->range();
    // The margin is 5% of the range but at least 0.5, so a single frequency still gets a usable
    // axis. A range of 0 to 20 Hz ends at 21.
    plot.xAxis->setRange(0, x.upper + std::max(x.size() * 0.05, 0.5));
    // The larger margin at the top makes room for the legend: speeds from 0 to 8 give an axis up
    // to 10. The axis starts at 0 unless a bar or a point reaches below it.
    plot.yAxis->setRange(std::min(0.0, y.lower), y.upper + std::max(y.size() * 0.25, 0.5));
}

void write_speed_frequency_pdf(const std::string& path, const FieldAnalysis& field) {
    QCustomPlot plot;
    plot.resize(kSpeedFrequencyWidth, kSpeedFrequencyHeight);
    fill_speed_frequency_figure(plot, field);
    // savePdf reports only whether it could start; a disk that fills up on the way leaves a PDF
    // without its end, which the file itself shows.
    if (!plot.savePdf(QString::fromStdString(path), kSpeedFrequencyWidth, kSpeedFrequencyHeight) ||
        !pdf_file_complete(path)) {
        throw Abandon("cannot write the speed-frequency plot " + path);
    }
}

}  // namespace skelvanto
