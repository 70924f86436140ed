/*
 * Checks the velocity figure in two ways: PDFs are written to a temporary folder, rendered back
 * and searched for blobs in the marker and curve colours, while a plot filled in memory is
 * inspected directly for its error bars, labels and font.
 */
#include "figures/velocity_figure.h"

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <filesystem>

#include "common/abandon.h"
#include "figures/velocity_pdf_marks.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::has_curve;
using test::markers_in;

TEST(VelocityPdf, OnePageWithAMarkerPerVelocityAndACurveFromFourPoints) {
    test::TempDir dir;
    const struct {
        std::vector<double> vel;
        bool curve;
    } cases[] = {
        {{}, false},
        {{2.0}, false},
        {{1.0, 4.0, 2.0}, false},
        {{1.0, 4.0, 2.0, 3.0}, true},
        {{1.0, 3.0, 2.0, 5.0, 4.0, 6.0}, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The counter gives every case its own file, v0.pdf to v4.pdf, so no check can read a page
        // left by an earlier case.
        const fs::path pdf = dir / ("v" + std::to_string(i++) + ".pdf");
        write_velocity_pdf(pdf.string(), c.vel, 0.48);
        EXPECT_EQ(test::pdf_page_count(pdf), 1);
        EXPECT_EQ(markers_in(pdf), int(c.vel.size())) << c.vel.size() << " velocities";
        EXPECT_EQ(has_curve(pdf), c.curve) << c.vel.size() << " velocities";
    }
}

TEST(VelocityPdf, UnwritableFolderAbandons) {
    test::TempDir dir;
    // Nothing creates the "missing" subfolder, so the file has no directory to go into.
    EXPECT_THROW(write_velocity_pdf((dir / "missing" / "v.pdf").string(), {1.0}, 0.48), Abandon);
}

TEST(VelocityFigure, ErrorBarsAreHalfAPixelSizeWithoutCapsInLightGray) {
    QCustomPlot plot;
    fill_velocity_figure(plot, {2.0, 3.0}, 0.5, PlotStyle::Dark);
    // Found by type, so the order of the plottables does not matter; stays null if there is none.
    QCPErrorBars* bars = nullptr;
    for (int i = 0; i < plot.plottableCount(); ++i) {
        if (auto* b = qobject_cast<QCPErrorBars*>(plot.plottable(i)))
            bars = b;
    }
    ASSERT_NE(bars, nullptr);
    // Half of the 0.5 passed in, whatever the velocity.
    EXPECT_EQ(bars->data()->at(0).errorMinus, 0.25);
    EXPECT_EQ(bars->data()->at(1).errorPlus, 0.25);
    EXPECT_EQ(bars->whiskerWidth(), 0);
    EXPECT_EQ(bars->pen().color(), QColor("lightgray"));
    EXPECT_EQ(plot.xAxis->label(), "Time (s)");
    EXPECT_EQ(plot.yAxis->label(), QString::fromUtf8("Velocity (μm/s)"));
    EXPECT_EQ(plot.xAxis->labelFont().pointSize(), 10);
}

}  // namespace
}  // namespace skelvanto
