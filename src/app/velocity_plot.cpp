#include "app/velocity_plot.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QToolBar>
#include <algorithm>
#include <cmath>

#include "app/canvas.h"
#include "app/main_window.h"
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
        const std::vector<double> xs = linspace(1.0, double(x.size()), kCurvePoints);
        const std::vector<double> ys = not_a_knot_spline(
            std::vector<double>(x.begin(), x.end()), std::vector<double>(y.begin(), y.end()), xs);
        QCPGraph* curve = plot.addGraph();
        curve->setPen(QPen(colour, 1.5));
        curve->setData(QVector<double>(xs.begin(), xs.end()), QVector<double>(ys.begin(), ys.end()),
                       true);
    } catch (const Abandon&) {
    }
}

// How far the plot area reaches below the main window's area at its smallest size: that strip
// shows only when the user enlarges the window.
int hidden_strip(const QWidget* plot_area) {
    const QWidget* area = plot_area ? plot_area->parentWidget() : nullptr;
    if (!area)
        return 0;
    return std::max(0, plot_area->geometry().bottom() + 1 - area->minimumHeight());
}

// The axes of the embedded figure start below the toolbar that stands over its top-left corner,
// with room for the upper half of the top tick label, and the x-axis title stays above the
// strip at the bottom that the window does not show.
void keep_clear_of_edges(QCustomPlot& plot, int toolbar_height, int hidden_bottom) {
    constexpr int kGap = 4;
    QMargins margins = plot.axisRect()->minimumMargins();
    const QFontMetrics tick_label(plot.yAxis->tickLabelFont());
    margins.setTop(std::max(margins.top(), toolbar_height + tick_label.height() / 2 + kGap));
    plot.axisRect()->setMinimumMargins(margins);
    plot.xAxis->setPadding(plot.xAxis->padding() + hidden_bottom);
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

    QVector<double> x, y;
    for (size_t i = 0; i < vel_interval.size(); ++i) {
        x.push_back(double(i + 1));
        y.push_back(vel_interval[i]);
    }
    add_curve(plot, x, y, first);

    QCPGraph* points = plot.addGraph();
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(second, 1.5), QBrush(second), 6));
    points->setData(x, y, true);
    auto* bars = new QCPErrorBars(plot.xAxis, plot.yAxis);
    bars->setDataPlottable(points);
    bars->setData(QVector<double>(x.size(), pixel_dist / 2));
    bars->setPen(QPen(QColor("lightgray"), 3));
    bars->setWhiskerWidth(0);
    bars->setSymbolGap(0);
    // The bars go under the markers.
    bars->setLayer(plot.layer("background"));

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

VelocityPlotView::VelocityPlotView(MainWindow& w, const std::vector<double>& vel_interval,
                                   double pixel_dist, QWidget* parent)
    : QWidget(parent), w_(w), plot_(new QCustomPlot(this)), toolbar_(new QToolBar(this)) {
    setObjectName("velocity_plot");
    setGeometry(0, 0, 650, 400);
    plot_->setGeometry(0, 0, 650, 400);
    fill_velocity_figure(*plot_, vel_interval, pixel_dist, PlotStyle::Dark);
    home_x_[0] = plot_->xAxis->range().lower;
    home_x_[1] = plot_->xAxis->range().upper;
    home_y_[0] = plot_->yAxis->range().lower;
    home_y_[1] = plot_->yAxis->range().upper;

    toolbar_->setObjectName("velocity_toolbar");
    // The toolbar keeps the toolkit's light look over the dark figure, so its buttons read.
    toolbar_->setAutoFillBackground(true);
    QPalette light = QApplication::style()->standardPalette();
    toolbar_->setPalette(light);
    toolbar_->move(0, 0);
    QAction* home = toolbar_->addAction("Home", this, &VelocityPlotView::go_home);
    home->setObjectName("home");
    QAction* pan = toolbar_->addAction("Pan");
    pan->setObjectName("pan");
    pan->setCheckable(true);
    QAction* zoom = toolbar_->addAction("Zoom");
    zoom->setObjectName("zoom");
    zoom->setCheckable(true);
    connect(pan, &QAction::toggled, this, [this, zoom](bool on) {
        if (on)
            zoom->setChecked(false);
        set_pan(on);
    });
    connect(zoom, &QAction::toggled, this, [this, pan](bool on) {
        if (on)
            pan->setChecked(false);
        set_zoom(on);
    });
    QAction* save = toolbar_->addAction("Save", this, &VelocityPlotView::save_as);
    save->setObjectName("save");
    toolbar_->adjustSize();
    toolbar_->raise();
    keep_clear_of_edges(*plot_, toolbar_->height(), hidden_strip(parent));
    plot_->replot();
}

void VelocityPlotView::go_home() {
    plot_->xAxis->setRange(home_x_[0], home_x_[1]);
    plot_->yAxis->setRange(home_y_[0], home_y_[1]);
    plot_->replot();
}

void VelocityPlotView::set_pan(bool on) {
    plot_->setInteraction(QCP::iRangeDrag, on);
    plot_->setInteraction(QCP::iRangeZoom, on);
}

void VelocityPlotView::set_zoom(bool on) {
    plot_->setSelectionRectMode(on ? QCP::srmZoom : QCP::srmNone);
}

void VelocityPlotView::save_as() {
    if (!w_.platform.save_file)
        return;
    const QString path = w_.platform.save_file(this, "Save the figure", QString(),
                                               "PNG image (*.png);;PDF document (*.pdf)");
    if (path.isEmpty())
        return;
    if (path.endsWith(".pdf", Qt::CaseInsensitive)) {
        plot_->savePdf(path, 650, 400);
    } else {
        plot_->savePng(path, 650, 400);
    }
}

void show_velocity_plot(MainWindow& w, const std::vector<double>& vel_interval, double pixel_dist) {
    delete w.velocity_plot;
    w.velocity_plot = new VelocityPlotView(w, vel_interval, pixel_dist, w.canvas_figure);
    w.velocity_plot->show();
}

}  // namespace skelvanto
