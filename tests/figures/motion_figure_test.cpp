#include "figures/motion_figure.h"

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "common/abandon.h"
#include "common/track_palette.h"
#include "figures/offscreen_figures.h"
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

// ---- Several tracks ----------------------------------------------------------------------------

// `count` tracks over frames 1 to 20 (Skip Frame 1), 0.5 µm per pixel: track n runs along
// y = 5n from x = 10n, one pixel per frame; track 1 was not found in frame 8. The ensemble has
// four lags, fewer tracks at the longer ones.
struct Tracks {
    MultiTrackRecord record;
    MultiTrackAnalysis analysis;
    MultiTrackView view() const { return {record, analysis, 0.5}; }
};

Tracks tracks(int count) {
    Tracks t;
    t.record.active = true;
    for (long long f = 1; f <= 20; ++f) {
        t.record.frames.push_back(f);
        t.record.times_s.push_back(0.1 * double(f - 1));
    }
    for (int n = 1; n <= count; ++n) {
        ObjectTrack track{n, {}};
        for (long long f = 1; f <= 20; ++f) {
            if (n == 1 && f == 8)
                continue;
            ObjectRow row;
            row.frame = f;
            row.time_s = 0.1 * double(f - 1);
            row.x_px = 10.0 * n + double(f);
            row.y_px = 5.0 * n;
            track.rows.push_back(row);
        }
        t.record.tracks.push_back(track);
    }
    EnsembleMsd& e = t.analysis.ensemble;
    const int tracks_at[] = {count, count, count - 1, 1};
    for (int k = 1; k <= 4; ++k)
        e.points.push_back(
            {k, 0.1 * k, 0.25 * k * k, std::size_t(10 * count / k), tracks_at[k - 1]});
    e.fit.valid = true;
    e.fit.lags_used = 4;
    e.fit.v_squared = 25;
    e.fit.speed_um_s = 5;
    e.alpha = 2;
    return t;
}

QColor palette_colour(int number) {
    const auto& c = track_colour(number);
    return QColor(c.r, c.g, c.b);
}

// The ensemble MSD: the points and the fit on log-log axes, and the number of tracks at each lag
// on the right axis.
TEST(TracksFigure, EnsembleMsdWithTheTracksPerLag) {
    QCustomPlot plot;
    const Tracks t = tracks(3);
    fill_tracks_figure(plot, t.view());
    QCPAxisRect* msd = panel(plot, 0);
    ASSERT_NE(msd, nullptr);
    EXPECT_EQ(msd->axis(QCPAxis::atBottom)->label(), "Lag time τ (s)");
    EXPECT_EQ(msd->axis(QCPAxis::atLeft)->label(), "MSD (μm²)");
    for (QCPAxis::AxisType side : {QCPAxis::atBottom, QCPAxis::atLeft})
        EXPECT_EQ(msd->axis(side)->scaleType(), QCPAxis::stLogarithmic);
    QCPAxis* right = msd->axis(QCPAxis::atRight);
    EXPECT_TRUE(right->visible());
    EXPECT_EQ(right->label(), "Tracks (count)");
    EXPECT_GE(right->range().upper, 3);

    QCPGraph* counts = nullptr;
    QCPGraph* points = nullptr;
    for (int i = 0; i < plot.graphCount(); ++i) {
        QCPGraph* g = plot.graph(i);
        if (g->valueAxis() == right)
            counts = g;
        else if (g->scatterStyle().shape() == QCPScatterStyle::ssCircle)
            points = g;
    }
    ASSERT_NE(counts, nullptr);
    ASSERT_NE(points, nullptr);
    const double tracks_at[] = {3, 3, 2, 1};
    ASSERT_EQ(counts->dataCount(), 4);
    ASSERT_EQ(points->dataCount(), 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(counts->dataMainKey(k), 0.1 * (k + 1), 1e-12);
        EXPECT_EQ(counts->dataMainValue(k), tracks_at[k]);
        EXPECT_NEAR(points->dataMainValue(k), 0.25 * (k + 1) * (k + 1), 1e-12);
    }
}

// Each track in its colour, the ninth in the first's again, a gap bridged by a dashed step, and
// the track's number at its last point.
TEST(TracksFigure, EachTrackInItsColourWithItsNumberAtItsEnd) {
    QCustomPlot plot;
    const Tracks t = tracks(9);
    fill_tracks_figure(plot, t.view());
    QCPAxisRect* paths = panel(plot, 1);
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(paths->axis(QCPAxis::atBottom)->label(), "X (μm)");
    EXPECT_EQ(paths->axis(QCPAxis::atLeft)->label(), "Y (μm)");
    EXPECT_TRUE(paths->axis(QCPAxis::atLeft)->rangeReversed());
    EXPECT_EQ(palette_colour(9), palette_colour(1));
    EXPECT_NE(palette_colour(8), palette_colour(1));

    std::vector<int> labelled;
    for (int i = 0; i < plot.itemCount(); ++i) {
        auto* label = qobject_cast<QCPItemText*>(plot.item(i));
        if (!label)
            continue;
        const int n = label->text().toInt();
        labelled.push_back(n);
        EXPECT_EQ(label->color(), palette_colour(n)) << n;
        // Track n ends in frame 20 at (10n + 20, 5n) px.
        EXPECT_NEAR(label->position->coords().x(), 0.5 * (10 * n + 20), 1e-9) << n;
        EXPECT_NEAR(label->position->coords().y(), 0.5 * (5 * n), 1e-9) << n;
        EXPECT_EQ(label->position->keyAxis(), paths->axis(QCPAxis::atBottom));
    }
    EXPECT_EQ(labelled, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // Per track colour: the steps drawn solid and dashed, as (from x, to x) in µm.
    std::map<int, std::vector<std::pair<double, double>>> solid, dashed;
    const auto rgb = [](const QColor& c) { return c.rgb(); };
    for (int i = 0; i < plot.plottableCount(); ++i) {
        auto* curve = qobject_cast<QCPCurve*>(plot.plottable(i));
        if (!curve || curve->pen().style() == Qt::NoPen)
            continue;
        const QRgb colour = rgb(curve->pen().color());
        int n = 1;
        while (n <= 8 && rgb(palette_colour(n)) != colour)
            ++n;
        ASSERT_LE(n, 8) << "a curve in a colour not of the palette";
        auto& steps = curve->pen().style() == Qt::DashLine ? dashed[n] : solid[n];
        const auto data = curve->data();
        for (auto it = data->constBegin(); it != data->constEnd(); it += 3)
            steps.push_back({it->key, (it + 1)->key});
    }
    // Track 1 (and 9, in the same colour): 6 + 11 + 19 steps in a row, one across frame 8.
    EXPECT_EQ(solid[1].size(), 6u + 11u + 19u);
    ASSERT_EQ(dashed[1].size(), 1u);
    EXPECT_NEAR(dashed[1][0].first, 0.5 * (10 + 7), 1e-9);
    EXPECT_NEAR(dashed[1][0].second, 0.5 * (10 + 9), 1e-9);
    for (int n = 2; n <= 8; ++n) {
        EXPECT_EQ(solid[n].size(), 19u) << n;
        EXPECT_TRUE(dashed[n].empty()) << n;
    }
}

// A run of several tracks adds a second page, the ensemble MSD on its left and the tracks'
// paths in their colours on its right; the first page stays the single track's figure.
TEST(MotionPdf, SeveralTracksAddASecondPage) {
    test::TempDir dir;
    const Tracks three = tracks(3);
    const Tracks none = [] {
        Tracks t;
        t.record.active = true;
        return t;
    }();
    const MultiTrackView three_view = three.view(), none_view = none.view();
    const struct {
        const char* name;
        const MultiTrackView* multi;
        int pages;
        int ensemble_circles;  // one in the legend too
        int colours;
    } cases[] = {
        {"one object", nullptr, 1, 0, 0},
        {"three tracks", &three_view, 2, 4 + 1, 3},
        {"no track", &none_view, 2, 1, 0},
    };
    OffscreenFigures figures;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = dir / (std::string(c.name) + ".pdf");
        figures.write_motion_pdf(slow_then_fast(24), pdf.string(), c.multi);
        ASSERT_EQ(test::pdf_page_count(pdf), c.pages);
        const QImage first = test::render_pdf_page(pdf, 100, 1);
        EXPECT_EQ(test::count_blobs(first.copy(0, 0, first.width() / 3, first.height()), kMsdMarker,
                                    40, 6),
                  6 + 1);
        if (c.pages == 1)
            continue;
        const QImage second = test::render_pdf_page(pdf, 100, 2);
        ASSERT_EQ(second.size(), first.size());
        const QImage left = second.copy(0, 0, second.width() / 2, second.height());
        const QImage right = second.copy(second.width() / 2, 0, second.width() - second.width() / 2,
                                         second.height());
        EXPECT_EQ(test::count_blobs(left, kMsdMarker, 40, 6), c.ensemble_circles);
        // Black, the eighth colour, is the axes' too.
        int colours = 0;
        for (int n = 1; n <= 7; ++n)
            colours += test::count_blobs(right, palette_colour(n), 30, 12) > 0;
        EXPECT_EQ(colours, c.colours);
    }
}

TEST(MotionPdf, SeveralTracksIntoAnUnwritableFolderAbandon) {
    test::TempDir dir;
    const Tracks t = tracks(2);
    const MultiTrackView view = t.view();
    EXPECT_THROW(write_motion_pdf((dir / "missing" / "m.pdf").string(), slow_then_fast(24), &view),
                 Abandon);
}

}  // namespace
}  // namespace skelvanto
