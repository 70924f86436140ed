#include "figures/motion_figure.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/abandon.h"
#include "common/complete_files.h"

namespace skelvanto {

namespace {

const QColor kPoints("#1f77b4");
const QColor kFit("#d62728");
const QColor kBars("#2ca02c");
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The path's colours come in steps: one curve per step keeps a long path cheap to draw.
constexpr int kSpeedLevels = 32;

QString um(const char* text) {
    return QString::fromUtf8(text);
}

QString short_number(double value) {
    if (!std::isfinite(value))
        return "n/a";
    return QString::number(value, 'g', 3);
}

// A positive, finite value: inf and nan have no place on an axis, 0 and below none on a log one.
bool shown_on_log_axis(double value) {
    return value > 0 && std::isfinite(value);
}

// Pads a range so that points on its ends stay clear of the axes; an empty or single-valued
// range is widened around its value.
void pad(QCPAxis* axis, double fraction) {
    const QCPRange r = axis->range();
    const double margin = r.size() > 0 ? r.size() * fraction : 0.5;
    axis->setRange(r.lower - margin, r.upper + margin);
}

void msd_panel(QCustomPlot& plot, QCPAxisRect* rect, const MotionAnalysis& m) {
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    for (QCPAxis* axis : {x, y}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
        axis->setNumberFormat("gb");
    }
    x->setLabel(um("Lag time \u03c4 (s)"));
    y->setLabel(um("MSD (\u03bcm\u00b2)"));

    QVector<double> tau, msd, fit;
    const MsdFit& f = m.summary.fit;
    for (const MsdPoint& p : m.msd) {
        if (!p.msd_um2 || !shown_on_log_axis(*p.msd_um2) || !shown_on_log_axis(p.lag_s))
            continue;
        tau.push_back(p.lag_s);
        msd.push_back(*p.msd_um2);
        // The fit can go through 0 or below at short lags, which a log axis cannot show.
        const double value = f.valid ? f.msd(p.lag_s) : kNaN;
        fit.push_back(shown_on_log_axis(value) ? value : kNaN);
    }
    // The fit first, so that the measured points stand over it.
    QCPGraph* line = plot.addGraph(x, y);
    // A negative D is no diffusion coefficient: the legend says so rather than print it.
    const QString d = f.negative_diffusion()
                          ? QString::fromUtf8(kNegativeDiffusion)
                          : um("D = %1 \u03bcm\u00b2/s").arg(short_number(f.diffusion_um2_s));
    // The formula 4Dτ + v²τ² + 4σ² is left out: the legend stays as narrow as it was, clear
    // of the points.
    line->setName(um("%1, v = %2 \u03bcm/s, \u03c3 = %3 \u03bcm")
                      .arg(d, short_number(f.speed_um_s), short_number(f.localisation_error_um)));
    line->setPen(QPen(kFit, 1.5, Qt::DashLine));
    line->setData(tau, fit, true);
    QCPGraph* points = plot.addGraph(x, y);
    points->setName("MSD");
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, kPoints, 5));
    points->setData(tau, msd, true);

    if (tau.isEmpty()) {
        x->setRange(0.1, 10);
        y->setRange(0.1, 10);
    } else {
        x->setRange(tau.front() / 1.5, tau.back() * 1.5);
        const auto [low, high] = std::minmax_element(msd.begin(), msd.end());
        y->setRange(*low / 2, *high * 2);
    }

    auto* legend = new QCPLegend;
    rect->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignLeft);
    legend->setLayer("legend");
    legend->addItem(new QCPPlottableLegendItem(legend, points));
    legend->addItem(new QCPPlottableLegendItem(legend, line));
    auto* alpha = new QCPTextElement(&plot, um("\u03b1 = %1 (lags 1-10)   fit on lags 1-%2")
                                                .arg(short_number(m.summary.alpha))
                                                .arg(f.lags_used));
    legend->addElement(legend->rowCount(), 0, alpha);
    // Above the legend's white box, not under it.
    alpha->setLayer("legend");
}

// The finite speeds: a speed that overflowed to inf (or is nan, from positions at inf) has no bin
// and no place on the colour scale.
std::vector<double> speeds_of(const MotionAnalysis& m) {
    std::vector<double> v;
    for (const FrameMotion& f : m.frames) {
        if (f.speed_um_s && std::isfinite(*f.speed_um_s))
            v.push_back(*f.speed_um_s);
    }
    return v;
}

void speed_histogram(QCustomPlot& plot, QCPAxisRect* rect, const std::vector<double>& speeds) {
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    x->setLabel(um("Speed (\u03bcm/s)"));
    y->setLabel("Frames (count)");
    if (speeds.empty()) {
        x->setRange(0, 1);
        y->setRange(0, 1);
        return;
    }
    const auto [low, high] = std::minmax_element(speeds.begin(), speeds.end());
    const int bins = int(std::ceil(std::log2(double(speeds.size())))) + 1;  // Sturges
    // Speeds that differ by a subnormal amount give bins of width 0: one bin of width 1 then.
    const double spread = (*high - *low) / bins;
    const double width = spread > 0 ? spread : 1.0;
    QVector<double> centre(bins), count(bins, 0);
    for (int b = 0; b < bins; ++b)
        centre[b] = *low + (b + 0.5) * width;
    for (double s : speeds)
        count[int(std::clamp((s - *low) / width, 0.0, bins - 1.0))] += 1;
    auto* bars = new QCPBars(x, y);
    bars->setWidth(width);
    bars->setPen(QPen(kBars.darker(150)));
    bars->setBrush(kBars);
    bars->setData(centre, count, true);
    x->setRange(*low - width, *high + width);
    y->setRange(0, *std::max_element(count.begin(), count.end()) * 1.1);
}

void coloured_path(QCustomPlot& plot, QCPAxisRect* rect, const MotionAnalysis& m,
                   const std::vector<double>& speeds) {
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    x->setLabel(um("X (\u03bcm)"));
    y->setLabel(um("Y (\u03bcm)"));
    // Downwards, as in the frame.
    y->setRangeReversed(true);

    auto* scale = new QCPColorScale(&plot);
    plot.plotLayout()->addElement(0, plot.plotLayout()->columnCount(), scale);
    scale->setType(QCPAxis::atRight);
    scale->setLabel(um("Speed (\u03bcm/s)"));
    QCPColorGradient gradient(QCPColorGradient::gpJet);
    scale->setGradient(gradient);
    QCPRange range(0, 1);
    if (!speeds.empty()) {
        const auto [low, high] = std::minmax_element(speeds.begin(), speeds.end());
        range = QCPRange(*low, *high > *low ? *high : *low + 1);
    }
    scale->setDataRange(range);

    // Each step goes into the curve of its colour level, steps apart from each other by a NaN
    // point, which the curve leaves as a gap.
    std::vector<QVector<QCPCurveData>> levels(kSpeedLevels);
    double x_low = kNaN, x_high = kNaN, y_low = kNaN, y_high = kNaN;
    const auto drawn = [](const FrameMotion& f) {
        return f.centre_um && std::isfinite(f.centre_um->x) && std::isfinite(f.centre_um->y);
    };
    for (std::size_t i = 0; i < m.frames.size(); ++i) {
        const FrameMotion& f = m.frames[i];
        // A centre at inf or nan (a calibration that overflows) is a gap in the path.
        if (!drawn(f))
            continue;
        x_low = std::isnan(x_low) ? f.centre_um->x : std::min(x_low, f.centre_um->x);
        x_high = std::isnan(x_high) ? f.centre_um->x : std::max(x_high, f.centre_um->x);
        y_low = std::isnan(y_low) ? f.centre_um->y : std::min(y_low, f.centre_um->y);
        y_high = std::isnan(y_high) ? f.centre_um->y : std::max(y_high, f.centre_um->y);
        if (!f.speed_um_s || std::isnan(*f.speed_um_s) || !drawn(m.frames[i - 1]))
            continue;
        const PointUm& from = *m.frames[i - 1].centre_um;
        // A speed that overflowed to inf takes the top of the scale.
        const double position = (*f.speed_um_s - range.lower) / range.size();
        const int level = int(std::clamp(position * kSpeedLevels, 0.0, kSpeedLevels - 1.0));
        auto& data = levels[level];
        const double t = double(data.size());
        data.push_back(QCPCurveData(t, from.x, from.y));
        data.push_back(QCPCurveData(t + 1, f.centre_um->x, f.centre_um->y));
        data.push_back(QCPCurveData(t + 2, kNaN, kNaN));
    }
    for (int level = 0; level < kSpeedLevels; ++level) {
        if (levels[level].isEmpty())
            continue;
        auto* curve = new QCPCurve(x, y);
        const double speed = range.lower + (level + 0.5) / kSpeedLevels * range.size();
        curve->setPen(QPen(QColor::fromRgb(gradient.color(speed, range)), 2));
        curve->data()->set(levels[level], true);
    }

    if (std::isnan(x_low)) {
        x->setRange(0, 1);
        y->setRange(0, 1);
    } else {
        x->setRange(x_low, x_high);
        y->setRange(y_low, y_high);
        pad(x, 0.05);
        pad(y, 0.05);
    }
}

// Both axes of the path to the same scale, once the layout has given the panel its size: the
// shorter way is widened around its centre.
void equal_scales(QCPAxisRect* rect) {
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    if (rect->width() <= 0 || rect->height() <= 0)
        return;
    const double x_per_px = x->range().size() / rect->width();
    const double y_per_px = y->range().size() / rect->height();
    if (x_per_px > y_per_px)
        y->setScaleRatio(x, 1.0);
    else
        x->setScaleRatio(y, 1.0);
}

}  // namespace

void fill_motion_figure(QCustomPlot& plot, const MotionAnalysis& motion) {
    plot.setAutoAddPlottableToLegend(false);
    plot.plotLayout()->clear();
    QCPAxisRect* rects[3];
    for (int k = 0; k < 3; ++k) {
        rects[k] = new QCPAxisRect(&plot);
        plot.plotLayout()->addElement(0, k, rects[k]);
        for (QCPAxis* axis : rects[k]->axes()) {
            axis->grid()->setVisible(false);
            axis->setLayer("axes");
        }
    }
    msd_panel(plot, rects[0], motion);
    const std::vector<double> speeds = speeds_of(motion);
    speed_histogram(plot, rects[1], speeds);
    coloured_path(plot, rects[2], motion, speeds);
    plot.plotLayout()->setColumnStretchFactor(3, 0.01);
}

void write_motion_pdf(const std::string& path, const MotionAnalysis& motion) {
    QCustomPlot plot;
    plot.resize(kMotionFigureWidth, kMotionFigureHeight);
    fill_motion_figure(plot, motion);
    // The panels get their sizes from a first layout; the path's axes then take one scale.
    plot.replot(QCustomPlot::rpImmediateRefresh);
    equal_scales(qobject_cast<QCPAxisRect*>(plot.plotLayout()->element(0, 2)));
    // savePdf reports only whether it could start; a disk that fills up on the way leaves a PDF
    // without its end, which the file itself shows.
    if (!plot.savePdf(QString::fromStdString(path), kMotionFigureWidth, kMotionFigureHeight) ||
        !pdf_file_complete(path)) {
        throw Abandon("cannot write the motion plot " + path);
    }
}

}  // namespace skelvanto
