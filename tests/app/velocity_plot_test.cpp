#include "app/velocity_plot.h"

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <QAction>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <filesystem>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/main_window.h"
#include "figures/velocity_pdf_marks.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::has_curve;
using test::markers_in;

// Two tracking runs through the window: each PDF has only its own points, and the second
// figure replaces the first in the plot area.
class PlotAreaTest : public test::WindowTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(show_window());
        open(video("clip.avi", {.width = 160, .height = 120, .frames = 40, .fps = 5},
                   [](cv::Mat& f, int i) {
                       // Speeds that change from second to second, so every velocity differs.
                       const int x = 20 + (i * i) / 14;
                       cv::rectangle(f, cv::Rect(x, 40, 24, 24), cv::Scalar(20, 20, 20),
                                     cv::FILLED);
                   }));
        tracking_mode();
    }
    fs::path pdf_of_last_run() { return w.last_results->pdf_path; }
};

TEST_F(PlotAreaTest, EachRunReplacesTheFigureAndWritesItsOwnPdf) {
    RunVideo(w);
    ASSERT_TRUE(w.last_results);
    const fs::path first = pdf_of_last_run();
    EXPECT_EQ(markers_in(first), int(w.last_results->analysis.vel_interval.size()));
    EXPECT_EQ(markers_in(first), 7);  // 40 frames at 5 fps: 8 samples, 7 steps

    ASSERT_NE(w.velocity_plot, nullptr);
    EXPECT_EQ(w.velocity_plot->parentWidget(), w.canvas_figure);
    EXPECT_EQ(w.velocity_plot->geometry(), QRect(0, 0, 650, 400));
    EXPECT_EQ(w.velocity_plot->toolbar()->pos(), QPoint(0, 0));
    EXPECT_EQ(w.velocity_plot->plot()->graphCount(), 2);  // curve and points

    w.controls.endframe->set_field_text("15");
    RunVideo(w);
    const fs::path second = pdf_of_last_run();
    // Within the same second the second run's PDF takes the name with "_2"; each holds its own.
    EXPECT_EQ(markers_in(second), 2);
    EXPECT_FALSE(has_curve(second));
    EXPECT_EQ(markers_in(first), 7);
    EXPECT_EQ(w.canvas_figure->findChildren<VelocityPlotView*>().size(), 1);
    EXPECT_EQ(w.velocity_plot->plot()->graphCount(), 1);  // no curve through 2 points
    // A new video leaves the plot where it is.
    open(dir / "clip.avi");
    EXPECT_EQ(w.canvas_figure->findChildren<VelocityPlotView*>().size(), 1);
}

TEST_F(PlotAreaTest, ToolbarZoomsPansGoesHomeAndSaves) {
    RunVideo(w);
    VelocityPlotView* view = w.velocity_plot;
    ASSERT_NE(view, nullptr);
    QAction* zoom = view->toolbar()->findChild<QAction*>("zoom");
    QAction* pan = view->toolbar()->findChild<QAction*>("pan");
    ASSERT_TRUE(zoom && pan);
    zoom->trigger();
    EXPECT_EQ(view->plot()->selectionRectMode(), QCP::srmZoom);
    pan->trigger();
    EXPECT_FALSE(zoom->isChecked());
    EXPECT_EQ(view->plot()->selectionRectMode(), QCP::srmNone);
    EXPECT_TRUE(view->plot()->interactions().testFlag(QCP::iRangeDrag));

    const QCPRange home = view->plot()->xAxis->range();
    view->plot()->xAxis->setRange(100, 200);
    view->toolbar()->findChild<QAction*>("home")->trigger();
    EXPECT_EQ(view->plot()->xAxis->range(), home);

    const fs::path saved = dir / "figure.png";
    desktop->save_answers.push_back(QString::fromStdString(saved.string()));
    view->toolbar()->findChild<QAction*>("save")->trigger();
    EXPECT_EQ(QImage(QString::fromStdString(saved.string())).size(), QSize(650, 400));
}

// Where a part of the figure is drawn: the pixels that change when that part is drawn in the
// background colour instead, as a box in the plot's coordinates. Only colours change between the
// two renderings, so the layout stays the same.
QRect ink_of(QCustomPlot& plot, const std::function<void(const QColor&)>& recolour,
             const QColor& colour) {
    const QImage drawn = plot.grab().toImage();
    recolour(plot.axisRect()->backgroundBrush().color());
    plot.replot();
    const QImage blank = plot.grab().toImage();
    recolour(colour);
    plot.replot();
    QRect box;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixel(x, y) != blank.pixel(x, y))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The part of `widget` that the window shows at its initial size, in the widget's coordinates.
QRect shown_part(const QWidget* widget) {
    QRect r = widget->rect();
    for (const QWidget* a = widget->parentWidget(); a && !a->isWindow(); a = a->parentWidget())
        r &= QRect(widget->mapFrom(a, QPoint(0, 0)), a->size());
    return r;
}

// The embedded figure as the user sees it in the plot area: the toolbar over its top-left
// corner leaves the axes (with every point in them) and the top tick label free, and both axis
// titles lie wholly in the part of the plot area the window shows (its lowest 10 px are below it).
using PlotAreaLayout = test::WindowTest;

TEST_F(PlotAreaLayout, ToolbarAndWindowEdgeHideNothingOfTheFigure) {
    ASSERT_NO_FATAL_FAILURE(show_window());
    const std::vector<double> vel{3.0, 7.5, 5.0, 9.0, 6.0};
    show_velocity_plot(w, vel, 0.48);
    ASSERT_NE(w.velocity_plot, nullptr);
    QCustomPlot& plot = *w.velocity_plot->plot();
    ASSERT_EQ(plot.mapTo(w.velocity_plot, QPoint(0, 0)), QPoint(0, 0));
    const QRect toolbar = w.velocity_plot->toolbar()->geometry();
    ASSERT_FALSE(toolbar.isEmpty());

    EXPECT_FALSE(toolbar.intersects(plot.axisRect()->rect()));
    const QRect tick_labels = ink_of(
        plot, [&](const QColor& c) { plot.yAxis->setTickLabelColor(c); }, Qt::white);
    ASSERT_FALSE(tick_labels.isEmpty());
    EXPECT_FALSE(toolbar.intersects(tick_labels))
        << "tick labels from y " << tick_labels.top() << ", toolbar to y " << toolbar.bottom();

    const QRect shown = shown_part(&plot);
    EXPECT_EQ(shown.height(), 390);
    const struct {
        QCPAxis* axis;
        const char* title;
    } axes[] = {{plot.xAxis, "Time (s)"}, {plot.yAxis, "Velocity (μm/s)"}};
    for (const auto& a : axes) {
        const QRect title = ink_of(
            plot, [&](const QColor& c) { a.axis->setLabelColor(c); }, Qt::white);
        ASSERT_FALSE(title.isEmpty()) << a.title;
        // Text cut by the widget's own edge would end on its border row or column.
        EXPECT_TRUE(shown.adjusted(1, 1, -1, -1).contains(title))
            << a.title << " drawn at y " << title.top() << " to " << title.bottom()
            << ", shown to y " << shown.bottom();
        EXPECT_FALSE(toolbar.intersects(title)) << a.title;
    }
}

}  // namespace
}  // namespace skelvanto
