#pragma once

#include <vector>

namespace skelvanto {

// The interpolating cubic spline through (x, y) with not-a-knot end conditions: the third
// derivative is continuous at the second and at the second-to-last knot, so the first two and the
// last two pieces are each one cubic. Any cubic is reproduced exactly, and with four points the
// result is the single cubic through them. Evaluated at every value of `at`; values outside
// [x.front(), x.back()] extend the first or the last piece.
//
// Throws Abandon unless x is strictly increasing, x and y have the same size of at least 4, and
// every value (at included) is finite. The plot treats that as "no curve".
std::vector<double> not_a_knot_spline(const std::vector<double>& x, const std::vector<double>& y,
                                      const std::vector<double>& at);

// `count` evenly spaced values from a to b, both ends included: a + i * (b - a) / (count - 1), with
// the last value exactly b. A count of 1 gives {a}, 0 gives nothing; a negative count throws
// Abandon.
std::vector<double> linspace(double a, double b, int count);

}  // namespace skelvanto
