#pragma once

#include <ctime>

#include "common/timestamp.h"

namespace skelvanto::test {

// Stops the clock of the time stamps at 1 January 2024, 12:00:00 local time while it lives, so
// that runs and saves fall into the same second.
class FixedClock {
  public:
    FixedClock() { set_time_source(&now); }
    ~FixedClock() { set_time_source(nullptr); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    static constexpr const char* kStamp = "20240101-120000";

  private:
    static std::time_t now() {
        std::tm noon{};
        noon.tm_year = 2024 - 1900;
        noon.tm_mon = 0;
        noon.tm_mday = 1;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        return std::mktime(&noon);
    }
};

}  // namespace skelvanto::test
