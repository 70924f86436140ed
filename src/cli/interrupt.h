#pragma once

// SIGINT and SIGTERM ask a command to stop: the first one is noted and the work winds down (a run
// ends after the frame at hand and writes what it has); a second one ends the process at once.
namespace skelvanto::cli {

void catch_interrupts();
// The signal caught, or 0.
int interrupt_signal();

}  // namespace skelvanto::cli
