#include "figures/motion_figure.h"

#include <qcustomplot.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "common/abandon.h"
#include "common/complete_files.h"
#include "common/track_palette.h"

namespace skelvanto {

namespace {

const QColor kPoints("#1f77b4");
const QColor kFit("#d62728");
const QColor kBars("#2ca02c");
const QColor kTrackCount("#7f7f7f");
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

// The MSD panel of one track or of the ensemble: the points, the fit and α. Returns its legend.
QCPLegend* msd_panel(QCustomPlot& plot, QCPAxisRect* rect, const std::vector<MsdPoint>& points,
                     const MsdFit& f, double alpha_value, const QString& points_name) {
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
    for (const MsdPoint& p : points) {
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
    QCPGraph* circles = plot.addGraph(x, y);
    circles->setName(points_name);
    circles->setLineStyle(QCPGraph::lsNone);
    circles->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, kPoints, 5));
    circles->setData(tau, msd, true);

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
    legend->addItem(new QCPPlottableLegendItem(legend, circles));
    legend->addItem(new QCPPlottableLegendItem(legend, line));
    auto* alpha = new QCPTextElement(&plot, um("\u03b1 = %1 (lags 1-10)   fit on lags 1-%2")
                                                .arg(short_number(alpha_value))
                                                .arg(f.lags_used));
    legend->addElement(legend->rowCount(), 0, alpha);
    // Above the legend's white box, not under it.
    alpha->setLayer("legend");
    return legend;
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

// ---- Several tracks ----------------------------------------------------------------------------

// The ensemble MSD as the single track's panel draws it, with the number of tracks at each lag on
// the right axis.
void ensemble_panel(QCustomPlot& plot, QCPAxisRect* rect, const EnsembleMsd& ensemble) {
    std::vector<MsdPoint> points;
    QVector<double> tau, tracks;
    for (const EnsembleMsdPoint& p : ensemble.points) {
        points.push_back({p.lag_frames, p.lag_s, p.msd_um2, p.pairs});
        if (shown_on_log_axis(p.lag_s)) {
            tau.push_back(p.lag_s);
            tracks.push_back(p.tracks);
        }
    }
    QCPLegend* legend = msd_panel(plot, rect, points, ensemble.fit, ensemble.alpha, "Ensemble MSD");

    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* count = rect->axis(QCPAxis::atRight);
    count->setVisible(true);
    count->setLabel("Tracks (count)");
    count->setLabelColor(kTrackCount);
    count->setTickLabelColor(kTrackCount);
    // Whole numbers only.
    QSharedPointer<QCPAxisTickerFixed> whole(new QCPAxisTickerFixed);
    whole->setTickStep(1);
    whole->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    count->setTicker(whole);
    count->setNumberFormat("f");
    count->setNumberPrecision(0);
    const double most = tracks.isEmpty() ? 1 : *std::max_element(tracks.begin(), tracks.end());
    // The counts keep to the lower half of the panel, clear of the legend in its top corner.
    count->setRange(0, std::max(most, 1.0) * 2.2);

    QCPGraph* per_lag = plot.addGraph(x, count);
    per_lag->setName("Tracks per lag (right axis)");
    per_lag->setPen(QPen(kTrackCount, 1));
    per_lag->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, kTrackCount, 4));
    per_lag->setData(tau, tracks, true);
    legend->addItem(new QCPPlottableLegendItem(legend, per_lag));
}

// Where each processed frame stands among all of them.
std::optional<std::size_t> frame_index(const std::vector<long long>& frames, long long frame) {
    const auto it = std::lower_bound(frames.begin(), frames.end(), frame);
    if (it == frames.end() || *it != frame)
        return std::nullopt;
    return std::size_t(it - frames.begin());
}

QCPCurve* track_curve(QCPAxis* x, QCPAxis* y, const QVector<QCPCurveData>& data, const QPen& pen) {
    auto* curve = new QCPCurve(x, y);
    curve->setPen(pen);
    curve->data()->set(data, true);
    return curve;
}

void track_paths(QCustomPlot& plot, QCPAxisRect* rect, const MultiTrackView& multi) {
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    x->setLabel(um("X (\u03bcm)"));
    y->setLabel(um("Y (\u03bcm)"));
    y->setRangeReversed(true);

    const std::vector<long long>& frames = multi.record.frames;
    double x_low = kNaN, x_high = kNaN, y_low = kNaN, y_high = kNaN;
    for (const ObjectTrack& track : multi.record.tracks) {
        const auto& c = track_colour(track.number);
        const QColor colour(c.r, c.g, c.b);
        // Steps between processed frames in a row are drawn solid, steps across frames without
        // the track dashed; a point at inf or nan (a calibration that overflows) draws neither.
        QVector<QCPCurveData> solid, bridged;
        std::optional<PointUm> last;
        std::optional<std::size_t> last_index;
        for (const ObjectRow& row : track.rows) {
            const PointUm p{row.x_px * multi.pixel_dist_um, row.y_px * multi.pixel_dist_um};
            const std::optional<std::size_t> index = frame_index(frames, row.frame);
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                last.reset();
                continue;
            }
            x_low = std::isnan(x_low) ? p.x : std::min(x_low, p.x);
            x_high = std::isnan(x_high) ? p.x : std::max(x_high, p.x);
            y_low = std::isnan(y_low) ? p.y : std::min(y_low, p.y);
            y_high = std::isnan(y_high) ? p.y : std::max(y_high, p.y);
            if (last) {
                const bool next = index && last_index && *index == *last_index + 1;
                auto& data = next ? solid : bridged;
                const double t = double(data.size());
                data.push_back(QCPCurveData(t, last->x, last->y));
                data.push_back(QCPCurveData(t + 1, p.x, p.y));
                data.push_back(QCPCurveData(t + 2, kNaN, kNaN));
            }
            last = p;
            last_index = index;
        }
        track_curve(x, y, solid, QPen(colour, 1.5));
        track_curve(x, y, bridged, QPen(colour, 1, Qt::DashLine));
        if (!last)
            continue;
        // The track's end: a dot and its number beside it.
        QCPCurve* end = track_curve(x, y, {QCPCurveData(0, last->x, last->y)}, QPen(Qt::NoPen));
        end->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 6));
        auto* label = new QCPItemText(&plot);
        label->setClipAxisRect(rect);
        label->position->setAxisRect(rect);
        label->position->setAxes(x, y);
        label->position->setCoords(last->x, last->y);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->setPadding(QMargins(4, 0, 0, 2));
        label->setText(QString::number(track.number));
        label->setColor(colour);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }

    if (std::isnan(x_low)) {
        x->setRange(0, 1);
        y->setRange(0, 1);
    } else {
        x->setRange(x_low, x_high);
        y->setRange(y_low, y_high);
        pad(x, 0.08);
        pad(y, 0.08);
    }
}

QCPAxisRect* panel_at(QCustomPlot& plot, int column) {
    return qobject_cast<QCPAxisRect*>(plot.plotLayout()->element(0, column));
}

// Lays out the filled `plot` once, so that the panels get their sizes; the paths' axes then take
// one scale.
void lay_out(QCustomPlot& plot, int path_column) {
    plot.replot(QCustomPlot::rpImmediateRefresh);
    equal_scales(panel_at(plot, path_column));
}

// Draws each plot onto a page of its own, at the figure's size in points.
void write_pages(const std::string& path, const std::vector<QCustomPlot*>& plots) {
    QPdfWriter pdf(QString::fromStdString(path));
    pdf.setResolution(72);
    const QPageSize size(QSizeF(kMotionFigureWidth, kMotionFigureHeight), QPageSize::Point,
                         QString(), QPageSize::ExactMatch);
    pdf.setPageLayout(
        QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    QCPPainter painter;
    bool drawn = painter.begin(&pdf);
    for (std::size_t k = 0; drawn && k < plots.size(); ++k) {
        if (k > 0)
            drawn = pdf.newPage();
        painter.setMode(QCPPainter::pmVectorized);
        painter.setWindow(QRect(0, 0, kMotionFigureWidth, kMotionFigureHeight));
        plots[k]->toPainter(&painter, kMotionFigureWidth, kMotionFigureHeight);
    }
    drawn = painter.end() && drawn;
    if (!drawn || !pdf_file_complete(path))
        throw Abandon("cannot write the motion plot " + path);
}

// Clears the plot and lays out `count` empty panels side by side, without grids.
std::vector<QCPAxisRect*> panels_in_a_row(QCustomPlot& plot, int count) {
    plot.setAutoAddPlottableToLegend(false);
    plot.plotLayout()->clear();
    std::vector<QCPAxisRect*> rects;
    for (int k = 0; k < count; ++k) {
        rects.push_back(new QCPAxisRect(&plot));
        plot.plotLayout()->addElement(0, k, rects.back());
        for (QCPAxis* axis : rects.back()->axes()) {
            axis->grid()->setVisible(false);
            axis->setLayer("axes");
        }
    }
    return rects;
}

}  // namespace

void fill_tracks_figure(QCustomPlot& plot, const MultiTrackView& multi) {
    const std::vector<QCPAxisRect*> rects = panels_in_a_row(plot, 2);
    ensemble_panel(plot, rects[0], multi.analysis.ensemble);
    track_paths(plot, rects[1], multi);
}

void fill_motion_figure(QCustomPlot& plot, const MotionAnalysis& motion) {
    const std::vector<QCPAxisRect*> rects = panels_in_a_row(plot, 3);
    msd_panel(plot, rects[0], motion.msd, motion.summary.fit, motion.summary.alpha, "MSD");
    const std::vector<double> speeds = speeds_of(motion);
    speed_histogram(plot, rects[1], speeds);
    coloured_path(plot, rects[2], motion, speeds);
    plot.plotLayout()->setColumnStretchFactor(3, 0.01);
}

void write_motion_pdf(const std::string& path, const MotionAnalysis& motion,
                      const MultiTrackView* multi) {
    QCustomPlot plot;
    plot.resize(kMotionFigureWidth, kMotionFigureHeight);
    fill_motion_figure(plot, motion);
    lay_out(plot, 2);
    if (multi) {
        QCustomPlot tracks;
        tracks.resize(kMotionFigureWidth, kMotionFigureHeight);
        fill_tracks_figure(tracks, *multi);
        lay_out(tracks, 1);
        write_pages(path, {&plot, &tracks});
        return;
    }
    // savePdf reports only whether it could start; a disk that fills up on the way leaves a PDF
    // without its end, which the file itself shows.
    if (!plot.savePdf(QString::fromStdString(path), kMotionFigureWidth, kMotionFigureHeight) ||
        !pdf_file_complete(path)) {
        throw Abandon("cannot write the motion plot " + path);
    }
}

}  // namespace skelvanto
