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
    // No SA_RESTART: a wait in progress returns, so that it can pass the signal on. The handler
    // is reset once it ran, so a second signal acts as it would without it.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() {
    return caught;
}

}  // namespace skelvanto::cli
