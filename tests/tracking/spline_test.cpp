/*
 * Checks not_a_knot_spline and linspace against answers worked out by other means. Expected curves
 * come from a known cubic, from a cubic fitted through four points, or from PiecewiseReference,
 * which solves for the coefficients of all pieces at once; the last two go through solve_dense.
 * expect_close then compares whole curves, including points beyond the end knots. The remaining
 * tests cover input that must be refused with Abandon, and the spacing, ends and small counts of
 * linspace, which the spline tests also use to choose their sample points.
 */
#include "tracking/spline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "common/abandon.h"

namespace skelvanto {
namespace {

using Matrix = std::vector<std::vector<double>>;

// Dense Gaussian elimination with partial pivoting: a reference that shares nothing with the
// banded solver under test.
std::vector<double> solve_dense(Matrix A, std::vector<double> b) {
    // A and b are copies, so elimination can overwrite them. The matrix must be square and
    // nonsingular, because each pivot is divided by.
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::fabs(A[r][c]) > std::fabs(A[p][c]))
                p = r;
        }
        std::swap(A[c], A[p]);
        std::swap(b[c], b[p]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = A[r][c] / A[c][c];
            // Columns left of c are already zero in both rows, so the subtraction can start at c.
            for (std::size_t k = c; k < n; ++k)
                A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    // Back substitution from the last row up. The test compares before it decrements, so with n =
    // 3 the body sees 2, 1, 0 and the unsigned index ends the loop cleanly.
    for (std::size_t r = n; r-- > 0;) {
        double s = b[r];
        for (std::size_t k = r + 1; k < n; ++k)
            s -= A[r][k] * x[k];
        x[r] = s / A[r][r];
    }
    return x;
}

// Coefficients run from the constant term up. With {-7, 0.5, -3, 2} at t = 2 the nested form gives
// -7 + 2 * (0.5 + 2 * (-3 + 2 * 2)) = -2.
double cubic(const double c[4], double t) {
    return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
}

// The spline written as n-1 independent cubics a + b u + c u^2 + d u^3 in u = t - x_i, with all
// 4(n-1) coefficients found from the defining conditions: each piece meets both of its data
// points, first and second derivatives agree at interior knots, and the third derivative (6 d)
// agrees across x_1 and across x_{n-2}.
struct PiecewiseReference {
    std::vector<double> x;
    std::vector<double> coef;  // 4 per piece

    PiecewiseReference(const std::vector<double>& xs, const std::vector<double>& ys) : x(xs) {
        // The conditions must match the unknowns in number: p pieces give 2p rows for the data
        // points, 2(p - 1) for the derivatives and 2 for the ends, 4p in all. At least 4 knots are
        // needed, since with 3 the two end conditions are the same row and the matrix is singular.
        const std::size_t pieces = xs.size() - 1, unknowns = 4 * pieces;
        Matrix A;
        std::vector<double> b;
        // Adds one equation, given as pairs of column and factor; columns not named stay 0.
        auto row = [&](std::vector<std::pair<std::size_t, double>> terms, double value) {
            std::vector<double> r(unknowns, 0.0);
            for (auto [col, v] : terms)
                r[col] += v;
            A.push_back(r);
            b.push_back(value);
        };
        for (std::size_t i = 0; i < pieces; ++i) {
            const double h = xs[i + 1] - xs[i];
            const std::size_t o = 4 * i;
            // At u = 0 only the constant term is left, so a is the data value itself.
            row({{o, 1.0}}, ys[i]);
            row({{o, 1.0}, {o + 1, h}, {o + 2, h * h}, {o + 3, h * h * h}}, ys[i + 1]);
            if (i + 1 < pieces) {
                const std::size_t q = o + 4;
                // Slope at the right end of this piece minus b of the next one, whose u is 0
                // there. The row below does the same for the second derivative. The last piece has
                // no neighbour and is skipped.
                row({{o + 1, 1.0}, {o + 2, 2 * h}, {o + 3, 3 * h * h}, {q + 1, -1.0}}, 0.0);
                row({{o + 2, 2.0}, {o + 3, 6 * h}, {q + 2, -2.0}}, 0.0);
            }
        }
        row({{3, 1.0}, {7, -1.0}}, 0.0);
        // Columns of d in the last two pieces: with 10 knots there are 9 pieces, and the columns
        // are 31 and 35.
        row({{4 * (pieces - 2) + 3, 1.0}, {4 * (pieces - 1) + 3, -1.0}}, 0.0);
        coef = solve_dense(A, b);
    }

    double operator()(double t) const {
        std::size_t i = 0;
        // The search stops at the last piece, so points beyond either end extend the outermost
        // cubic. A point on an interior knot falls to the piece on its right.
        while (i + 2 < x.size() && t >= x[i + 1])
            ++i;
        return cubic(&coef[4 * i], t - x[i]);
    }
};

// Absolute tolerance scaled to the size of the values compared.
void expect_close(const std::vector<double>& got, const std::vector<double>& want,
                  const std::vector<double>& at, double rel = 1e-11) {
    ASSERT_EQ(got.size(), want.size());
    // Starting at 1 keeps the tolerance from shrinking towards zero when the expected values are
    // small. With a largest value of 500 the default allows 5e-9.
    double scale = 1.0;
    for (double w : want)
        scale = std::max(scale, std::fabs(w));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], rel * scale) << "at t = " << at[i];
    }
}

// With four knots the two end conditions sit on the only two interior knots, so all three pieces
// must be the same cubic.
TEST(NotAKnotSpline, FourPointsGiveTheSingleCubicThroughThem) {
    const std::vector<double> x = {-1.0, 0.5, 3.0, 4.25};
    const std::vector<double> y = {2.0, -1.5, 0.75, 6.0};
    Matrix vandermonde;
    for (double xi : x)
        vandermonde.push_back({1.0, xi, xi * xi, xi * xi * xi});
    const std::vector<double> c = solve_dense(vandermonde, y);

    // Inside every piece, at the knots and beyond both ends.
    const std::vector<double> at = {-2.0, -1.0, -0.3, 0.5, 1.7, 2.9, 3.0, 3.6, 4.25, 5.5};
    std::vector<double> want;
    for (double t : at)
        want.push_back(cubic(c.data(), t));
    expect_close(not_a_knot_spline(x, y, at), want, at);
}

TEST(NotAKnotSpline, ReproducesAnyCubicExactly) {
    // A natural or clamped spline would bend away from the cubic near the ends.
    const double c[4] = {-7.0, 0.5, -3.0, 2.0};
    // Knot gaps run from 0.05 to 19.5, so an error in how uneven spacing is weighted would show.
    const std::vector<std::vector<double>> grids = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
        {-3.0, -2.9, -1.0, 0.2, 0.25, 1.8, 4.0, 4.1, 7.5},
        {0.0, 10.0, 10.5, 30.0, 31.0},
    };
    for (const auto& x : grids) {
        std::vector<double> y;
        for (double t : x)
            y.push_back(cubic(c, t));
        const std::vector<double> at = linspace(x.front() - 0.5, x.back() + 0.5, 97);
        std::vector<double> want;
        for (double t : at)
            want.push_back(cubic(c, t));
        SCOPED_TRACE(::testing::Message() << x.size() << " knots from " << x.front());
        expect_close(not_a_knot_spline(x, y, at), want, at);
    }
}

TEST(NotAKnotSpline, MatchesThePiecewiseConditionsOnIrregularData) {
    const std::vector<std::vector<double>> xs = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {0.0, 0.1, 0.9, 1.0, 2.5, 2.6, 5.0},
        {1, 2, 3, 4, 5},
    };
    for (const auto& x : xs) {
        std::vector<double> y;
        // The sine and the kink at 2.2 are no cubic, so the pieces really differ and the reference
        // is needed.
        for (double t : x)
            y.push_back(std::sin(1.3 * t) * 12.0 + std::fabs(t - 2.2));
        const PiecewiseReference ref(x, y);
        std::vector<double> at = linspace(x.front() - 1.0, x.back() + 1.0, 301);
        // The knots go in after the 301 even samples, and the interpolation check below relies on
        // that: with 10 knots, knot i is at got[301 + i].
        at.insert(at.end(), x.begin(), x.end());
        std::vector<double> want;
        for (double t : at)
            want.push_back(ref(t));
        SCOPED_TRACE(::testing::Message() << x.size() << " knots");
        const std::vector<double> got = not_a_knot_spline(x, y, at);
        expect_close(got, want, at, 1e-10);
        // It interpolates.
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(got[at.size() - x.size() + i], y[i], 1e-11);
        }
    }
}

TEST(NotAKnotSpline, FirstAndLastTwoPiecesAreEachOneCubic) {
    // Not-a-knot in its plainest form: across x_1 and across x_{n-2} nothing changes, so the cubic
    // through four spline values on [x_0, x_2] gives the spline everywhere on that span.
    const std::vector<double> x = {0.0, 0.7, 1.1, 2.0, 3.4, 3.5, 4.8, 6.0};
    const std::vector<double> y = {3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0, 6.0};
    const std::size_t n = x.size();
    // Each span covers two pieces and has one knot inside it, 0.7 in the first and 4.8 in the
    // second.
    const std::pair<double, double> spans[] = {{x[0], x[2]}, {x[n - 3], x[n - 1]}};
    for (auto [lo, hi] : spans) {
        const std::vector<double> fit_at = linspace(lo, hi, 4);
        const std::vector<double> fit_y = not_a_knot_spline(x, y, fit_at);
        Matrix vandermonde;
        for (double t : fit_at)
            vandermonde.push_back({1.0, t, t * t, t * t * t});
        const std::vector<double> c = solve_dense(vandermonde, fit_y);
        // Four values fix the cubic; the 41 samples then test it on both sides of the inner knot,
        // where a jump in the third derivative would show.
        const std::vector<double> at = linspace(lo, hi, 41);
        std::vector<double> want;
        for (double t : at)
            want.push_back(cubic(c.data(), t));
        SCOPED_TRACE(::testing::Message() << "span " << lo << " to " << hi);
        expect_close(not_a_knot_spline(x, y, at), want, at, 1e-10);
    }
}

TEST(NotAKnotSpline, RefusesWhatItCannotBuild) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The infinite x comes last, so the knots still increase and a check of their order alone
    // would let it through. In the last case the knots and values are sound and only the point to
    // evaluate is bad.
    const struct {
        const char* what;
        std::vector<double> x, y, at;
    } cases[] = {
        {"three points", {1, 2, 3}, {4, 5, 7}, {1.5}},
        {"no points", {}, {}, {1.0}},
        {"sizes differ", {1, 2, 3, 4}, {1, 2, 3}, {1.5}},
        {"repeated x", {1, 2, 2, 4}, {1, 2, 3, 4}, {1.5}},
        {"decreasing x", {4, 3, 2, 1}, {1, 2, 3, 4}, {1.5}},
        {"nan in y", {1, 2, 3, 4}, {1, nan, 3, 4}, {1.5}},
        {"inf in x", {1, 2, 3, inf}, {1, 2, 3, 4}, {1.5}},
        {"nan to evaluate", {1, 2, 3, 4}, {1, 2, 3, 4}, {nan}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(not_a_knot_spline(c.x, c.y, c.at), Abandon) << c.what;
    }
}

TEST(Linspace, IncludesBothEndsEvenlySpaced) {
    // The last case runs downwards, with a step of -0.5.
    const struct {
        double a, b;
        int count;
    } cases[] = {{1.0, 7.0, 300}, {1.0, 4.0, 4}, {-2.5, 0.1, 11}, {5.0, 1.0, 9}};
    for (const auto& c : cases) {
        const std::vector<double> v = linspace(c.a, c.b, c.count);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(c.count));
        // Both ends must be exact, not merely close, so an end reached by adding up rounded steps
        // could fail.
        EXPECT_EQ(v.front(), c.a);
        EXPECT_EQ(v.back(), c.b);
        const double step = (c.b - c.a) / (c.count - 1);
        for (std::size_t i = 1; i < v.size(); ++i) {
            EXPECT_NEAR(v[i] - v[i - 1], step, 1e-12 * std::fabs(c.b - c.a)) << i;
        }
    }
    EXPECT_EQ(linspace(1.0, 4.0, 4), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
}

TEST(Linspace, DegenerateCounts) {
    // A single point is the start; the end value is then not used.
    EXPECT_EQ(linspace(3.0, 9.0, 1), std::vector<double>{3.0});
    EXPECT_TRUE(linspace(3.0, 9.0, 0).empty());
    EXPECT_THROW(linspace(3.0, 9.0, -1), Abandon);
}

}  // namespace
}  // namespace skelvanto
