#pragma once

#include <string>

// Every number the program prints or rounds goes through here, so that log lines, info lines and
// workbook values all follow the same rules.
namespace skelvanto {

// Whole numbers print in plain decimal.
std::string format_whole(long long value);

// A real in its shortest form that reads back to the same double, with ".0" after whole values
// ("10.0", "0.48", "1523.5"); "inf", "-inf" and "nan" for the special values. Magnitudes from 1e-4
// up to below 1e16 print in positional notation, others with an exponent ("1e-05", "1e+16").
std::string format_real(double value);

// The exact double rounded to `decimals` places, ties to even on the exact binary value
// (2.675 is stored below 2.675 and so gives 2.67). Non-finite values pass through.
double round_to(double value, int decimals);

// Nearest whole number, ties to even (2.5 -> 2, 3.5 -> 4). Non-finite values pass through.
double round_half_even(double value);

// Truncation toward zero of a real that must become a whole number (frame counts, sizes).
// Not-a-number and values outside the range of long long give 0 and the clamped ends.
long long truncate_to_whole(double value);

}  // namespace skelvanto
