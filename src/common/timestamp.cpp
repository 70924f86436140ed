/*
 * Formats the current local time, read through a replaceable clock held in one atomic pointer.
 */
#include "common/timestamp.h"

#include <atomic>

namespace skelvanto {

namespace {

std::atomic<TimeSource> time_source{nullptr};

}  // namespace

void set_time_source(TimeSource source) {
    time_source = source;
}

std::string timestamp() {
    // Loaded once, so that a concurrent reset to null cannot fall between the test and the call.
    const TimeSource source = time_source;
    std::time_t now = source ? source() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

}  // namespace skelvanto
