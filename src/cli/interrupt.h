#pragma once

// SIGINT and SIGTERM ask a command to stop: the signal is noted and the work winds down (a run
// ends after the frame at hand and writes what it has); repeating it changes nothing.
namespace skelvanto::cli {

void catch_interrupts();
// The signal caught, or 0.
int interrupt_signal();

}  // namespace skelvanto::cli
