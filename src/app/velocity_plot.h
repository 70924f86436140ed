#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QCustomPlot;
class QToolBar;

namespace skelvanto {

class MainWindow;

// The dark figure, 650 x 400, with a navigation toolbar over its top-left corner: back to the
// full view, pan, zoom to a rectangle, and save as an image or PDF. The axes start below the
// toolbar, and the x-axis title stays above the part of the plot area the window does not show.
class VelocityPlotView : public QWidget {
    Q_OBJECT
  public:
    VelocityPlotView(MainWindow& w, const std::vector<double>& vel_interval, double pixel_dist,
                     QWidget* parent);

    QCustomPlot* plot() const { return plot_; }
    QToolBar* toolbar() const { return toolbar_; }

    void go_home();
    void set_pan(bool on);
    void set_zoom(bool on);
    void save_as();

  private:
    MainWindow& w_;
    QCustomPlot* plot_;
    QToolBar* toolbar_;
    double home_x_[2] = {0, 0};  // the full view's ranges, for Home
    double home_y_[2] = {0, 0};
};

// Replaces the plot area's figure with the dark one.
void show_velocity_plot(MainWindow& w, const std::vector<double>& vel_interval, double pixel_dist);

}  // namespace skelvanto
