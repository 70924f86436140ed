#pragma once

#include <ctime>
#include <string>

namespace skelvanto {

// Local date and time as "%Y%m%d-%H%M%S", e.g. "20261215-043859". Reads the clock on every call.
std::string timestamp();

// The clock that timestamp() reads: std::time unless set, and again after set_time_source(nullptr).
// Tests set a fixed time, so that runs in two processes start in the same second.
using TimeSource = std::time_t (*)();
void set_time_source(TimeSource source);

}  // namespace skelvanto
