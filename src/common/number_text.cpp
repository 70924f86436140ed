#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace skelvanto {

std::string format_whole(long long value) {
    return std::to_string(value);
}

namespace {

// Splits the shortest round-trip scientific form "d.ddde±xx" into its digits and the decimal
// exponent of the first digit.
void shortest_digits(double value, std::string& digits, int& exponent) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    exponent = std::atoi(sci.c_str() + e + 1);
    digits.clear();
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
}

}  // namespace

std::string format_real(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    if (value == 0.0)
        return std::signbit(value) ? "-0.0" : "0.0";

    std::string sign = value < 0 ? "-" : "";
    std::string digits;
    int exponent = 0;
    shortest_digits(std::fabs(value), digits, exponent);
    const int n = static_cast<int>(digits.size());

    if (exponent < -4 || exponent >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (n > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + ebuf;
    }
    if (exponent < 0) {
        return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    if (exponent + 1 >= n) {
        return sign + digits + std::string(static_cast<size_t>(exponent + 1 - n), '0') + ".0";
    }
    return sign + digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
}

double round_to(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    // to_chars in fixed form rounds the exact binary value correctly, ties to even; reading the
    // text back gives the nearest double to the rounded decimal.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return value;
    double out = 0.0;
    std::from_chars(buf, res.ptr, out);
    return out;
}

double round_half_even(double value) {
    if (!std::isfinite(value))
        return value;
    return std::nearbyint(value);
}

long long truncate_to_whole(double value) {
    if (std::isnan(value))
        return 0;
    // 2^63 is the first double beyond long long; -2^63 itself still fits.
    constexpr double two_to_63 = 9223372036854775808.0;
    const double t = std::trunc(value);
    if (t >= two_to_63)
        return std::numeric_limits<long long>::max();
    if (t < -two_to_63)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(t);
}

}  // namespace skelvanto
