#include "app/velocity_plot.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

#include "app/canvas.h"
#include "app/main_window.h"
#include "figures/velocity_figure.h"

namespace skelvanto {

namespace {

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
