#include "tracking/spline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/abandon.h"

namespace skelvanto {

namespace {

void check_input(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<double>& at) {
    if (x.size() != y.size())
        throw Abandon("spline: x and y differ in length");
    if (x.size() < 4)
        throw Abandon("spline: not-a-knot needs at least 4 points");
    auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(x.begin(), x.end(), finite) || !std::all_of(y.begin(), y.end(), finite) ||
        !std::all_of(at.begin(), at.end(), finite)) {
        throw Abandon("spline: non-finite input");
    }
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (!(x[i] > x[i - 1]))
            throw Abandon("spline: x is not strictly increasing");
    }
}

// Second derivatives M_0 .. M_{n-1} at the knots.
//
// Interior rows (i = 1 .. n-2), from continuity of the first derivative:
//   h_{i-1} M_{i-1} + 2 (h_{i-1} + h_i) M_i + h_i M_{i+1} = 6 (d_i - d_{i-1}),
// with h_i = x_{i+1} - x_i and d_i = (y_{i+1} - y_i) / h_i. Not-a-knot at x_1 and x_{n-2} ties the
// ends to their neighbours:
//   M_0 = (1 + h_0/h_1) M_1 - (h_0/h_1) M_2,
//   M_{n-1} = (1 + h_{n-2}/h_{n-3}) M_{n-2} - (h_{n-2}/h_{n-3}) M_{n-3}.
// Putting these into the first and last interior rows leaves a tridiagonal system in M_1 ..
// M_{n-2}. Every row of it is strictly diagonally dominant (in the first row the diagonal is
// 3 h_0 + 2 h_1 + h_0^2/h_1 against an off-diagonal of |h_1 - h_0^2/h_1|), so elimination without
// pivoting is stable. With n = 4 the two substitutions meet in a 2x2 system, and the result is the
// one cubic through the four points.
std::vector<double> second_derivatives(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    std::vector<double> h(n - 1), d(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = x[i + 1] - x[i];
        d[i] = (y[i + 1] - y[i]) / h[i];
    }

    const std::size_t m = n - 2;  // unknowns M_1 .. M_{n-2}, row r is knot r + 1
    std::vector<double> sub(m, 0.0), diag(m, 0.0), sup(m, 0.0), rhs(m, 0.0);
    for (std::size_t r = 0; r < m; ++r) {
        const std::size_t i = r + 1;
        sub[r] = h[i - 1];
        diag[r] = 2.0 * (h[i - 1] + h[i]);
        sup[r] = h[i];
        rhs[r] = 6.0 * (d[i] - d[i - 1]);
    }
    // First row: h_0 M_0 folded in.
    {
        const double q = h[0] / h[1];
        diag[0] += h[0] * (1.0 + q);
        sup[0] -= h[0] * q;
        sub[0] = 0.0;
    }
    // Last row: h_{n-2} M_{n-1} folded in.
    {
        const double q = h[n - 2] / h[n - 3];
        diag[m - 1] += h[n - 2] * (1.0 + q);
        sub[m - 1] -= h[n - 2] * q;
        sup[m - 1] = 0.0;
    }

    // Forward elimination and back substitution (Thomas algorithm).
    for (std::size_t r = 1; r < m; ++r) {
        const double w = sub[r] / diag[r - 1];
        diag[r] -= w * sup[r - 1];
        rhs[r] -= w * rhs[r - 1];
    }
    std::vector<double> M(n, 0.0);
    M[m] = rhs[m - 1] / diag[m - 1];
    for (std::size_t r = m - 1; r-- > 0;) {
        M[r + 1] = (rhs[r] - sup[r] * M[r + 2]) / diag[r];
    }
    {
        const double q = h[0] / h[1];
        M[0] = (1.0 + q) * M[1] - q * M[2];
    }
    {
        const double q = h[n - 2] / h[n - 3];
        M[n - 1] = (1.0 + q) * M[n - 2] - q * M[n - 3];
    }
    return M;
}

}  // namespace

std::vector<double> not_a_knot_spline(const std::vector<double>& x, const std::vector<double>& y,
                                      const std::vector<double>& at) {
    check_input(x, y, at);
    const std::vector<double> M = second_derivatives(x, y);

    std::vector<double> out;
    out.reserve(at.size());
    for (double t : at) {
        // Piece i covers [x_i, x_{i+1}); points beyond either end use the outer pieces.
        const auto it = std::upper_bound(x.begin() + 1, x.end() - 1, t);
        const std::size_t i = static_cast<std::size_t>(it - x.begin()) - 1;
        const double h = x[i + 1] - x[i];
        const double a = x[i + 1] - t;
        const double b = t - x[i];
        out.push_back((M[i] * a * a * a + M[i + 1] * b * b * b) / (6.0 * h) +
                      (y[i] / h - M[i] * h / 6.0) * a + (y[i + 1] / h - M[i + 1] * h / 6.0) * b);
    }
    return out;
}

std::vector<double> linspace(double a, double b, int count) {
    if (count < 0)
        throw Abandon("linspace: negative count");
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(count));
    if (count == 1) {
        out.push_back(a);
        return out;
    }
    const double step = (b - a) / (count - 1);
    for (int i = 0; i < count; ++i)
        out.push_back(a + i * step);
    if (count > 1)
        out.back() = b;  // exact end, whatever the rounding of the steps
    return out;
}

}  // namespace skelvanto
