#include "common/cpu_clock.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace skelvanto {

namespace {

double seconds_of(const timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds_of(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

double clock_seconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0;
    return seconds_of(t);
}

}  // namespace

ClockReading read_clocks() {
    ClockReading reading;
    reading.wall_s = clock_seconds(CLOCK_MONOTONIC);
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        reading.cpu_s = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return reading;
}

double thread_cpu_seconds() {
    return clock_seconds(CLOCK_THREAD_CPUTIME_ID);
}

double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return 0;
    return clock_seconds(clock);
}

double process_start_wall_s() {
    const double now = clock_seconds(CLOCK_MONOTONIC);
    // The 22nd field of /proc/self/stat: the start in clock ticks after boot. The command name
    // (the 2nd field) may hold spaces; the fields after it follow its closing parenthesis.
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    const long ticks = sysconf(_SC_CLK_TCK);
    if (name_end == std::string::npos || ticks <= 0)
        return now;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    unsigned long long start_ticks = 0;
    // Fields 3 to 21, then the start.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            start_ticks = std::stoull(field);
    }
    if (start_ticks == 0)
        return now;
    const double age = clock_seconds(CLOCK_BOOTTIME) - double(start_ticks) / double(ticks);
    // The tick's rounding may put the start a little after the reading.
    return age > 0 ? now - age : now;
}

double unix_seconds_at(double wall_s) {
    return clock_seconds(CLOCK_REALTIME) - (clock_seconds(CLOCK_MONOTONIC) - wall_s);
}

}  // namespace skelvanto
