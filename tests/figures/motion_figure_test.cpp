#include "figures/motion_figure.h"

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <cmath>
#include <filesystem>

#include "common/abandon.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

const QColor kMsdMarker("#1f77b4");

// Along x at 2 µm/s for the first half, then at 8 µm/s, 0.1 s per frame; frame 7 not tracked.
MotionAnalysis slow_then_fast(int n) {
    std::vector<MotionInput> in(n);
    double x = 0;
    for (int i = 0; i < n; ++i) {
        in[i].time_s = 0.1 * i;
        in[i].centre_um = PointUm{x, 5};
        x += i < n / 2 ? 0.2 : 0.8;
    }
    in[7].centre_um.reset();
    return analyse_motion(in);
}

QCPAxisRect* panel(QCustomPlot& plot, int column) {
    return qobject_cast<QCPAxisRect*>(plot.plotLayout()->element(0, column));
}

// One page; a circle per MSD lag (and one in the legend), whatever the path holds.
TEST(MotionPdf, OnePageWithACirclePerMsdLag) {
    test::TempDir dir;
    const struct {
        const char* name;
        MotionAnalysis motion;
        int circles;
    } cases[] = {
        {"no frame", analyse_motion({}), 1},
        {"nothing tracked", analyse_motion(std::vector<MotionInput>(12)), 1},
        {"24 frames", slow_then_fast(24), 6 + 1},
    };
    for (const auto& c : cases) {
        const fs::path pdf = dir / (std::string(c.name) + ".pdf");
        write_motion_pdf(pdf.string(), c.motion);
        EXPECT_EQ(test::pdf_page_count(pdf), 1) << c.name;
        const QImage page = test::render_pdf_page(pdf, 100);
        ASSERT_FALSE(page.isNull()) << c.name;
        EXPECT_GT(page.width(), 2 * page.height()) << c.name;
        // The MSD is the left panel; the path's colours, further right, include blues.
        const QImage msd_panel = page.copy(0, 0, page.width() / 3, page.height());
        EXPECT_EQ(test::count_blobs(msd_panel, kMsdMarker, 40, 6), c.circles) << c.name;
    }
}

TEST(MotionPdf, UnwritableFolderAbandons) {
    test::TempDir dir;
    EXPECT_THROW(write_motion_pdf((dir / "missing" / "m.pdf").string(), slow_then_fast(24)),
                 Abandon);
}

// Every axis says what it measures and in which unit; the MSD panel is log-log.
TEST(MotionFigure, EveryAxisHasItsUnit) {
    QCustomPlot plot;
    fill_motion_figure(plot, slow_then_fast(24));
    const QString labels[3][2] = {
        {"Lag time τ (s)", "MSD (μm²)"}, {"Speed (μm/s)", "Frames (count)"}, {"X (μm)", "Y (μm)"}};
    for (int k = 0; k < 3; ++k) {
        QCPAxisRect* rect = panel(plot, k);
        ASSERT_NE(rect, nullptr) << k;
        EXPECT_EQ(rect->axis(QCPAxis::atBottom)->label(), labels[k][0]);
        EXPECT_EQ(rect->axis(QCPAxis::atLeft)->label(), labels[k][1]);
    }
    for (QCPAxis::AxisType side : {QCPAxis::atBottom, QCPAxis::atLeft})
        EXPECT_EQ(panel(plot, 0)->axis(side)->scaleType(), QCPAxis::stLogarithmic);
    auto* scale = qobject_cast<QCPColorScale*>(plot.plotLayout()->element(0, 3));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->label(), "Speed (μm/s)");
    EXPECT_NEAR(scale->dataRange().lower, 2, 1e-9);
    EXPECT_NEAR(scale->dataRange().upper, 8, 1e-9);
}

// The path's steps take the colour of their speed: the slow half the lowest colour of the scale,
// the fast half the highest, and the steps next to the untracked frame are not drawn.
TEST(MotionFigure, PathIsColouredBySpeed) {
    QCustomPlot plot;
    const MotionAnalysis m = slow_then_fast(24);
    fill_motion_figure(plot, m);
    auto* scale = qobject_cast<QCPColorScale*>(plot.plotLayout()->element(0, 3));
    ASSERT_NE(scale, nullptr);
    QCPColorGradient gradient = scale->gradient();
    const QCPRange range = scale->dataRange();

    int steps = 0;
    for (int i = 0; i < plot.plottableCount(); ++i) {
        auto* curve = qobject_cast<QCPCurve*>(plot.plottable(i));
        if (!curve)
            continue;
        const auto data = curve->data();
        for (auto it = data->constBegin(); it != data->constEnd(); it += 3) {
            ++steps;
            const double x = it->key;
            // Steps start at 0, 0.2, ...; the fast ones start at 12 * 0.2 = 2.4 µm and beyond.
            const QColor expected(gradient.color(x < 2.39 ? range.lower : range.upper, range));
            const QColor pen = curve->pen().color();
            EXPECT_LT(std::abs(pen.red() - expected.red()) +
                          std::abs(pen.green() - expected.green()) +
                          std::abs(pen.blue() - expected.blue()),
                      30)
                << "step from x = " << x;
            EXPECT_TRUE(std::isnan((it + 2)->key));
        }
    }
    // 23 steps less the two that touch frame 7.
    EXPECT_EQ(steps, 21);
}

}  // namespace
}  // namespace skelvanto
