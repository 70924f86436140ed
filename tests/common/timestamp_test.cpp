#include "common/timestamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace skelvanto {
namespace {

TEST(Timestamp, FifteenCharactersOfLocalTime) {
    const std::time_t before = std::time(nullptr);
    const std::string stamp = timestamp();
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}-\d{6})"))) << stamp;

    // The text is the local time of a moment between the two clock readings.
    std::tm tm{};
    ASSERT_NE(strptime(stamp.c_str(), "%Y%m%d-%H%M%S", &tm), nullptr);
    tm.tm_isdst = -1;
    const std::time_t parsed = std::mktime(&tm);
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, after);
}

}  // namespace
}  // namespace skelvanto
