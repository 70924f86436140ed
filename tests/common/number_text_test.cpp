#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace skelvanto {
namespace {

TEST(FormatReal, ShortestRoundTripWithPointZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {10.0, "10.0"},
        {0.48, "0.48"},
        {3.14, "3.14"},
        {1523.5, "1523.5"},
        {240.0, "240.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {33.33, "33.33"},
        {12.35, "12.35"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.25e-7, "1.25e-07"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_real(c.value), c.text) << c.text;
}

TEST(FormatReal, ReadsBackToTheSameDouble) {
    for (double v : {0.1, 2.0 / 3.0, 1e-300, 123456.789, 5e-324, 1.7976931348623157e308}) {
        EXPECT_EQ(std::strtod(format_real(v).c_str(), nullptr), v) << format_real(v);
    }
}

TEST(FormatWhole, PlainDecimal) {
    EXPECT_EQ(format_whole(0), "0");
    EXPECT_EQ(format_whole(-17), "-17");
    EXPECT_EQ(format_whole(1234567890123LL), "1234567890123");
}

// Rounding works on the exact binary value: 2.675 is stored just below 2.675.
TEST(RoundTo, TiesToEvenOnTheExactValue) {
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67},   {0.125, 2, 0.12},      {0.375, 2, 0.38},
        {10.0, 2, 10.0},    {33.333333, 2, 33.33}, {12.345678, 2, 12.35},
        {-0.125, 2, -0.12}, {2.5, 0, 2.0},         {1.0 / 3.0, 5, 0.33333},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
    }
    EXPECT_TRUE(std::isinf(round_to(std::numeric_limits<double>::infinity(), 2)));
    EXPECT_TRUE(std::isnan(round_to(std::nan(""), 2)));
}

TEST(RoundHalfEven, NearestWholeTiesToEven) {
    const struct {
        double value;
        double expected;
    } cases[] = {{2.5, 2},     {3.5, 4},   {0.5, 0},     {1.5, 2},     {-2.5, -2}, {29.97, 30},
                 {23.976, 24}, {12.5, 12}, {361.5, 362}, {358.5, 358}, {2.4999, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
}

TEST(TruncateToWhole, TowardZeroAndSafeOnOddValues) {
    EXPECT_EQ(truncate_to_whole(299.9), 299);
    EXPECT_EQ(truncate_to_whole(-1.7), -1);
    EXPECT_EQ(truncate_to_whole(std::nan("")), 0);
    EXPECT_EQ(truncate_to_whole(1e300), std::numeric_limits<long long>::max());
    // Values just inside the range keep their value; only 2^63 and beyond are clamped.
    EXPECT_EQ(truncate_to_whole(9.21e18), 9210000000000000000LL);
    EXPECT_EQ(truncate_to_whole(-9.21e18), -9210000000000000000LL);
    EXPECT_EQ(truncate_to_whole(-9223372036854775808.0), std::numeric_limits<long long>::min());
    EXPECT_EQ(truncate_to_whole(9223372036854775808.0), std::numeric_limits<long long>::max());
    EXPECT_EQ(truncate_to_whole(-1e300), std::numeric_limits<long long>::min());
}

}  // namespace
}  // namespace skelvanto
