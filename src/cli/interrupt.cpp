#include "cli/interrupt.h"

#include <csignal>

namespace skelvanto::cli {

namespace {

volatile std::sig_atomic_t caught = 0;

void note_signal(int signal) {
    caught = signal;
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns, so that it can pass the signal on. A repeated
    // signal changes nothing: Slurm and a terminal signal every process of a job or group, so a
    // run under `batch` hears the same stop twice (from them and from `batch`) and must still
    // write its results. SIGKILL is what ends a run at once.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() {
    return caught;
}

}  // namespace skelvanto::cli
