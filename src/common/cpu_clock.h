#pragma once

#include <pthread.h>

// Wall and CPU clocks for the record of where a run's time goes: the process's, a thread's, and
// when the process started.
namespace skelvanto {

// Both clocks read at one moment: seconds on the monotonic clock, and the CPU time (user and
// system) of every thread of the process so far, the ended ones included.
struct ClockReading {
    double wall_s = 0;
    double cpu_s = 0;
};
ClockReading read_clocks();

// The CPU time of the calling thread.
double thread_cpu_seconds();
// The CPU time of a thread of this process that has not ended yet; 0 when it cannot be read.
double thread_cpu_seconds(pthread_t thread);

// The monotonic clock's seconds (as ClockReading::wall_s) at which the process started, before
// its libraries were loaded; to the kernel's tick (10 ms). Now when the kernel does not tell.
double process_start_wall_s();

// Seconds since 1970 at the monotonic clock's `wall_s`.
double unix_seconds_at(double wall_s);

}  // namespace skelvanto
