#include "common/control_text.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "common/abandon.h"

namespace skelvanto {
namespace {

TEST(ParseWhole, AcceptsSignDigitsAndSurroundingBlanks) {
    const struct {
        const char* text;
        long long value;
    } cases[] = {{"125", 125},
                 {" 10", 10},
                 {"10 ", 10},
                 {"\t42\n", 42},
                 {"+7", 7},
                 {"-0", 0},
                 {"-3", -3},
                 {"007", 7},
                 {"9223372036854775807", 9223372036854775807LL},
                 {"-9223372036854775808", -9223372036854775807LL - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_whole(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseWhole, RefusesEverythingElse) {
    const char* refused[] = {"",
                             " ",
                             "12.5",
                             "1e3",
                             "1,000",
                             "0x10",
                             "+-1",
                             "--1",
                             "1 2",
                             "+",
                             "-",
                             "abc",
                             "12a",
                             "inf",
                             "nan",
                             "１２",
                             "9223372036854775808",
                             "1_000",
                             "10."};
    for (const char* text : refused) {
        EXPECT_THROW(parse_whole(text), Abandon) << '"' << text << '"';
    }
    EXPECT_THROW(parse_whole(std::string(1000, '9')), Abandon);
}

TEST(ParseReal, AcceptsDecimalNumbers) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"4.8", 4.8},   {"10", 10.0},   {"1e1", 10.0}, {" 0.48 ", 0.48},
                 {"-2.5", -2.5}, {"+3", 3.0},    {".5", 0.5},   {"5.", 5.0},
                 {"1E-2", 0.01}, {"12.5", 12.5}, {"-0", 0.0},   {"1e+3", 1000.0}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_real(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseReal, RefusesNonDecimalTexts) {
    const char* refused[] = {"",  " ", "4,8",   "inf",   "nan", "infinity", "1e",  "e5",
                             ".", "+", "1.2.3", "0x1p3", "1 2", "abc",      "１２"};
    for (const char* text : refused) {
        EXPECT_THROW(parse_real(text), Abandon) << '"' << text << '"';
    }
}

// Out-of-range decimals take the nearest double's rule rather than failing.
TEST(ParseReal, OverflowAndUnderflowFollowTheNearestDouble) {
    EXPECT_TRUE(std::isinf(parse_real("1e999")));
    EXPECT_GT(parse_real("1e999"), 0);
    EXPECT_LT(parse_real("-1e999"), 0);
    EXPECT_EQ(parse_real("1e-999"), 0.0);
    EXPECT_TRUE(std::isinf(parse_real(std::string(1000, '9'))));
}

// The toolkit sets the process locale from the environment; a comma locale must not change
// what a point means.
TEST(ParseReal, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        // The install script makes the locale; only a user who could not run it as root lacks it.
        if (::geteuid() != 0)
            GTEST_SKIP() << "no German locale on this machine";
        FAIL() << "the locale de_DE.UTF-8 is missing although the install script ran as root";
    }
    EXPECT_EQ(parse_real("4.8"), 4.8);
    EXPECT_THROW(parse_real("4,8"), Abandon);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ParseCheck, OnExactlyForOne) {
    EXPECT_TRUE(parse_check("1"));
    EXPECT_FALSE(parse_check("0"));
    EXPECT_FALSE(parse_check("2"));
    EXPECT_THROW(parse_check("yes"), Abandon);
}

}  // namespace
}  // namespace skelvanto
